/*
 * Reads and changes the gateway's security switches in the stored configuration and carries
 * changes over to the running components. A typical change checks the body, edits and saves the
 * document under the config write lock, switches the live parts, writes an audit entry and answers
 * with the new view. applyHardenedProfile does this for a whole plan and collects the live steps
 * that failed, because the settings are already on disk by then. The registered chain, its last
 * result and the report-limits listener are process-wide and guarded by mutexes; the rest arrives
 * through the context, whose pointers and callbacks may be empty.
 */
#include "admin/SecurityAdmin.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "admin/HardenedProfile.h"
#include "admin/SecuritySettings.h"
#include "admin/SystemAdmin.h"
#include "config/ConfigDocument.h"
#include "configapi/ILiveAccess.h"
#include "configapi/SignInPolicies.h"
#include "core/TagConfigDocument.h"
#include "historian/HistorianConnectionConfig.h"
#include "opcua_server/OpcUaServerConfig.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "platform/LogText.h"
#include "security/AuditChain.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/TamperEvidentAuditLog.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::admin {

namespace {

using nlohmann::json;

// Guards both g_chain and g_lastCheck. It is held just long enough to copy or assign one of them,
// so a long walk over the chain does not hold up status reads.
std::mutex g_chainStatusMutex;
std::shared_ptr<security::AuditChain> g_chain;
// Empty until a verification has been recorded; the views then show null for the result, which is
// different from a failed check.
std::optional<AuditChainCheck> g_lastCheck;

// Uses the wall clock because the value is later shown as a calendar time; a steady clock counts
// from an arbitrary point and could not be turned into a date.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes the write lock for a plain read too, so the file is not read while another request that
// holds the lock is saving it. The lock is gone on return, so the copy may already be old: use it
// for views, and editDocument for changes.
json loadDocument(const SecurityAdminContext& ctx) {
    std::lock_guard lock(core::configWriteMutex());
    return config::loadConfigDocument(ctx.configPath);
}

// Loads, lets `edit` change the document and saves it, all under the config
// write lock; `after` runs before the lock is released.
void editDocument(const SecurityAdminContext& ctx, const std::function<void(json&)>& edit,
                  const std::function<void(const json&)>& after = {}) {
    // One lock spans load, edit and save. Without that, two requests could start from the same old
    // document and the later save would undo the earlier one.
    std::lock_guard lock(core::configWriteMutex());
    json document = config::loadConfigDocument(ctx.configPath);
    // An exception thrown by the edit leaves before the save, so the stored document stays as it
    // was.
    edit(document);
    config::saveConfigDocument(ctx.configPath, document);
    // Reached after the save returned normally, so a live switch made here does not run ahead of
    // the stored setting. Still under the lock, it also takes effect in the same order as the
    // saves.
    if (after) after(document);
}

// Gives a writable section, creating it when the key is absent. A member of another type, such as
// null or a number, is replaced by an empty object and its old value is lost. The reference points
// into the document and is valid just as long as that member stays in place.
json& sectionIn(json& document, const char* key) {
    json& member = document[key];
    if (!member.is_object()) member = json::object();
    return member;
}

// Port 0 stands for "no HTTPS listener", and a missing callback counts as the same, so callers
// test one value for both cases.
std::uint16_t httpsPort(const SecurityAdminContext& ctx) {
    return ctx.boundHttpsPort ? ctx.boundHttpsPort() : 0;
}

// Does nothing without an audit logger. A caller that must go on when logging throws has to catch
// it, as applyHardenedProfile and putAnonymousAccess do.
void audit(const SecurityAdminContext& ctx, const AdminCaller& caller, const std::string& action,
           const std::string& target, const std::string& result = "success") {
    if (ctx.auditLogger) ctx.auditLogger->log(caller.claims.username, caller.claims.role, action, target, result, caller.address);
}

const char* onOff(bool v) { return v ? "on" : "off"; }
const char* trueFalse(bool v) { return v ? "true" : "false"; }

// The three result fields start as null and are filled when a check exists, so the page receives
// the same keys whether or not the chain has been verified.
json auditChainView(bool verifyAtBoot, const std::optional<AuditChainCheck>& check, bool canVerify) {
    json view = {{"verifyChainAtBoot", verifyAtBoot},
                 {"canVerify", canVerify},
                 {"restartRequired", false},
                 {"lastVerifiedAt", nullptr},
                 {"ok", nullptr},
                 {"recordsChecked", nullptr}};
    if (check) {
        view["lastVerifiedAt"] = check->lastVerifiedAt;
        view["ok"] = check->ok;
        view["recordsChecked"] = check->recordsChecked;
    }
    return view;
}

// The hardened numbers sent along are the limits reportLimitsRow tests, 10 recipients and 60
// deliveries; change them together or the page will recommend values that do not meet the row.
json reportLimitsView(const ReportDeliveryLimits& limits) {
    return {{"maxRecipientsPerReport", limits.maxRecipientsPerReport},
            {"maxDeliveriesPerHour", limits.maxDeliveriesPerHour},
            {"hardened", {{"maxRecipientsPerReport", 10}, {"maxDeliveriesPerHour", 60}}},
            {"restartRequired", false}};
}

json mfaPolicyView(bool value) {
    return {{"requireForLocalAccounts", value}, {"default", false}, {"restartRequired", false}};
}

// A live step that failed after its setting was saved. The id is the profile row's id; one id may
// occur several times, for example when two historian connections fail.
struct LiveApplyFailure {
    std::string id;
    std::string reason;
};

void recordLiveFailure(std::vector<LiveApplyFailure>& failures, const std::string& id, const std::string& reason) {
    // The log gets a sanitized copy because the reason may carry text from outside, such as a
    // connection name; the unaltered reason is kept for the JSON reply.
    spdlog::error("[SecurityProfile] Live apply of '{}' failed after the settings were saved: {}", id,
                  platform::sanitizedForLog(reason));
    failures.push_back({id, reason});
}

// Turns an exception into a recorded failure, so one component that cannot switch does not keep
// the remaining steps from running. A step may also record a failure itself and return normally,
// as the OPC-UA and historian steps do.
void runLiveStep(std::vector<LiveApplyFailure>& failures, const std::string& id, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        recordLiveFailure(failures, id, e.what());
    }
}

