#pragma once
// One script engine for the whole test program: Python starts once per process
// and cannot start again after it was finalised.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "scripting/ScriptEngine.h"

namespace ostrel::test {

scripting::ScriptEngine& engine();

struct Evaluation {
    std::string json;
    bool ok = false;
    std::string error;
};

inline scripting::ScriptCaller clientCaller(const std::string& user, const std::string& role) {
    scripting::ScriptCaller caller;
    caller.kind = 1;
    caller.anonymous = false;
    caller.user = user;
    caller.role = role;
    return caller;
}

// Runs a function body and waits for its answer. The limit only ends a hung run: a run the sandbox
// stops (its regex or watchdog limits) can take many times its limit on a starved host.
inline Evaluation evaluateBody(const std::string& body, const std::string& input = "null",
                               const scripting::ScriptCaller& caller = scripting::systemScriptCaller(),
                               std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto promise = std::make_shared<std::promise<Evaluation>>();
    auto future = promise->get_future();
    engine().evaluateFunctionBody(
        body, input,
        [promise](const std::string& json, bool ok, const std::string& error) { promise->set_value({json, ok, error}); },
        caller, "test");
    if (future.wait_for(limit) != std::future_status::ready) return {"", false, "no answer in time"};
    return future.get();
}

inline Evaluation evaluateStrict(const std::string& code, scripting::ScriptEngine::StrictOptions options = {}) {
    auto promise = std::make_shared<std::promise<Evaluation>>();
    auto future = promise->get_future();
    engine().evaluateStrict(
        code, "{}", std::move(options),
        [promise](const std::string& json, bool ok, const std::string& error) { promise->set_value({json, ok, error}); },
        scripting::systemScriptCaller());
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return {"", false, "no answer in time"};
    return future.get();
}

}  // namespace ostrel::test
