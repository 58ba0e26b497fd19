/*
 * Fills and empties the process-wide slots through which the script functions reach the gateway.
 * Plain pointers are simply replaced, while the shared senders also have a detach that clears the
 * slot and waits for running calls. Changing the audit logger is a sequence: swap the logger,
 * close the late-row object of the old one, then flush the events the engine has queued.
 */
#include "scripting/ScriptApiState.h"

#include <chrono>
#include <mutex>

#include "scripting/ScriptEngineImpl.h"
#include "security/AuditLogger.h"

namespace ostrel::scripting {

ScriptApiState& scriptApiState() {
    static ScriptApiState* state = new ScriptApiState();  // read by threads that may outlive statics
    return *state;
}

namespace {

// A detach takes the sender from the slot and waits a little for calls in
// flight; those keep their own reference, so the sender outlives them anyway.
template <typename T>
void detach(std::atomic<std::shared_ptr<T>>& slot, CallsInFlight& inFlight, const T* which) {
    std::shared_ptr<T> current = slot.load();
    // Only the sender that is still installed may be detached, so a late detach by an old owner
    // leaves its replacement alone.
    if (!current || current.get() != which) return;
    // Another thread may have set a new sender since the load. The exchange then fails, and the
    // new one stays without a wait.
    if (!slot.compare_exchange_strong(current, nullptr)) return;
    // The slot is already null here, so a call that starts now finds no sender and leaves the
    // count again quickly.
    inFlight.waitForNone(std::chrono::seconds(5));
}

}  // namespace

namespace ScriptApi {

void setTagManager(core::TagManager* tags) { scriptApiState().tagManager = tags; }
void setHistorian(historian::Historian* historian) { scriptApiState().historian = historian; }
void setAlarmManager(core::AlarmManager* alarms) { scriptApiState().alarmManager = alarms; }

void setAuditLogger(security::AuditLogger* audit) {
    auto& state = scriptApiState();
    // Keeps two setters from interleaving, so `auditLogger` and `lateAudits` always change as a
    // pair.
    static std::mutex setting;
    {
        std::lock_guard lock(setting);
        // Setting the same logger again keeps its late-row object open; closing it would lose rows
        // still on their way.
        if (state.auditLogger.exchange(audit) != audit) {
            // Late rows of writes made before go nowhere once the logger they were made for may end.
            auto late = audit ? std::make_shared<security::LateWriteAudit>(audit) : nullptr;
            if (auto before = state.lateAudits.exchange(std::move(late))) before->close();
        }
    }
    // With no logger there is nowhere to write queued events, so they are not flushed.
    if (!audit) return;
    if (auto engine = moduleScriptEngine()) engine->flushAudits();
}

void setAllowRawNonQuery(bool allow) { scriptApiState().allowRawNonQuery = allow; }

void setNamedQueryContext(const std::string& projectFile, const std::string& defaultDatabase) {
    auto& state = scriptApiState();
    // Both strings change together under the lock, so a reader that takes it cannot pair a new
    // project file with an old database.
    std::lock_guard lock(state.contextMutex);
    state.namedQueries = NamedQueryContext{projectFile, defaultDatabase};
}

void setTagWriteServices(const api::ITokenVerifier* verifier, const core::TagGroupManager* groups) {
    scriptApiState().verifier = verifier;
    scriptApiState().tagGroups = groups;
}

// Negative limits are stored as 0, so -5 and 0 act alike.
void setBlockingCallLimit(std::int32_t limit) { scriptApiState().blockingLimit = limit < 0 ? 0 : limit; }

void setMailSender(std::shared_ptr<IScriptMailSender> sender) { scriptApiState().mail.store(std::move(sender)); }
void detachMailSender(const IScriptMailSender* sender) {
    detach(scriptApiState().mail, scriptApiState().mailInFlight, sender);
}
void setOutboundHttp(std::shared_ptr<api::OutboundHttp> sender) { scriptApiState().outbound.store(std::move(sender)); }
void detachOutboundHttp(const api::OutboundHttp* sender) {
    detach(scriptApiState().outbound, scriptApiState().outboundInFlight, sender);
}
void setScriptAi(std::shared_ptr<IScriptAi> ai) { scriptApiState().ai.store(std::move(ai)); }
void detachScriptAi(const IScriptAi* ai) { detach(scriptApiState().ai, scriptApiState().aiInFlight, ai); }

bool logEngineAudit(const std::string& action, const std::string& target) {
    security::AuditLogger* audit = scriptApiState().auditLogger.load();
    // False tells the caller that nothing was recorded.
    if (!audit) return false;
    audit->log("system", "Gateway", action, target, "success", "");
    return true;
}

}  // namespace ScriptApi
}  // namespace ostrel::scripting
