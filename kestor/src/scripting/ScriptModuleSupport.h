#pragma once
// Rules shared by the functions of the `ostrel` module (GIL held unless said).

#include <nanobind/nanobind.h>

#include <string>

#include "scripting/CallsInFlight.h"
#include "scripting/ScriptThreadContext.h"
#include "security/ITokenVerifier.h"

namespace ostrel::scripting {

namespace nb = nanobind;

enum class ErrorFamily { Http = 0, Mail = 1, Ai = 2 };

// Raises ostrel.<submodule>.<cls>(code, message) in the calling script.
[[noreturn]] void raiseModuleError(ErrorFamily family, const std::string& code, const std::string& message);
// The run's context, or the family's CONTEXT error off a script run.
ScriptRunContext requireScriptRun(ErrorFamily family, const std::string& functionName);
// "script 'name'", or the label (or "script") and " for 'user'" for client work.
std::string describeCaller();
// Audit identity of the caller: the client's user and role, or "script"/"Gateway".
std::pair<std::string, std::string> auditIdentity();
// Throws "[ostrel.<fn>] refused: this caller needs the <cap> capability" for a signed-in
// client whose role lacks the capability.
void requireScriptCapability(api::Capability capability, const std::string& functionName,
                             const std::string& capabilityName);
std::string typeName(nb::handle object);

// A place among the scripts waiting on the network, a mail server or a model.
class BlockingSlot {
public:
    // Raises the family's BUSY (RATE for the assistant) when the limit is reached.
    explicit BlockingSlot(ErrorFamily family);
    ~BlockingSlot();
    BlockingSlot(const BlockingSlot&) = delete;
    BlockingSlot& operator=(const BlockingSlot&) = delete;
};

// Pauses the run's watchdog and releases the GIL for one wait.
class WaitScope {
public:
    explicit WaitScope(const ScriptRunContext& context);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    std::shared_ptr<WatchdogPause> pause_;
    std::int64_t startedNs_ = 0;
    PyThreadState* released_ = nullptr;
};

// Counts a call among a collaborator's calls in flight for its scope.
class InFlight {
public:
    explicit InFlight(CallsInFlight& calls) : calls_(calls) { calls_.enter(); }
    ~InFlight() { calls_.leave(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    CallsInFlight& calls_;
};

void defineTagFunctions(nb::module_& m);
void defineAlarmFunctions(nb::module_& m);
void defineDbFunctions(nb::module_& m);
void defineAiFunctions(nb::module_& m);
void defineNetFunctions(nb::module_& m);
void defineMailFunctions(nb::module_& m);

}  // namespace ostrel::scripting
