/*
 * Gives Python scripts two assistant calls: one sends a prompt and returns the reply text, the
 * other files a proposed tag write and returns its id. Both first check that a script run is in
 * progress and that the caller may use the assistant, then turn the Python arguments into C++
 * values. They count themselves in `aiInFlight`, take a shared reference to the assistant from the
 * process-wide slot and call it. A result that is not ok is raised through `aiError`, so a normal
 * return means success. The count must come before the slot is read, because a detach empties the
 * slot first and then waits for the count.
 */
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <nlohmann/json.hpp>

#include "scripting/IScriptAi.h"
#include "scripting/ScriptApiState.h"
#include "scripting/ScriptModuleSupport.h"

namespace ostrel::scripting {

namespace {

// Does not return, and the checks below depend on that: they dereference `ai` or go on to the next
// step without an else branch.
[[noreturn]] void aiError(const std::string& code, const std::string& message) {
    raiseModuleError(ErrorFamily::Ai, code, message);
}

// The assistant is for signed-in people with AiUse and for the gateway's own scripts.
void requireAiCaller() {
    const ScriptCaller caller = currentScriptCaller();
    // Kind 0 passes here without a capability check; the other kinds must be signed in and hold
    // AiUse.
    if (caller.kind == 0) return;
    if (caller.anonymous) aiError("DISABLED", "Ondira is not available to a script run for a client that has not signed in.");
    api::TokenClaims claims;
    claims.username = caller.user;
    claims.role = caller.role;
    // Without a verifier the capability cannot be confirmed, so the caller is refused rather than
    // let through.
    const api::ITokenVerifier* verifier = scriptApiState().verifier.load();
    if (!verifier || !verifier->hasCapability(claims, api::Capability::AiUse))
        aiError("DISABLED", "this caller needs the AiUse capability to use Ondira from a script.");
}

// Builds the name a proposal is filed under. A script name wins over the user: script "Pump" gives
// "gateway/Pump" whoever the caller is. With no script name and no label, user "ana" gives
// "user/ana/script", and a kind 0 caller gives "gateway-run/script".
std::string callerIdentity() {
    const ScriptRunContext& context = currentScriptRunContext();
    if (!context.scriptName.empty()) return "gateway/" + context.scriptName;
    const std::string label = context.label.empty() ? "script" : context.label;
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind != 0) return "user/" + caller.user + "/" + label;
    return "gateway-run/" + label;
}

// Text passes through as it is, without JSON quotes; other values become JSON. Needs the GIL,
// since it runs Python code.
std::string aiDataText(nb::handle data) {
    if (PyUnicode_Check(data.ptr())) return nb::cast<std::string>(data);
    try {
        nb::object dumps = nb::module_::import_("json").attr("dumps");
        // `default=str` turns values that json cannot encode, such as a datetime, into their text.
        // It does not apply to dict keys, so a tuple key still fails, as does a circular
        // structure; both end as INVALID.
        nb::object text = dumps(data, nb::arg("ensure_ascii") = false, nb::arg("default") = nb::handle(
                                                                                 reinterpret_cast<PyObject*>(&PyUnicode_Type)));
        return nb::cast<std::string>(text);
    } catch (nb::python_error& e) {
        std::string message = e.what();
        aiError("INVALID", "data could not be serialized to JSON: " + message);
    }
}

std::string aiAsk(const std::string& prompt, nb::handle data, std::optional<std::string> system, std::int32_t maxTokens,
                  std::int32_t timeout) {
    const ScriptRunContext context = requireScriptRun(ErrorFamily::Ai, "ostrel.ai.ask");
    requireAiCaller();
    // Sizes count UTF-8 bytes, not characters: 8192 two-byte letters already fill the 16384
    // allowed.
    if (prompt.empty() || prompt.size() > 16384) aiError("INVALID", "prompt must be 1 to 16 KB of text.");
    // An empty system text is accepted and gives the same request as leaving it out.
    if (system && system->size() > 4096) aiError("INVALID", "system is over 4 KB.");
    if (maxTokens < 1 || maxTokens > 4096) aiError("INVALID", "max_tokens must be 1 to 4096.");
    if (timeout < 1 || timeout > 60) aiError("INVALID", "timeout must be 1 to 60 seconds.");
    ScriptAiAskRequest request;
    request.script = context.scriptName.empty() ? describeCaller() : context.scriptName;
    request.prompt = prompt;
    request.system = system.value_or("");
    request.maxTokens = maxTokens;
    request.timeoutSec = timeout;
    // Converted before the assistant is looked up and before the wait, while Python objects may
    // still be touched.
    if (!data.is_none()) request.data = aiDataText(data);
    auto& state = scriptApiState();
    InFlight counted(state.aiInFlight);
    std::shared_ptr<IScriptAi> ai = state.ai.load();
    if (!ai) aiError("DISABLED", "Ondira is not running on this gateway.");
    // Taken after the null check, so a gateway without the assistant answers DISABLED without
    // using a slot. It is held until the function ends.
    BlockingSlot slot(ErrorFamily::Ai);
    ScriptAiResult result;
    {
        // The scope covers the model call alone; `result` lives outside it, so the error is raised
        // or the text returned after the wait has ended.
        WaitScope wait(context);
        result = ai->ask(request);
    }
    if (!result.ok) aiError(result.code, result.message);
    return result.text;
}

std::int64_t aiProposeTagWrite(const std::string& path, nb::handle value, const std::string& rationale) {
    requireScriptRun(ErrorFamily::Ai, "ostrel.ai.propose_tag_write");
    requireAiCaller();
    PyObject* v = value.ptr();
    nlohmann::json json;
    // bool must be tested before int, because Python's bool is a subclass of int and True would
    // otherwise be proposed as 1.
    if (PyBool_Check(v)) json = v == Py_True;
    else if (PyLong_Check(v)) json = nb::cast<std::int64_t>(value);
    else if (PyFloat_Check(v)) json = PyFloat_AsDouble(v);
    else if (PyUnicode_Check(v)) json = nb::cast<std::string>(value);
    else aiError("INVALID", "value must be a bool, int, float or str.");
    // JSON keeps the type visible: the text on becomes "on" with its quotes, while True becomes a
    // bare true. Invalid UTF-8 is replaced instead of making `dump` throw.
    const std::string valueJson = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto& state = scriptApiState();
    InFlight counted(state.aiInFlight);
    std::shared_ptr<IScriptAi> ai = state.ai.load();
    if (!ai) aiError("DISABLED", "Ondira is not running on this gateway.");
    // Worked out before the GIL is released; the call below then uses C++ strings and touches no
    // Python object.
    const std::string identity = callerIdentity();
    ScriptAiResult result;
    {
        nb::gil_scoped_release release;
        result = ai->proposeTagWrite(identity, path, valueJson, rationale);
    }
    if (!result.ok) aiError(result.code, result.message);
    return result.proposalId;
}

}  // namespace

void defineAiFunctions(nb::module_& ai) {
    using namespace nb::literals;
    // Everything after `prompt` must be passed by keyword.
    ai.def("ask", &aiAsk, "prompt"_a, nb::kw_only(), "data"_a = nb::none(), "system"_a = nb::none(),
           "max_tokens"_a = 512, "timeout"_a = 20,
           "One model call, no tools, and it never writes anything. data (dict, list or str) is sent as untrusted "
           "data, redacted and capped at 32 KB. Returns the reply text; raises ostrel.ai.AiError with .code DISABLED, "
           "BUDGET, RATE, TIMEOUT, PROVIDER, INVALID or UNAVAILABLE. Needs Ondira AI turned on for scripts in Vestrin. "
           "Works in every kind of script, all sharing one AI budget; the wait does not count against the script's "
           "time limit.");
    ai.def("propose_tag_write", &aiProposeTagWrite, "path"_a, "value"_a, "rationale"_a,
           "File a proposal to write a tag. NOTHING IS WRITTEN: a person approves it in Vestrin first. Refused unless "
           "'AI may propose tag writes' is on. Returns the proposal id; raises ostrel.ai.AiError otherwise.");
}

}  // namespace ostrel::scripting
