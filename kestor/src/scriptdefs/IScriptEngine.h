#pragma once

#include "scriptdefs/ProjectScriptSource.h"
#include "scriptdefs/ScriptCaller.h"
#include "scriptdefs/ScriptDefinition.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel::scripting {

// The error text of a client evaluation refused because too many are in flight
// (for its connection, its user or the whole gateway); callers answer "busy".
inline constexpr const char* kScriptEngineBusyText = "script engine busy: too many script evaluations in flight";
// The error text while a script that cannot be interrupted holds the interpreter.
inline constexpr const char* kScriptEngineWedgedText =
    "script engine wedged: a script holds the interpreter and cannot be interrupted";

// What the rest of the gateway asks of the embedded script engine.
class IScriptEngine {
public:
    // (result JSON text, ok, error text); called exactly once.
    using BodyCompletion = std::function<void(const std::string& resultJson, bool ok, const std::string& error)>;
    // (ok, error text); called exactly once.
    using EventCompletion = std::function<void(bool ok, const std::string& error)>;

    virtual ~IScriptEngine() = default;

    // Queues a Python function body of one parameter `value` (decoded from inputJson) on
    // the script worker and returns at once. A stopped engine completes at once on the
    // caller's thread with ("null", false, "script engine not running").
    virtual void evaluateFunctionBody(const std::string& body, const std::string& inputJson, BodyCompletion completion,
                                      const ScriptCaller& caller, const std::string& label) = 0;

    // Queues a piece of script work under the given caller's identity.
    virtual void postUserWork(std::function<void()> work, const ScriptCaller& caller) = 0;

    // Replaces the whole set of project modules. A running interpreter drops the old
    // modules and compiles the new ones at once; before start the list waits for start.
    virtual void queueProjectScripts(std::vector<ProjectScriptSource> sources) = 0;

    // Hands a new set of gateway event scripts to the sync thread and returns at once;
    // the latest set wins.
    virtual void requestSync(std::vector<ScriptDefinition> scripts) = 0;

    // True when a compiled project module of exactly this name exists.
    virtual bool hasProjectModule(const std::string& name) const = 0;

    // Queues a script with `self` (parsed from selfJson) and `event` (parsed from eventJson;
    // each an empty dict when it does not parse) as globals. `pipeline` marks an alarm
    // notification script rather than a component event script. A stopped engine completes
    // at once on the caller's thread with (false, "script engine not running").
    virtual void evaluateEventScript(const std::string& code, const std::string& selfJson,
                                     const std::string& eventJson, EventCompletion completion,
                                     const ScriptCaller& caller, bool pipeline) = 0;
};

}  // namespace ostrel::scripting
