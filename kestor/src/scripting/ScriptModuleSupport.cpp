/*
 * Gives the functions of the module their shared behaviour: raising module errors, naming the
 * caller, checking capabilities and bracketing a blocking wait. A blocking call first gets its
 * context from requireScriptRun, then claims a BlockingSlot, then opens a WaitScope around the
 * wait alone. Errors must be raised while the GIL is held, so neither of the first two steps may
 * move inside the WaitScope.
 */
#include "scripting/ScriptModuleSupport.h"

#include <stdexcept>

#include "scripting/ScriptApiState.h"
#include "scripting/ScriptEngineImpl.h"

namespace ostrel::scripting {

namespace {

const char* submoduleOf(ErrorFamily family) {
    switch (family) {
    case ErrorFamily::Http: return "net";
    case ErrorFamily::Mail: return "mail";
    default: return "ai";
    }
}
const char* classOf(ErrorFamily family) {
    switch (family) {
    case ErrorFamily::Http: return "HttpError";
    case ErrorFamily::Mail: return "MailError";
    default: return "AiError";
    }
}

}  // namespace

void raiseModuleError(ErrorFamily family, const std::string& code, const std::string& message) {
    nb::module_ ostrel = nb::module_::import_("ostrel");
    nb::object cls = ostrel.attr(submoduleOf(family)).attr(classOf(family));
    nb::object error = cls(nb::str(code.c_str(), code.size()), nb::str(message.c_str(), message.size()));
    // Raises the instance just built, under its own type; the nanobind exception below then picks
    // up this pending error and carries it through the C++ frames.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

ScriptRunContext requireScriptRun(ErrorFamily family, const std::string& functionName) {
    ScriptRunContext context = currentScriptRunContext();
    if (!context.active)
        raiseModuleError(family, "CONTEXT",
                         functionName +
                             " was called outside a script run (a strict-sandbox run, or a thread the script started "
                             "itself), where it cannot wait.");
    return context;
}

std::string describeCaller() {
    const ScriptRunContext& context = currentScriptRunContext();
    if (!context.scriptName.empty()) return "script '" + context.scriptName + "'";
    std::string text = context.label.empty() ? "script" : context.label;
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind != 0) text += " for '" + caller.user + "'";
    return text;
}

std::pair<std::string, std::string> auditIdentity() {
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind != 0) return {caller.user, caller.role};
    return {"script", "Gateway"};
}

void requireScriptCapability(api::Capability capability, const std::string& functionName,
                             const std::string& capabilityName) {
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind == 0 || caller.anonymous) return;
    api::TokenClaims claims;
    claims.username = caller.user;
    claims.role = caller.role;
    const api::ITokenVerifier* verifier = scriptApiState().verifier.load();
    // With no verifier loaded a signed-in caller is refused, not let through.
    if (!verifier || !verifier->hasCapability(claims, capability))
        throw std::runtime_error("[ostrel." + functionName + "] refused: this caller needs the " + capabilityName +
                                 " capability");
}

std::string typeName(nb::handle object) {
    return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()))).attr("__name__"));
}

BlockingSlot::BlockingSlot(ErrorFamily family) {
    auto& state = scriptApiState();
    // Claims a place without a lock. With limit 4 and count 3 the exchange stores 4; if another
    // thread got there first, the exchange reloads count as 4 and the next pass refuses. A limit
    // of 0 or less means no limit. When the constructor throws, the destructor does not run, so a
    // refused call gives back no place it never had.
    std::int32_t count = state.blockingCount.load();
    for (;;) {
        const std::int32_t limit = state.blockingLimit.load();
        if (limit > 0 && count >= limit) {
            std::string message = std::to_string(limit) +
                                  " scripts are already waiting on the network, a mail server or a model; try again in "
                                  "a moment";
            if (family == ErrorFamily::Ai) raiseModuleError(family, "RATE", message + ".");
            raiseModuleError(family, "BUSY", message);
        }
        if (state.blockingCount.compare_exchange_weak(count, count + 1)) return;
    }
}

BlockingSlot::~BlockingSlot() { --scriptApiState().blockingCount; }

WaitScope::WaitScope(const ScriptRunContext& context) : pause_(context.pause), startedNs_(steadyNowNs()) {
    // Set before the GIL is let go, so the time spent waiting is never seen as running time.
    if (pause_) pause_->paused = true;
    released_ = PyEval_SaveThread();
}

WaitScope::~WaitScope() {
    // The GIL comes back first, so the time added below includes the wait for it. 2,500,000,000 ns
    // add 2500 ms; a part of a millisecond is dropped.
    PyEval_RestoreThread(released_);
    if (!pause_) return;
    // Added before paused is cleared, so that the run does not look resumed while this wait is
    // still missing from the sum.
    pause_->pausedMs += (steadyNowNs() - startedNs_) / 1'000'000;
    pause_->paused = false;
}

}  // namespace ostrel::scripting