// Hands the saved settings of the named connection to the historian. A missing section or list, or
// a name that is not found, ends without a failure. The loop does not stop at the first match, so
// connections sharing a name are all applied.
void applyHistorianTlsLive(const SecurityAdminContext& ctx, const json& saved, const std::string& name,
                           std::vector<LiveApplyFailure>& failures) {
    const json& historian = objectMember(saved, "historian");
    if (!historian.is_object()) return;
    const auto connections = historian.find("connections");
    if (connections == historian.end() || !connections->is_array()) return;
    // The folder that holds the configuration file serves as the data folder for the connection
    // change.
    const auto dataFolder = std::filesystem::path(ctx.configPath).parent_path();
    for (const auto& element : *connections) {
        if (!element.is_object()) continue;
        const auto n = element.find("name");
        // An absent name reads as empty text, but a name of another type throws here; the
        // runLiveStep around this call records that as a failure.
        const std::string elementName = n == element.end() ? std::string() : n->get<std::string>();
        if (elementName != name) continue;
        if (auto error = historian::applyHistorianConnectionChange(ctx.historian, name, element, dataFolder, ctx.secretStore))
            recordLiveFailure(failures, "historianTls", "connection '" + name + "': " + *error);
    }
}

// Folds both ways of failing, a false result and an exception, into false, so the fallback in
// applyOpcUaServerLive has one outcome to test.
bool tryStartOpcUaServer(opcua_server::OpcUaServerEngine& engine, const opcua_server::OpcUaServerConfig& settings) {
    try {
        return engine.start(settings);
    } catch (const std::exception& e) {
        spdlog::error("[SecurityProfile] The OPC-UA server threw on start: {}", platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Restarts the server on the saved settings; when they cannot start, falls
// back to the settings it ran on before and says which of the two holds.
void applyOpcUaServerLive(const SecurityAdminContext& ctx, const json& saved, const json& previous,
                          std::vector<LiveApplyFailure>& failures) {
    if (!ctx.opcUaServer) return;
    auto& engine = *ctx.opcUaServer;
    const auto next = opcua_server::parseOpcUaServerConfig(objectMember(saved, "opcuaServer"));
    const auto before = opcua_server::parseOpcUaServerConfig(objectMember(previous, "opcuaServer"));
    // Stays false when restartWith throws, so an exception takes the same fallback path as a
    // refused start.
    bool started = false;
    try {
        started = engine.restartWith(next.config);
    } catch (const std::exception& e) {
        spdlog::error("[SecurityProfile] The OPC-UA server threw on start: {}", platform::sanitizedForLog(e.what()));
    }
    // A disabled server is not expected to start, so a false result is no failure in that case.
    if (!next.config.enabled || started) return;
    // The old settings are tried just when they parsed without problems and had the server
    // enabled; otherwise there was no earlier running state to return to.
    if (before.problems.empty() && before.config.enabled && tryStartOpcUaServer(engine, before.config)) {
        // Recorded as a failure even though a server is running again, because it runs on the
        // previous settings while the document already holds the new ones.
        recordLiveFailure(failures, "opcuaServer",
                          "the server could not start with the new settings; it is running on the previous ones. See "
                          "the [OpcUaServer] log");
    } else {
        recordLiveFailure(failures, "opcuaServer",
                          "the server could not start with the new settings, and the previous ones could not be "
                          "restored either. See the [OpcUaServer] log");
    }
}

}  // namespace

bool isAdminRole(const api::TokenClaims& claims) {
    return claims.role == "Admin";
}

// Brings the running parts in line with a document, without saving anything. HTTPS only is
// switched on just when an HTTPS port is bound: with the setting stored as on but port 0, the
// switch gets false, since plain HTTP is then the one way left to reach the gateway.
void applySecuritySettings(const SecurityAdminContext& ctx, const json& document) {
    if (ctx.authManager) ctx.authManager->setRequireTwoStepForLocalAccounts(mfaRequiredForLocalAccounts(document));
    if (ctx.setHttpsOnly) ctx.setHttpsOnly(httpsOnlyConfigured(document) && httpsPort(ctx) != 0);
}

void applyAnonymousAccessLive(const SecurityAdminContext& ctx) {
    {
        // The document is read again under the lock instead of being passed in. When two changes
        // overlap, each reload then uses what is stored at that moment, and an older copy cannot
        // replace a newer policy.
        std::lock_guard lock(core::configWriteMutex());
        const json document = config::loadConfigDocument(ctx.configPath);
        if (ctx.liveAccess) {
            // With live access present the reload goes through it; without it the tag access
            // policy is reloaded directly, so the new rules hold in both setups.
            ctx.liveAccess->reloadPolicy(document);
        } else {
            api::reloadTagAccessPolicy(document);
        }
    }
    if (ctx.liveAccess) {
        // Runs after the policy reload, because which subscriptions are disallowed depends on the
        // new rules. Clients are told to reload last, so that they come back under those rules.
        // Both calls are made with the config lock released.
        ctx.liveAccess->dropDisallowedAnonymousSubscriptions();
        ctx.liveAccess->broadcastReloadClient();
    }
}

void setAuditChain(std::shared_ptr<security::AuditChain> chain) {
    {
        std::lock_guard lock(g_chainStatusMutex);
        g_chain = std::move(chain);
    }
    // A cached verification belongs to the chain that was registered before, so the cache is
    // dropped once the new chain is in place. The status mutex is already released here.
    dropChainVerifyCache();
}

// Returns a shared owner, so the caller can go on using the chain after setAuditChain has replaced
// it.
std::shared_ptr<security::AuditChain> registeredAuditChain() {
    std::lock_guard lock(g_chainStatusMutex);
    return g_chain;
}

void recordAuditChainVerification(bool ok, std::uint64_t recordsChecked) {
    std::lock_guard lock(g_chainStatusMutex);
    // The time is taken when the result is recorded, which is after the walk and not at its start.
    g_lastCheck = AuditChainCheck{ok, nowMs(), recordsChecked};
}

std::optional<AuditChainCheck> lastAuditChainCheck() {
    std::lock_guard lock(g_chainStatusMutex);
    return g_lastCheck;
}

// Collects the facts the document cannot tell. An empty optional means "nothing to judge": no
// chain check so far, no running OPC-UA server, or no assistant.
SecurityRuntimeStatus securityRuntimeStatus(const SecurityAdminContext& ctx) {
    SecurityRuntimeStatus status{httpsPort(ctx) != 0, lastAuditChainCheck(), std::nullopt, std::nullopt};
    if (ctx.separateApprover) status.separateApprover = ctx.separateApprover();
    if (ctx.opcUaServer) {
        // A stopped server leaves the field empty, so opcUaRow then judges the saved settings
        // alone.
        if (const auto s = ctx.opcUaServer->status(); s.running)
            status.opcUaServer = OpcUaServerLiveFacts{s.securityMode, s.allowAnonymous};
    }
    return status;
}

AdminReply getSecurityProfile(const SecurityAdminContext& ctx) {
    const json document = loadDocument(ctx);
    const auto status = securityRuntimeStatus(ctx);
    // The profile and the chain section come from one status snapshot, so the audit row and the
    // reported check cannot disagree.
    return AdminReply::ok(securityProfileJson(evaluateSecurityProfile(document, status), status.lastChainCheck));
}

AdminReply applyHardenedProfile(const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body) {
    // The role is tested before the body, so a caller who is no Admin gets 403 whatever was sent.
    if (!isAdminRole(caller.claims))
        return AdminReply::error(403, "Only an Admin can apply the Hardened profile. Nothing was changed.");
    const auto profile = body.is_object() ? body.find("profile") : body.end();
    // The tests run left to right: the iterator may be dereferenced only after the body is known
    // to be an object that has the member.
    if (!body.is_object() || profile == body.end() || !profile->is_string() || *profile != "hardened")
        return AdminReply::error(400, "Body must be {\"profile\": \"hardened\"}. Only Hardened can be applied; undo a "
                                      "change on the page that owns the setting.");
    HardenedChangeSet plan;
    json previous;
    {
        // Planning happens under the same lock as load and save, so the plan is made from exactly
        // the document it replaces. The early return on a plan error leaves the file untouched.
        std::lock_guard lock(core::configWriteMutex());
        previous = config::loadConfigDocument(ctx.configPath);
        plan = planHardenedProfile(previous, securityRuntimeStatus(ctx));
        if (plan.error) return AdminReply::error(400, *plan.error + ". Nothing was changed.");
        // With no row to change the file is not rewritten; the request is still audited as
        // "nothing to change" and answered normally.
        if (!plan.applied.empty()) config::saveConfigDocument(ctx.configPath, plan.document);
    }
    const json& saved = plan.document;
    const std::string summary = joinTexts(plan.changes, "; ");
    // The settings are already stored, so a failing audit write is logged and must not stop the
    // live steps; otherwise the file and the running gateway would differ.
    try {
        audit(ctx, caller, "SECURITY_PROFILE_APPLY", "hardened: " + (summary.empty() ? "nothing to change" : summary));
    } catch (const std::exception& e) {
        spdlog::warn("[SecurityProfile] The audit entry for the applied profile could not be written: {}",
                     platform::sanitizedForLog(e.what()));
    }
    spdlog::warn("[SecurityProfile] Hardened profile saved by '{}': {} row(s) changed, {} skipped.",
                 platform::sanitizedForLog(caller.claims.username), plan.applied.size(), plan.skipped.size());

    std::vector<LiveApplyFailure> failures;
    bool httpsApplied = false;
    // Live steps follow the plan's order. An applied id without a branch here gets no live step in
    // this loop; historianTls is handled after it.
    for (const auto& id : plan.applied) {
        if (id == "httpsOnly") {
            runLiveStep(failures, id, [&] {
                // The switch comes before the sockets are closed, so a client that reconnects at
                // once meets the new rule. If the switch throws, httpsApplied stays false and the
                // reply carries no port.
                if (ctx.setHttpsOnly) ctx.setHttpsOnly(true);
                httpsApplied = true;
                if (ctx.liveAccess) ctx.liveAccess->closePlainHttpSockets();
            });
        } else if (id == "noAnonymous") {
            runLiveStep(failures, id, [&] { applyAnonymousAccessLive(ctx); });
        } else if (id == "passwordLength") {
            runLiveStep(failures, id, [&] {
                // The same 12 that passwordRow requires; a lower number here would leave the
                // running rule weaker than the row reports.
                if (ctx.authManager) ctx.authManager->setMinPasswordLength(12);
            });
        } else if (id == "lockout") {
            runLiveStep(failures, id, [&] {
                // Parsed from the saved document instead of fixed numbers, so the running policy
                // is the one that was stored.
                if (ctx.authManager) ctx.authManager->setLockoutPolicy(configapi::parseLockoutPolicy(saved));
            });
        } else if (id == "opcuaServer") {
            // The failures list is passed in as well, because this step records a failed start
            // without throwing; runLiveStep adds an entry just for exceptions.
            runLiveStep(failures, id, [&] { applyOpcUaServerLive(ctx, saved, previous, failures); });
        } else if (id == "aiSeparateApprover") {
            runLiveStep(failures, id, [&] {
                // A missing callback and a callback that answers false are treated alike: the
                // throw makes runLiveStep list the row as failed.
                if (!ctx.requireSeparateApprover || !ctx.requireSeparateApprover())
                    throw std::runtime_error("the Ondira settings could not be saved");
            });
        }
    }
    if (std::find(plan.applied.begin(), plan.applied.end(), "historianTls") != plan.applied.end()) {
        // One guarded step per connection, so a connection that cannot reconnect does not keep the
        // next one on its old settings.
        for (const auto& name : plan.historianConnections)
            runLiveStep(failures, "historianTls", [&] { applyHistorianTlsLive(ctx, saved, name, failures); });
    }

    json reply = {{"applied", plan.applied}, {"skipped", json::array()}, {"failed", json::array()}, {"restartRequired", false}};
    for (const auto& [id, reason] : plan.skipped) reply["skipped"].push_back({{"id", id}, {"reason", reason}});
    // "failed" is an array in the reply even when empty, while "warnings" appears just when
    // something failed. The status stays 200 in both cases because the settings were saved.
    if (!failures.empty()) {
        reply["warnings"] = json::array();
        for (const auto& f : failures) {
            reply["failed"].push_back({{"id", f.id}, {"reason", f.reason}});
            reply["warnings"].push_back(f.id + ": " + f.reason);
        }
    }
    if (httpsApplied) reply["httpsPort"] = httpsPort(ctx);
    try {
        // Judged on the saved document and a fresh runtime status, so an OPC-UA server that fell
        // back to weaker settings keeps the result from being "hardened". If the evaluation
        // throws, the reply goes out without this field.
        reply["profile"] = evaluateSecurityProfile(saved, securityRuntimeStatus(ctx)).profile;
    } catch (const std::exception&) {
    }
    return AdminReply::ok(std::move(reply));
}

AdminReply getHttpsOnly(const SecurityAdminContext& ctx) {
    const json document = loadDocument(ctx);
    const auto port = httpsPort(ctx);
    return AdminReply::ok({{"httpsOnly", httpsOnlyConfigured(document)},
                           {"httpsAvailable", port != 0},
                           {"httpsPort", port},
                           {"restartRequired", false}});
}

AdminReply putHttpsOnly(const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body) {
    const auto value = body.is_object() ? body.find("httpsOnly") : body.end();
    if (!body.is_object() || value == body.end() || !value->is_boolean())
        return AdminReply::error(400, "Body must be {\"httpsOnly\": true | false}");
    const bool on = value->get<bool>();
    // Refused before anything is saved: with no HTTPS listener, turning plain HTTP away would
    // leave clients no way in. Switching off is allowed without a port.
    if (on && httpsPort(ctx) == 0)
        return AdminReply::error(400, "HTTPS is not configured on this gateway (TLS is disabled or has no certificate), "
                                      "so HTTPS only cannot be turned on. Nothing was changed.");
    bool previous = false;
    editDocument(
        ctx,
        [&](json& document) {
            // The old value is read before the next line overwrites it, for the audit entry and
            // the reply.
            previous = httpsOnlyConfigured(document);
            sectionIn(document, "kestor")["httpsOnly"] = on;
        },
        [&](const json&) {
            if (ctx.setHttpsOnly) ctx.setHttpsOnly(on);
        });
    // Sockets opened over plain HTTP outlive the switch, so they are closed separately, after the
    // new rule is active. Turning the setting off closes nothing.
    if (on && ctx.liveAccess) ctx.liveAccess->closePlainHttpSockets();
    audit(ctx, caller, "HTTPS_ONLY_CHANGE", std::string("httpsOnly ") + onOff(previous) + " -> " + onOff(on));
    spdlog::warn("[SecurityProfile] HTTPS only switched {} by '{}' (live, no restart).", on ? "ON" : "off",
                 platform::sanitizedForLog(caller.claims.username));
    return AdminReply::ok({{"httpsOnly", on}, {"previous", previous}, {"httpsPort", httpsPort(ctx)}, {"restartRequired", false}});
}

// Shows the three gateway switches, with a missing one as false, and the names of projects that
// turn anonymous runtime on themselves. A project without a text name is listed as empty text, so
// the number of overrides still adds up.
json anonymousAccessView(const json& document) {
    const json& kestor = objectMember(document, "kestor");
    json overrides = json::array();
    if (document.is_object()) {
        if (auto projects = document.find("projects"); projects != document.end() && projects->is_array()) {
            for (const auto& p : *projects) {
                if (!p.is_object() || !jsonBoolOr(p, "anonymousRuntime", false)) continue;
                const auto name = p.find("name");
                overrides.push_back(name != p.end() && name->is_string() ? name->get<std::string>() : std::string());
            }
        }
    }
    return {{"anonymousRuntime", jsonBoolOr(kestor, "anonymousRuntime", false)},
            {"allowAnonymousScriptRun", jsonBoolOr(kestor, "allowAnonymousScriptRun", false)},
            {"allowAnonymousAlarmAck", jsonBoolOr(kestor, "allowAnonymousAlarmAck", false)},
            {"projectOverrides", overrides},
            {"restartRequired", false}};
}

AdminReply getAnonymousAccess(const SecurityAdminContext& ctx) {
    return AdminReply::ok(anonymousAccessView(loadDocument(ctx)));
}

AdminReply putAnonymousAccess(const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body) {
    if (!body.is_object() || body.empty()) return AdminReply::error(400, "Body must be a JSON object with at least one switch");
    // The whole body is checked before the document is touched, because the edit copies the keys
    // as they come. One unknown key or non-boolean value rejects the request, and none of its
    // switches is stored.
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string& key = it.key();
        if (key != "anonymousRuntime" && key != "allowAnonymousScriptRun" && key != "allowAnonymousAlarmAck")
            return AdminReply::error(400, "unknown field '" + key + "'");
        if (!it->is_boolean()) return AdminReply::error(400, key + " must be true or false");
    }
    json oldView, newView;
    editDocument(
        ctx,
        [&](json& document) {
            oldView = anonymousAccessView(document);
            json& kestor = sectionIn(document, "kestor");
            // Switches that were not sent keep their stored value: {"anonymousRuntime": false}
            // leaves script run and alarm acknowledge alone.
            for (auto it = body.begin(); it != body.end(); ++it) kestor[it.key()] = *it;
        },
        [&](const json& document) { newView = anonymousAccessView(document); });
    json reply = newView;
    try {
        // Called after editDocument has returned, since it takes the config write lock itself. A
        // failure becomes a warning in a 200 reply, because the change is saved.
        applyAnonymousAccessLive(ctx);
    } catch (const std::exception& e) {
        spdlog::error("[SecurityProfile] Anonymous access saved but not active yet: {}",
                      platform::sanitizedForLog(e.what()));
        reply["warning"] = std::string("Saved, but not active yet: ") + e.what();
    }
    const auto pair = [&](const char* key) { return oldView[key].dump() + " -> " + newView[key].dump(); };
    try {
        audit(ctx, caller, "ANONYMOUS_ACCESS_CHANGE",
              "runtime " + pair("anonymousRuntime") + ", script run " + pair("allowAnonymousScriptRun") + ", alarm ack " +
                  pair("allowAnonymousAlarmAck"));
    } catch (const std::exception& e) {
        spdlog::warn("[SecurityProfile] The audit entry for the anonymous access change could not be written: {}",
                     platform::sanitizedForLog(e.what()));
    }
    return AdminReply::ok(std::move(reply));
}

AdminReply getAuditChain(const SecurityAdminContext& ctx) {
    const bool atBoot = auditVerifyChainAtBoot(loadDocument(ctx));
    return AdminReply::ok(auditChainView(atBoot, lastAuditChainCheck(), registeredAuditChain() != nullptr));
}

AdminReply putAuditChain(const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body) {
    const auto value = body.is_object() ? body.find("verifyChainAtBoot") : body.end();
    if (!body.is_object() || value == body.end() || !value->is_boolean())
        return AdminReply::error(400, "Body must be {\"verifyChainAtBoot\": true | false}");
    const bool on = value->get<bool>();
    bool previous = false;
    editDocument(ctx, [&](json& document) {
        previous = auditVerifyChainAtBoot(document);
        sectionIn(document, "audit")["verifyChainAtBoot"] = on;
    });
    audit(ctx, caller, "AUDIT_CHAIN_SETTING_CHANGE", std::string("verifyChainAtBoot ") + onOff(previous) + " -> " + onOff(on));
    return AdminReply::ok(auditChainView(on, lastAuditChainCheck(), registeredAuditChain() != nullptr));
}

AdminReply verifyAuditChain(const SecurityAdminContext& ctx, const AdminCaller& caller) {
    // The same cached walk as the audit page's check: however many pages ask,
    // the chain is walked at most once per 30 seconds.
    const auto check = checkChainCached();
    if (!check) return AdminReply::error(503, "The e-signature chain is not available on this gateway");
    // A cached result was handled when it was fresh, so a broken chain is reported once per walk
    // and not once per request.
    if (!check->cached && !check->result.clean()) {
        security::TamperEvidentAuditLog::reportVerification(check->result, "manual");
        if (ctx.auditLogger)
            ctx.auditLogger->log(caller.claims.username, caller.claims.role, "AUDIT_CHAIN_VERIFY", "esignature-chain",
                                 "failure", "manual");
    }
    const bool atBoot = auditVerifyChainAtBoot(loadDocument(ctx));
    return AdminReply::ok(auditChainView(atBoot, lastAuditChainCheck(), true));
}

AdminReply getReportLimits(const SecurityAdminContext& ctx) {
    return AdminReply::ok(reportLimitsView(parseReportDeliveryLimits(loadDocument(ctx))));
}

namespace {
std::mutex g_reportLimitsListenerMutex;
std::function<void(const ReportDeliveryLimits&)> g_reportLimitsListener;
}  // namespace

void setReportLimitsListener(std::function<void(const ReportDeliveryLimits&)> listener) {
    // putReportLimits calls the listener under this mutex, so replacing it waits for a call in
    // progress. A listener must not call setReportLimitsListener itself: locking a std::mutex
    // again on the same thread is not allowed.
    std::lock_guard lock(g_reportLimitsListenerMutex);
    g_reportLimitsListener = std::move(listener);
}

AdminReply putReportLimits(const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body) {
    if (!body.is_object()) return AdminReply::error(400, "Body must be a JSON object");
    if (auto problem = validateReportDelivery(body)) return AdminReply::error(400, *problem);
    ReportDeliveryLimits previous, next;
    editDocument(ctx, [&](json& document) {
        previous = parseReportDeliveryLimits(document);
        // Starts from the stored limits, so a body with one field keeps the other: stored 20 and
        // 100 with {"maxDeliveriesPerHour": 60} gives 20 and 60. The section is then written with
        // both values.
        next = previous;
        if (auto it = body.find("maxRecipientsPerReport"); it != body.end()) next.maxRecipientsPerReport = it->get<std::int32_t>();
        if (auto it = body.find("maxDeliveriesPerHour"); it != body.end()) next.maxDeliveriesPerHour = it->get<std::int32_t>();
        document["reportDelivery"] = json{{"maxRecipientsPerReport", next.maxRecipientsPerReport},
                                          {"maxDeliveriesPerHour", next.maxDeliveriesPerHour}};
    });
    audit(ctx, caller, "REPORT_LIMITS_CHANGE",
          "recipients " + std::to_string(previous.maxRecipientsPerReport) + " -> " +
              std::to_string(next.maxRecipientsPerReport) + ", per hour " + std::to_string(previous.maxDeliveriesPerHour) +
              " -> " + std::to_string(next.maxDeliveriesPerHour));
    {
        std::lock_guard lock(g_reportLimitsListenerMutex);
        if (g_reportLimitsListener) g_reportLimitsListener(next);
    }
    return AdminReply::ok(reportLimitsView(next));
}

AdminReply getMfaPolicy(const SecurityAdminContext& ctx) {
    return AdminReply::ok(mfaPolicyView(mfaRequiredForLocalAccounts(loadDocument(ctx))));
}

AdminReply putMfaPolicy(const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body) {
    if (auto problem = validateMfaPolicy(body)) return AdminReply::error(400, *problem);
    const auto value = body.find("requireForLocalAccounts");
    // Checked separately so that a body without the field gets a 400 instead of a dereferenced end
    // iterator.
    if (value == body.end()) return AdminReply::error(400, "Required: requireForLocalAccounts");
    const bool required = value->get<bool>();
    if (required && (!ctx.authManager || !ctx.secretStore))
        return AdminReply::error(409, "Two-step sign-in cannot be required: this gateway has no secret store for two-step "
                                      "secrets. Nothing was changed.");
    bool previous = false;
    bool refused = false;
    {
        // Locks by hand instead of using editDocument, which saves whatever the edit did; here a
        // refusal must end without a save. The live switch is set under the same lock, so it
        // follows the order of the saves.
        std::lock_guard lock(core::configWriteMutex());
        json document = config::loadConfigDocument(ctx.configPath);
        previous = mfaRequiredForLocalAccounts(document);
        // The requirement covers Admin accounts too: only an Admin may lift it.
        if (previous && !required && !isAdminRole(caller.claims)) {
            refused = true;
        } else {
            sectionIn(document, "mfaPolicy")["requireForLocalAccounts"] = required;
            config::saveConfigDocument(ctx.configPath, document);
            if (ctx.authManager) ctx.authManager->setRequireTwoStepForLocalAccounts(required);
        }
    }
    if (refused) return AdminReply::error(403, kAdminOnlyText);
    audit(ctx, caller, "MFA_POLICY_CHANGE",
          std::string("requireForLocalAccounts ") + trueFalse(previous) + " -> " + trueFalse(required));
    spdlog::warn("[SecurityProfile] Two-step sign-in for local accounts {} by '{}' (live, no restart).",
                 required ? "REQUIRED" : "made optional", platform::sanitizedForLog(caller.claims.username));
    return AdminReply::ok(mfaPolicyView(required));
}

}  // namespace ostrel::admin
