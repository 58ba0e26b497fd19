#pragma once

#include "scripting/ScriptCaller.h"

#include <functional>
#include <string>

namespace ostrel::scripting {

// What the rest of the gateway asks of the embedded script engine.
class IScriptEngine {
public:
    // (result JSON text, ok, error text); called exactly once.
    using BodyCompletion = std::function<void(const std::string& resultJson, bool ok, const std::string& error)>;

    virtual ~IScriptEngine() = default;

    // Queues a Python function body of one parameter `value` (decoded from inputJson) on
    // the script worker and returns at once. A stopped engine completes at once on the
    // caller's thread with ("null", false, "script engine not running").
    virtual void evaluateFunctionBody(const std::string& body, const std::string& inputJson, BodyCompletion completion,
                                      const ScriptCaller& caller, const std::string& label) = 0;

    // Queues a piece of script work under the given caller's identity.
    virtual void postUserWork(std::function<void()> work, const ScriptCaller& caller) = 0;
};

}  // namespace ostrel::scripting
