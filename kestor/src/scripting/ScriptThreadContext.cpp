/*
 * Keeps the state of the current script run in thread-locals, so code deep inside a call can ask
 * for it without having it passed down. Each scope object saves the old value, installs its own
 * and puts the old one back when destroyed. Scopes may therefore nest, but must end in reverse
 * order on the thread that made them.
 */
#include "scripting/ScriptThreadContext.h"

#include <optional>

namespace ostrel::scripting {

namespace {
thread_local SandboxTier t_tier = SandboxTier::None;
thread_local ScriptRunContext t_context;
thread_local std::optional<ScriptCaller> t_caller;
thread_local std::shared_ptr<RunWake> t_wake;
}  // namespace

SandboxTier currentSandboxTier() { return t_tier; }
const ScriptRunContext& currentScriptRunContext() { return t_context; }
ScriptCaller currentScriptCaller() { return t_caller ? *t_caller : ScriptCaller{}; }
std::shared_ptr<RunWake> currentRunWake() { return t_wake; }

ScriptRunContext makeScriptRunContext(std::string scriptName, std::string label, std::shared_ptr<WatchdogPause> pause) {
    return ScriptRunContext{true, std::move(scriptName), std::move(label), std::move(pause)};
}

SandboxTierScope::SandboxTierScope(SandboxTier tier) : previous_(t_tier) { t_tier = tier; }
SandboxTierScope::~SandboxTierScope() { t_tier = previous_; }

ScriptRunContextScope::ScriptRunContextScope(ScriptRunContext context) : previous_(std::move(t_context)) {
    t_context = std::move(context);
}
ScriptRunContextScope::~ScriptRunContextScope() { t_context = std::move(previous_); }

// hadCaller_ keeps "no caller was set" apart from "a default caller was set", so the destructor
// can empty the optional again instead of leaving a default caller in it.
ScriptCallerScope::ScriptCallerScope(const ScriptCaller& caller)
    : previous_(t_caller.value_or(ScriptCaller{})), hadCaller_(t_caller.has_value()) {
    t_caller = caller;
}
ScriptCallerScope::~ScriptCallerScope() {
    if (hadCaller_) t_caller = previous_;
    else t_caller.reset();
}

RunWakeScope::RunWakeScope(std::shared_ptr<RunWake> wake) : previous_(std::move(t_wake)) { t_wake = std::move(wake); }
RunWakeScope::~RunWakeScope() { t_wake = std::move(previous_); }

}  // namespace ostrel::scripting
