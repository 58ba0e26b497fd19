/*
 * Takes a backup through two phases: checks and rewrites that may still refuse it, then, once the
 * document is saved, steps that are not undone and report their failures in the reply.
 * RestoreRun::run parses the body and opens its secrets, then under the configuration write lock
 * compares it with the current document, puts back what the caller may not change, and goes on to
 * saveAndApply. The members carry the state between the steps: document_ is rewritten in place,
 * current_ is what it is compared with, and lists such as refused_, reentry_ and applyFailed_ end
 * up in the reply.
 */
#include "backup/Restore.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <variant>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/SecurityAdmin.h"
#include "admin/SecuritySettings.h"
#include "backup/AccountTransfer.h"
#include "backup/AssistantSettingsHooks.h"
#include "backup/BackupPolicy.h"
#include "backup/BackupSecrets.h"
#include "backup/RestoreRules.h"
#include "backup/RestoreSupport.h"
#include "config/RestartSections.h"
#include "config/ConfigMigration.h"
#include "config/ProjectProviders.h"
#include "config/ProjectTreeWriter.h"
#include "config/SecretReferences.h"
#include "configapi/AccessSettings.h"
#include "configapi/ConfigDocumentCycle.h"
#include "configapi/GatewaySettings.h"
#include "configapi/ILiveAccess.h"
#include "configapi/SignInPolicies.h"
#include "configapi/SsoConfig.h"
#include "core/TagConfigDocument.h"
#include "maps/MapConfig.h"
#include "opcua_server/OpcUaServerConfig.h"
#include "outbound/OutboundHttpSettings.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "tagapi/TagAccessPolicy.h"
#include "websocket/OriginRules.h"

namespace ostrel::backup {

namespace {

using configapi::ConfigReply;
using nlohmann::json;

constexpr const char* kNothingRestored = ". Nothing was restored.";
constexpr const char* kCurrentUnreadable =
    "The current configuration of this Kestor cannot be read, so a restore that must keep some of its settings "
    "cannot be checked against it; only an Admin may restore now. Nothing was restored.";

// A key missing here draws a warning in checkShape and is restored as it stands. The members
// "ondira" and "secretsEnvelope" need no entry because run takes them out first.
constexpr const char* kKnownTopLevelKeys[] = {
    "schemaVersion", "kestor",        "providers",      "scripts",         "scripting",       "deviceConnections",
    "historian",     "users",         "deviceSettings", "opcua",           "projects",        "projectName",
    "projectScripts", "tagGroups",    "sso",            "smtp",            "alarms",          "udtDefinitions",
    "udtInstances",  "namedQueries",  "transforms",     "reports",         "reportRunRetention", "maps",
    "opcuaServer",   "sms",           "notification",   "workspaces",      "passwordPolicy",  "lockoutPolicy",
    "backupPolicy",  "audit",         "cameras",        "cameraRelay",     "reportDelivery",  "mfaPolicy",
    "outboundHttp",  "defaultTagAccess", "roles"};


// Switches whose own routes need the Admin role, with their defaults.
struct AdminSwitch {
    const char* section;
    const char* key;
    // What an absent member counts as. It has to match the default in force, or a backup without
    // the member could hide a change or be taken for one.
    bool fallback;
};
constexpr AdminSwitch kAdminSwitches[] = {{"kestor", "httpsOnly", false},
                                          {"kestor", "anonymousRuntime", false},
                                          {"kestor", "allowAnonymousScriptRun", true},
                                          {"kestor", "allowAnonymousAlarmAck", true},
                                          {"audit", "verifyChainAtBoot", false}};

// Null stands for a missing member, so two documents that both lack it compare equal, and a null
// current_ needs no special case.
json memberOrNull(const json& document, const char* key) {
    return document.is_object() && document.contains(key) ? document.at(key) : json();
}

// A section that is not an object is replaced, since setting a key on a text or a number would
// throw.
json& objectSection(json& document, const char* key) {
    json& section = document[key];
    if (!section.is_object()) section = json::object();
    return section;
}

// Absence is carried over too: where this gateway has no such member, the one from the backup is
// erased.
void takeCurrentMember(json& restored, const json& current, const char* key) {
    if (current.is_object() && current.contains(key)) restored[key] = current.at(key);
    else restored.erase(key);
}

// Gives the effective length, so a document without the policy equals one that states the default.
std::int64_t minPasswordLengthOf(const json& document) {
    return configapi::savedMinPasswordLength(document).value_or(configapi::kDefaultMinPasswordLength);
}

std::string ceilingText(const std::string& key) {
    return "This restore would change '" + key +
           "', which needs the UserManagement capability and a role at or below your own. Nothing was restored.";
}

// One restore attempt. It keeps references to the context and the caller, so it must not outlive
// the call that made it. The steps depend on their order: applyRights needs current_,
// settleDocument works on what applyRights left, and writeSecrets stores what settleDocument put
// into toWrite_.
class RestoreRun {
public:
    RestoreRun(const BackupContext& ctx, const configapi::ConfigCaller& caller)
        : ctx_(ctx), config_(ctx.config), caller_(caller), isAdmin_(caller.claims.role == "Admin") {}

    ConfigReply run(std::string& body, std::string& headerPassphrase, bool bodyOnDisk);

private:
    // Without an account manager no capability is granted; steps that must still work then test
    // config_.authManager themselves.
    bool has(api::Capability capability) const {
        return config_.authManager && config_.authManager->hasCapability(caller_.claims, capability);
    }
    void audit(const std::string& target, const std::string& result) const {
        configapi::auditConfigChange(config_, caller_, "RESTORE", target, result);
    }

    std::optional<ConfigReply> checkShape();
    std::optional<ConfigReply> openSecrets();
    std::optional<ConfigReply> applyRights();
    void keepAdminSwitches();
    std::optional<ConfigReply> checkCeiling();
    std::optional<ConfigReply> planAccounts();
    std::optional<ConfigReply> settleDocument();
    void checkConnectionDefaults();
    void collectRestartSections();
    ConfigReply saveAndApply();
    void finishAfterSave(json& reply);
    void reloadAccessPolicies(const json& saved);
    void writeSecrets(json& reply);
    void runLiveSteps(const json& readBack, bool readBackFailed);
    void collectReentry();
    void restoreAssistantSettings(json& reply);

    const BackupContext& ctx_;
    const configapi::ConfigApiContext& config_;
    const configapi::ConfigCaller& caller_;
    const bool isAdmin_;

    std::string passphrase_;
    json document_;
    // Read under the write lock; null when it could not be read and an Admin goes on regardless.
    json current_;
    json section_;
    json ondira_;
    OpenedBackupSecrets opened_;
    // Stays empty without an account manager; otherwise it is planned before the save and applied
    // after it.
    std::optional<AccountPlan> accounts_;
    // Secret name to value. Unlike SecretTexts this map does not wipe itself, so code that drops
    // it has to wipe the values first.
    std::map<std::string, std::string> toWrite_;
    // How many secrets the opened backup offered, kept because opened_.secrets is cleared long
    // before writeSecrets asks.
    std::size_t selected_ = 0;
    std::vector<std::pair<std::string, std::string>> revised_;
    std::vector<std::string> kept_, refused_, restartSections_, reentry_, secretsKept_, applyFailed_;
};

ConfigReply RestoreRun::run(std::string& body, std::string& headerPassphrase, bool bodyOnDisk) {
    RestoreSecretWiper wiper(body, passphrase_);
    RestoreSecretWiper headerWiper(body, headerPassphrase);
    try {
        // A wrapped backup sits one level deeper than the same document on its own, so the limit
        // has to be above the one for stored documents.
        json parsed = platform::parseBoundedJson(body, platform::kMaxStoredJsonDepth + 2);
        wipeText(body);
        if (parsed.is_discarded()) return ConfigReply::error(400, "The backup is not valid JSON. Nothing was restored.");
        // Two forms are taken: an object with "backup" and an optional "passphrase", or the bare
        // document. A "providers" member settles it, so a configuration document that also has a
        // member named "backup" is not read as a wrapper.
        const bool wrapper = parsed.is_object() && parsed.contains("backup") && parsed["backup"].is_object() &&
                             !parsed.contains("providers");
        if (wrapper) {
            if (auto p = parsed.find("passphrase"); p != parsed.end() && p->is_string()) {
                passphrase_ = p->get<std::string>();
                wipeText(p->get_ref<std::string&>());
                // Refused although the passphrase was readable, because it reached the disk
                // together with the body.
                if (bodyOnDisk) {
                    audit("secrets", "denied-passphrase-in-body");
                    return ConfigReply::error(
                        400, std::string("A backup this large is spooled to disk on its way in, so its passphrase "
                                         "must travel in the ") +
                                 kPassphraseHeader + " header, never in the body. Nothing was restored.");
                }
            }
            document_ = std::move(parsed["backup"]);
        } else {
            document_ = std::move(parsed);
        }
        // A passphrase from the header wins over one in the body.
        if (!headerPassphrase.empty()) passphrase_ = headerPassphrase;
        // Both members are moved out before checkShape and the save, so neither the assistant's
        // settings nor the secrets section is stored as configuration. A body that is not an
        // object is left for checkShape to refuse.
        if (document_.is_object()) {
            if (auto o = document_.find("ondira"); o != document_.end()) {
                ondira_ = std::move(*o);
                document_.erase("ondira");
            }
            if (auto s = document_.find("secretsEnvelope"); s != document_.end()) {
                section_ = std::move(*s);
                document_.erase("secretsEnvelope");
            }
        }
        if (auto refusal = checkShape()) return *refusal;
        if (auto refusal = openSecrets()) return *refusal;

        // Held until run returns, so that no other holder of the lock changes the configuration
        // between the comparison with current_, the save and the live steps. The checks above need
        // nothing of the current document and run without it.
        std::lock_guard lock(core::configWriteMutex());
        try {
            current_ = configapi::loadDocument(config_);
        } catch (const std::exception& e) {
            spdlog::warn("[ConfigController] Restore could not read the current configuration: {}",
                         platform::sanitizedForLog(e.what()));
            // What a caller who is no Admin may not change is kept from the current document; without
            // it the built-in defaults would stand in and weaken the gateway's settings.
            if (!isAdmin_) {
                audit("config", "denied-unreadable");
                return ConfigReply::error(503, kCurrentUnreadable);
            }
            // With a null document there is nothing to carry over, and the comparisons below fall
            // back to defaults.
            current_ = json();
        }
        if (auto refusal = applyRights()) return *refusal;
        if (auto refusal = settleDocument()) return *refusal;
        return saveAndApply();
    } catch (const json::exception& e) {
        // JSON errors are put down to the backup, hence 400. This handler stands first because
        // json::exception is itself a std::exception and would otherwise end as a 500.
        spdlog::warn("[ConfigController] Restore refused a backup it could not take: {}",
                     platform::sanitizedForLog(e.what()));
        return ConfigReply::error(400, std::string("Invalid JSON or error: ") + e.what());
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Restore failed: {}", platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, std::string("The restore failed on this Kestor: ") + e.what() + kNothingRestored);
    }
}

std::optional<ConfigReply> RestoreRun::checkShape() {
    if (document_.is_object()) {
        for (auto it = document_.begin(); it != document_.end(); ++it) {
            const auto known = std::find_if(std::begin(kKnownTopLevelKeys), std::end(kKnownTopLevelKeys),
                                            [&](const char* k) { return it.key() == k; });
            if (known == std::end(kKnownTopLevelKeys))
                spdlog::warn("[ConfigController] Restore contains unrecognized top-level key '{}' \xE2\x80\x94 "
                             "preserved as-is.",
                             platform::sanitizedForLog(it.key()));
        }
    }
    // The object test and contains come before the subscript, which would add a null member to the
    // document or throw on another type.
    if (!document_.is_object() || !document_.contains("kestor") || !document_.contains("providers") ||
        !document_["providers"].is_array())
        return ConfigReply::error(400, "Missing kestor or providers");
    // Read as the start-up read does: a newer version written as 6.0 or 6.5 would otherwise be
    // stored as this version and its newer fields dropped.
    if (config::schemaVersionOf(document_) > kNewestSchemaVersion)
        return ConfigReply::error(400, "Config schemaVersion " + document_["schemaVersion"].dump() +
                                           " is newer than this Kestor understands (5). Upgrade Kestor before "
                                           "restoring this backup.");
    // Merged into a throwaway policy for the sake of the error text; the live policy is set after
    // the save.
    if (document_.contains("lockoutPolicy")) {
        security::LockoutPolicy policy;
        if (auto e = configapi::mergeLockoutPolicy(document_["lockoutPolicy"], policy))
            return ConfigReply::error(400, "lockoutPolicy: " + *e + kNothingRestored);
    }
    if (document_.contains("outboundHttp"))
        if (auto e = api::checkOutboundHttpSettings(document_["outboundHttp"]))
            return ConfigReply::error(400, "outboundHttp: " + *e + kNothingRestored);
    if (document_.contains("backupPolicy"))
        if (auto e = validateBackupPolicy(document_["backupPolicy"]))
            return ConfigReply::error(400, "backupPolicy: " + *e + kNothingRestored);
    if (auto e = validateBackupSections(document_)) return ConfigReply::error(400, *e + kNothingRestored);
    return std::nullopt;
}

// For an Admin the clear credentials go back into document_ and the referenced secrets and hashes
// wait in opened_. For anyone else the section is not even opened, and the credentials standing in
// clear are withheld, so that applyRights can fill in this gateway's own.
std::optional<ConfigReply> RestoreRun::openSecrets() {
    if (isAdmin_) {
        opened_ = openBackupSecrets(document_, section_, passphrase_);
        wipeText(passphrase_);
        if (opened_.status != BackupSecretsStatus::Ok) {
            audit("secrets", "denied-passphrase");
            const auto error = backupSecretsError(opened_.status);
            return ConfigReply{error.httpStatus, backupSecretsErrorBody(opened_.status)};
        }
        selected_ = opened_.secrets.values.size();
        return std::nullopt;
    }
    // A caller who is not an Admin cannot bring credentials in.
    wipeText(passphrase_);
    withholdPlainSecrets(document_, plainSecretLocations(document_));
    return std::nullopt;
}

std::optional<ConfigReply> RestoreRun::applyRights() {
    // Carrying over comes first because the checks below compare the two documents, and a mark
    // left in place would look like a change of the setting.
    carryOverRedactedValues(document_, current_, "", "", "", reentry_);
    carryOverMaskedIceServers(document_, current_, reentry_);
    // A stored secret goes where its reference is: only an Admin may move one to another place or server.
    if (!isAdmin_)
        if (auto moved = movedSecretReference(document_, current_)) {
            audit("secrets", "denied-moved-secret");
            return ConfigReply::error(403, "This backup points the stored secret '" + *moved +
                                               "' at another place or server than this Kestor does, which needs the "
                                               "Admin role. Nothing was restored.");
        }
    // Without an account manager there are no capabilities to weigh, and the projects are taken as
    // the backup has them.
    if (config_.authManager) {
        const bool designer = has(api::Capability::DesignerAccess);
        const bool aiAdmin = has(api::Capability::AiAdmin);
        std::vector<std::pair<std::string, std::string>> parentless;
        if (keepAuthoringMaterial(document_, current_, designer, aiAdmin, &parentless))
            spdlog::info("[ConfigController] Restore by '{}' kept the project agents/authoring material they may not "
                         "change.",
                         platform::sanitizedForLog(caller_.claims.username));
        for (const auto& [name, parent] : parentless)
            spdlog::warn("[ConfigController] Restore by '{}' kept project '{}', whose parent '{}' the backup lacks: it "
                         "is served without the parent's content, and its saves are refused until its parent is set "
                         "again.",
                         platform::sanitizedForLog(caller_.claims.username), platform::sanitizedForLog(name),
                         platform::sanitizedForLog(parent));
        if (aiAdmin) {
            const auto validator = ctx_.live.agentValidator ? ctx_.live.agentValidator(caller_.claims)
                                                            : project::AgentValidator{};
            if (auto error = project::validateRestoredProjectAgents(document_, current_, validator); !error.empty())
                return ConfigReply::error(400, error + kNothingRestored);
        }
    }
    // The difference does not refuse the restore: the current policy is put back and the reply
    // names it under "kept".
    if (!isAdmin_ && memberOrNull(document_, "backupPolicy") != memberOrNull(current_, "backupPolicy")) {
        takeCurrentMember(document_, current_, "backupPolicy");
        kept_.push_back("backupPolicy");
    }
    keepAdminSwitches();
    if (auto refusal = checkCeiling()) return refusal;
    return planAccounts();
}

// What the settings' own routes let only an Admin (or only UserManagement)
// change stays as this gateway has it, and is reported as refused.
void RestoreRun::keepAdminSwitches() {
    if (!isAdmin_) {
        for (const auto& s : kAdminSwitches) {
            // Effective values are compared, so a switch the backup leaves out may still be a
            // change. If allowAnonymousScriptRun is false here and absent in the backup, the
            // backup reads as true; false is then written into document_ and
            // "kestor.allowAnonymousScriptRun" is reported.
            const bool now = admin::jsonBoolOr(admin::objectMember(current_, s.section), s.key, s.fallback);
            if (admin::jsonBoolOr(admin::objectMember(document_, s.section), s.key, s.fallback) == now) continue;
            objectSection(document_, s.section)[s.key] = now;
            refused_.push_back(std::string(s.section) + "." + s.key);
        }
        if (memberOrNull(document_, "reportDelivery") != memberOrNull(current_, "reportDelivery")) {
            takeCurrentMember(document_, current_, "reportDelivery");
            refused_.push_back("reportDelivery");
        }
        // Both documents go through the server's own parser, so a missing section is judged by the
        // value that parser gives it and not by its absence.
        const auto anonymousOpcUa = [](const json& d) {
            return opcua_server::parseOpcUaServerConfig(memberOrNull(d, "opcuaServer")).config.allowAnonymous;
        };
        if (const bool now = anonymousOpcUa(current_); anonymousOpcUa(document_) != now) {
            objectSection(document_, "opcuaServer")["allowAnonymous"] = now;
            refused_.push_back("opcuaServer.allowAnonymous");
        }
        // Restricting tag access is any configurator's; opening it is an Admin's.
        if (configapi::isDefaultTagAccessOpen(document_) && !configapi::isDefaultTagAccessOpen(current_)) {
            takeCurrentMember(document_, current_, "defaultTagAccess");
            refused_.push_back("defaultTagAccess");
        }
    }
    const bool required = admin::mfaRequiredForLocalAccounts(current_);
    const bool restored = admin::mfaRequiredForLocalAccounts(document_);
    // Without UserManagement the setting changes in neither direction. With it, a caller who is no
    // Admin may turn the requirement on (required false, restored true) but not off (required
    // true, restored false); an Admin may do both.
    if (restored != required &&
        (!has(api::Capability::UserManagement) || (required && !restored && !isAdmin_))) {
        objectSection(document_, "mfaPolicy")["requireForLocalAccounts"] = required;
        refused_.push_back("mfaPolicy");
    }
}

// Unlike keepAdminSwitches this does not repair: a change above the caller's rank ends the whole
// restore with a 403. The account manager is what ranks roles, so without one there is nothing to
// check.
std::optional<ConfigReply> RestoreRun::checkCeiling() {
    auto* auth = config_.authManager;
    if (!auth) return std::nullopt;
    const json currentSso = memberOrNull(current_, "sso");
    const json newSso = memberOrNull(document_, "sso");
    // Saving a document without "sso" would remove the stored section, so its absence is checked
    // as a change of its own and gets a message that explains it.
    if (!document_.contains("sso") && !currentSso.is_null() && configapi::ssoMapsAboveCaller(*auth, caller_.claims, currentSso)) {
        audit("sso", "denied-ceiling");
        return ConfigReply::error(
            403,
            "This backup has no SSO section, and the SSO configuration stored on this Kestor maps users to a role "
            "above yours, so restoring it would remove that configuration. A user with the UserManagement capability "
            "must restore this backup. Nothing was restored.");
    }
    std::string key = configapi::ssoCeilingViolation(*auth, caller_.claims, currentSso, newSso, true);
    if (!key.empty()) key = "sso." + key;
    // The policies are looked at when SSO gave no violation, so the reply names the first setting
    // found and not a list.
    if (key.empty() && !has(api::Capability::UserManagement)) {
        if (minPasswordLengthOf(document_) != minPasswordLengthOf(current_)) key = "passwordPolicy";
        else if (configapi::lockoutPolicyToJson(configapi::parseLockoutPolicy(document_)) !=
                 configapi::lockoutPolicyToJson(configapi::parseLockoutPolicy(current_)))
            key = "lockoutPolicy";
    }
    if (key.empty()) return std::nullopt;
    audit(key, "denied-ceiling");
    return ConfigReply::error(403, ceilingText(key));
}

// Plans without changing an account. finishAfterSave applies the plan once the document is saved,
// so a later refusal or a failed save leaves the accounts alone.
std::optional<ConfigReply> RestoreRun::planAccounts() {
    auto* auth = config_.authManager;
    if (!auth) return std::nullopt;
    auto plan = planAccountRestore(document_, *auth, opened_.accounts, caller_.claims);
    // Cleared before the verdict is looked at, so that a refusal does not keep the hashes any
    // longer than a success does.
    opened_.accounts.clear();
    if (auto* refusal = std::get_if<AccountRefusal>(&plan)) {
        if (refusal->status == 403) {
            audit(refusal->ceilingKey, "denied-ceiling");
            return ConfigReply::error(403, ceilingText(refusal->ceilingKey));
        }
        // kNothingRestored begins with a full stop, so it is added only to a message that does not
        // end with one.
        const bool endsSentence = refusal->message.ends_with(".");
        return ConfigReply::error(400, refusal->message + (endsSentence ? "" : kNothingRestored));
    }
    accounts_ = std::move(std::get<AccountPlan>(plan));
    // Accounts and roles live in the users file, never in the project file.
    document_.erase("users");
    document_.erase("roles");
    return std::nullopt;
}

// Brings document_ into the form that is saved: placeholders resolved, older shapes migrated,
// credentials moved into toWrite_. Refusals are still possible here because neither the
// configuration nor the secret store has been written.
std::optional<ConfigReply> RestoreRun::settleDocument() {
    // With an account manager planAccounts has already taken the users out. Without one the
    // placeholder must be replaced by the hash of the current user of the same name; where there
    // is none the restore is refused, since the placeholder would otherwise be stored as that
    // user's hash.
    if (!config_.authManager && document_.contains("users") && document_["users"].is_array()) {
        for (auto& user : document_["users"]) {
            if (!user.is_object() || user.value("passwordHash", std::string()) != kHashedPlaceholder) continue;
            const std::string name = user.value("username", std::string());
            const json* match = nullptr;
            if (current_.is_object() && current_.contains("users") && current_["users"].is_array())
                for (const auto& c : current_["users"])
                    if (c.is_object() && c.value("username", std::string()) == name) {
                        match = &c;
                        break;
                    }
            if (!match)
                return ConfigReply::error(400, "Cannot restore user '" + name +
                                                   "': the backup carries a redacted password and this Kestor has "
                                                   "no matching account to take the real one from.");
            user["passwordHash"] = match->value("passwordHash", std::string());
        }
    }
    if (const json* historian = document_.contains("historian") ? &document_["historian"] : nullptr;
        historian && historian->is_object() && historian->contains("connections") &&
        (*historian)["connections"].is_array()) {
        for (const auto& c : (*historian)["connections"]) {
            const std::string backend = c.is_object() ? c.value("backend", std::string()) : std::string();
            if (backend == "sqlite" && !c.contains("dbPath"))
                return ConfigReply::error(400, "Missing dbPath for sqlite historian connection");
            if ((backend == "mariadb" || backend == "postgres") &&
                (!c.contains("host") || !c.contains("database") || !c.contains("username")))
                return ConfigReply::error(400, "Missing host, database, or username for mariadb/postgres historian "
                                               "connection");
        }
    }
    if (auto projects = document_.find("projects"); projects != document_.end() && projects->is_array()) {
        for (auto& p : *projects) {
            if (!p.is_object()) continue;
            // Translated in place, ahead of the project tree check and the save, so both see the
            // newer shape.
            const auto outcome = project::translateLegacyPageConfigs(p);
            const std::string name = platform::sanitizedForLog(p.value("name", std::string()));
            if (outcome == project::LegacyPages::Moved)
                spdlog::info("[ConfigController] Restore: project '{}' translated legacy \"pageConfigs\" to \"pages\".",
                             name);
            else if (outcome == project::LegacyPages::Dropped)
                spdlog::info("[ConfigController] Restore: project '{}' had both \"pageConfigs\" and \"pages\" "
                             "\xE2\x80\x94 kept \"pages\", dropped \"pageConfigs\".",
                             name);
        }
    }
    // Read once, so both decisions rest on the version the backup came with: version 3 is given to
    // both migrations, version 4 to the second one, version 5 to neither.
    const std::int32_t version = config::schemaVersionOf(document_);
    if (version < 4) {
        std::vector<std::string> notes;
        config::migrateReportShapesIfBeforeV4(document_, &notes);
        for (const auto& note : notes) spdlog::info("[ConfigController] Restore: {}", note);
    }
    if (version < 5 && config::migrateOriginCheckIfBeforeV5(document_)) {
        spdlog::info("[ConfigController] Restore: the backup predates the WebSocket Origin check; kestor.originCheck "
                     "set to \"warn\".");
        // An older backup never weakens the Origin check this gateway enforces.
        const json now = memberOrNull(admin::objectMember(current_, "kestor"), "originCheck");
        // A current setting that is absent or does not parse counts as enforce. If it parses as
        // another mode, or current_ is null, the "warn" set by the migration stands.
        if (current_.is_object() && api::parseOriginCheckMode(now).value_or(
                                        api::OriginCheckMode::Enforce) == api::OriginCheckMode::Enforce) {
            document_["kestor"]["originCheck"] = "enforce";
            spdlog::info("[ConfigController] Restore: kept kestor.originCheck \"enforce\" as this Kestor has it.");
        }
    }
    // Runs before collectRestartSections, so that a section put back to its current value is not
    // compared in the form the backup had.
    checkConnectionDefaults();
    collectRestartSections();
    toWrite_ = selectSecretsToRestore(opened_.secrets.values, document_, current_, config_.secretStore, secretsKept_);
    opened_.secrets.clear();
    // Credentials the backup carried in clear go to the secret store, as at start-up.
    if (config_.secretStore) {
        // Gathers the names already in use: those in the store, those the document references and
        // those about to be written. The migration is given them so that a new secret need not
        // take the name of another.
        std::set<std::string> names;
        for (auto& n : config_.secretStore->listNames()) names.insert(std::move(n));
        configapi::collectSecretReferenceNames(document_, names);
        for (const auto& [name, value] : toWrite_) names.insert(name);
        std::vector<std::string> notes;
        config::ExtractedCredentials extracted;
        config::migrateCredentialsToSecrets(document_, notes, extracted, names);
        for (auto& [name, value] : extracted) {
            toWrite_[name] = std::move(value);
            wipeText(value);
        }
    }
    return std::nullopt;
}

// A bad section does not end the restore. The current one takes its place, or it is dropped where
// there is none, and the reply lists it under "refused". Unless inheritedByConnections is true,
// being an object is enough.
void RestoreRun::checkConnectionDefaults() {
    for (const char* key : {"deviceSettings", "opcua"}) {
        if (!document_.contains(key)) continue;
        const json& section = document_[key];
        bool refuse = !section.is_object();
        if (!refuse && section.contains("inheritedByConnections") && section["inheritedByConnections"] == true) {
            try {
                const std::string problem = std::string(key) == "deviceSettings"
                                                ? configapi::validateDeviceSettings(section)
                                                : configapi::validateOpcUaClientSettings(section);
                refuse = !problem.empty();
                for (const char* text : {"securityMode", "securityPolicy", "certificatePath", "privateKeyPath",
                                         "defaultEndpoint"})
                    if (section.contains(text) && !section[text].is_string()) refuse = true;
            } catch (const std::exception&) {
                // A validator that throws counts as one that found a problem.
                refuse = true;
            }
        }
        if (!refuse) continue;
        refused_.push_back(key);
        takeCurrentMember(document_, current_, key);
    }
}

void RestoreRun::collectRestartSections() {
    restartSections_ = config::restartSectionsBetween(current_, document_);
}

// The turning point of the restore: errors are returned up to and including the save itself, after
// which the answer is ok and lists the steps that failed.
ConfigReply RestoreRun::saveAndApply() {
    // Projects the file tree cannot hold are the backup's fault, said as such.
    if (const std::string problems = config::projectTreeProblems(document_, &current_); !problems.empty()) {
        for (auto& [name, value] : toWrite_) wipeText(value);
        return ConfigReply::error(400, "The backup's " + problems.substr(4) + kNothingRestored);
    }
    // The backup's revisions are older than the copies designers hold: restored as they are, a
    // designer's save would be refused unwarned, or one read at the same revision would go through.
    revised_ = stampRestoredProjects(document_, current_);
    // The save comes before the accounts and the secret store are changed, so a failure here
    // leaves both as they were.
    try {
        configapi::saveConfigDocumentProtected(config_, document_);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Restore could not save the configuration: {}",
                      platform::sanitizedForLog(e.what()));
        for (auto& [name, value] : toWrite_) wipeText(value);
        return ConfigReply::error(500, "Could not save the configuration. Nothing was restored.");
    }
    // From here on nothing is undone: each step that fails is reported.
    json reply = json::object();
    if (!kept_.empty()) reply["kept"] = kept_;
    if (!refused_.empty()) reply["refused"] = refused_;
    // Caught here and not in run, whose handlers would answer a restore that is already saved with
    // an error.
    try {
        finishAfterSave(reply);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Restore failed after the save: {}", platform::sanitizedForLog(e.what()));
        applyFailed_.push_back("restore");
    }
    // Built this late because finishAfterSave can still add "projects.providers" and
    // "accessPolicy" to the list.
    reply["restartRequired"] = !restartSections_.empty();
    reply["restartSections"] = restartSections_;
    if (!reentry_.empty()) {
        json list = json::array();
        for (const auto& r : reentry_) list.push_back("needs re-entry: " + r);
        reply["needsReentry"] = list;
    }
    if (!applyFailed_.empty()) reply["applyFailed"] = applyFailed_;
    audit("config", "success");
    spdlog::warn("[ConfigController] Configuration restored from a backup by '{}'.",
                 platform::sanitizedForLog(caller_.claims.username));
    return ConfigReply::ok(std::move(reply));
}

// Secrets are written before the live services are told, so that a service taking up its settings
// can find them in the store. collectReentry follows for the same reason: a secret just written is
// not reported as missing.
void RestoreRun::finishAfterSave(json& reply) {
    auto* auth = config_.authManager;
    // A missing account manager or hook is no failure in this group: the callbacks return true
    // without doing anything.
    applyLiveAfterRestore(applyFailed_, "lockoutPolicy", true, [&] {
        if (auth) auth->setLockoutPolicy(configapi::parseLockoutPolicy(document_));
        return true;
    });
    applyLiveAfterRestore(applyFailed_, "securitySettings", true, [&] {
        if (ctx_.security) admin::applySecuritySettings(*ctx_.security, document_);
        return true;
    });
    applyLiveAfterRestore(applyFailed_, "deviceSettings", true, [&] {
        if (config_.applyDeviceSettingsHook) config_.applyDeviceSettingsHook(document_);
        return true;
    });
    applyLiveAfterRestore(applyFailed_, "historian", true, [&] {
        const json historian = memberOrNull(document_, "historian");
        const json flush = memberOrNull(historian, "flushIntervalMs");
        // The hook is called for a whole number from 50 to 3600000. With 49, a fraction or no
        // interval the section is saved but not passed on here.
        if (config_.historianSettingsHook && flush.is_number_integer() && flush.get<std::int64_t>() >= 50 &&
            flush.get<std::int64_t>() <= 3600000)
            config_.historianSettingsHook(historian);
        return true;
    });
    // accounts_ is set by planAccounts only when there is an account manager, so auth can be
    // dereferenced inside.
    if (accounts_) {
        applyLiveAfterRestore(applyFailed_, "users", true, [&] {
            applyAccountPlan(*accounts_, *auth, caller_.claims, applyFailed_);
            return true;
        });
    }

    writeSecrets(reply);

    json readBack;
    bool readBackFailed = false;
    try {
        // The later steps work from what was stored. If that cannot be read, document_ stands in
        // and readBackFailed tells runLiveSteps so.
        readBack = configapi::loadDocument(config_);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Restore could not read the saved configuration back: {}",
                      platform::sanitizedForLog(e.what()));
        readBack = document_;
        readBackFailed = true;
    }
    // Read from what was stored: a backup without projects leaves the project tree as it is.
    if (current_.is_object() && !config::projectsWithChangedProviders(current_, readBack).empty())
        restartSections_.push_back("projects.providers");
    reloadAccessPolicies(readBack);
    runLiveSteps(readBack, readBackFailed);
    collectReentry();
    restoreAssistantSettings(reply);
}

// The tag access policy and the WebSocket server's own rules (allowed
// origins, Origin check, subscription cap) from the saved document; when
// that fails the restore says a restart is needed.
void RestoreRun::reloadAccessPolicies(const json& saved) {
    try {
        // The reload takes the allowed origins and the Origin check with it.
        if (auto* live = config_.liveAccess) {
            // The new policy goes in first, since it is what decides which anonymous subscriptions
            // are still allowed.
            live->reloadPolicy(saved);
            live->dropDisallowedAnonymousSubscriptions();
        } else if (!api::reloadTagAccessPolicy(saved)) {
            throw std::runtime_error("the tag access policy did not load");
        }
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] The restored access policy is not in force yet: {}",
                      platform::sanitizedForLog(e.what()));
        restartSections_.push_back("accessPolicy");
    }
}

// Adds nothing to the reply when the backup offered no secrets and none were taken out of the
// document. If secrets were offered but none was selected, it goes on and reports "restored 0"
// with the names kept.
void RestoreRun::writeSecrets(json& reply) {
    if (selected_ == 0 && toWrite_.empty()) return;
    std::size_t written = 0;
    std::vector<std::string> failed;
    for (auto& [name, value] : toWrite_) {
        // One secret that fails does not stop the others. Without a store each of them fails this
        // way, and the value is wiped in either case.
        try {
            if (!config_.secretStore) throw std::runtime_error("no secret store");
            config_.secretStore->put(name, value);
            ++written;
        } catch (const std::exception&) {
            spdlog::error("[ConfigController] Restore could not write secret '{}' to the secret store.",
                          platform::sanitizedForLog(name));
            failed.push_back(name);
        }
        wipeText(value);
    }
    const std::size_t total = toWrite_.size();
    toWrite_.clear();
    // With three secrets and one failed write this reads "restored 2 of 3; re-enter the others",
    // and the failed name joins secretsKept.
    reply["secrets"] = written == total ? "restored " + std::to_string(written)
                                        : "restored " + std::to_string(written) + " of " + std::to_string(total) +
                                              "; re-enter the others";
    for (auto& name : failed) secretsKept_.push_back(name);
    if (!secretsKept_.empty()) reply["secretsKept"] = secretsKept_;
}

void RestoreRun::runLiveSteps(const json& readBack, bool readBackFailed) {
    // The restored document stands in for one that could not be read back only where it has projects.
    const bool hasProjects =
        !readBackFailed || (readBack.is_object() && readBack.contains("projects") && readBack["projects"].is_array());
    // Where the backup has the section, a missing smtp, sms, notifications or cameras hook makes
    // the callback return false, unlike the hooks in finishAfterSave, because the new settings
    // then reach no running service.
    applyLiveAfterRestore(applyFailed_, "smtp", hasMember(document_, "smtp"), [&] {
        return ctx_.live.smtp && ctx_.live.smtp(objectMemberOrEmpty(document_, "smtp"));
    });
    applyLiveAfterRestore(applyFailed_, "sms", hasMember(document_, "sms"), [&] {
        return ctx_.live.sms && ctx_.live.sms(objectMemberOrEmpty(document_, "sms"));
    });
    applyLiveAfterRestore(applyFailed_, "outboundHttp", hasMember(document_, "outboundHttp"),
                          [&] { return api::applyOutboundHttpSettings(memberOrNull(document_, "outboundHttp")); });
    // The save took up the restored section already, but the keys it names were written since.
    applyLiveAfterRestore(applyFailed_, "maps", hasMember(document_, "maps"), [&] {
        api::takeUpMapSettings(readBack, true);
        return true;
    });
    applyLiveAfterRestore(applyFailed_, "notifications", hasMember(document_, "notification"), [&] {
        return hasProjects && ctx_.live.notifications && ctx_.live.notifications(readBack);
    });
    applyLiveAfterRestore(applyFailed_, "cameras", hasMember(document_, "cameras") || hasMember(document_, "cameraRelay"),
                          [&] { return ctx_.live.cameras && ctx_.live.cameras(document_); });
    applyLiveAfterRestore(applyFailed_, "tagPolicy", true, [&] {
        if (!hasProjects) return false;
        if (config_.tagPolicyHook) config_.tagPolicyHook(readBack);
        return true;
    });
    applyLiveAfterRestore(applyFailed_, "projects", true, [&] {
        if (!hasProjects) return false;
        if (ctx_.live.projects) ctx_.live.projects(readBack);
        return true;
    });
    // Saved: a notice that fails is logged, the restore stands.
    if (ctx_.live.projectsRestored && hasMember(document_, "projects")) {
        try {
            ctx_.live.projectsRestored(revised_, caller_.claims.username);
        } catch (const std::exception& e) {
            spdlog::warn("[ConfigController] Projects restored; telling the designers failed: {}",
                         platform::sanitizedForLog(e.what()));
        }
    }
    // Done even when the backup has no passwordPolicy; the default length is then set, as the
    // saved document implies.
    applyLiveAfterRestore(applyFailed_, "passwordPolicy", true, [&] {
        if (config_.authManager)
            config_.authManager->setMinPasswordLength(static_cast<unsigned>(minPasswordLengthOf(document_)));
        return true;
    });
    // Called for a backup without "sso" as well, with an empty object, so that the hook also hears
    // of a removed section.
    if (config_.ssoHotReloadHook) {
        try {
            config_.ssoHotReloadHook(objectMemberOrEmpty(document_, "sso"));
        } catch (const std::exception&) {
            spdlog::error("[ConfigController] SSO hot-reload hook threw after a restore.");
            applyFailed_.push_back("sso");
        }
    }
}

void RestoreRun::collectReentry() {
    // SMTP and SMS are checked ahead of the loop because they are looked at even without a store,
    // while the loop over the referenced names needs one.
    auto* store = config_.secretStore;
    try {
        if (secretNeedsReentry(objectMemberOrEmpty(document_, "smtp").value("password", json()), store))
            reentry_.push_back("smtp.password");
        if (secretNeedsReentry(objectMemberOrEmpty(document_, "sms").value("authToken", json()), store))
            reentry_.push_back("sms.authToken");
    } catch (const std::exception&) {
        spdlog::warn("[ConfigController] Restore could not check the SMTP/SMS credential references.");
    }
    if (!store) return;
    std::set<std::string> names;
    configapi::collectSecretReferenceNames(document_, names);
    for (const auto& name : names) {
        // Fetched just to see whether there is a value, and wiped again.
        auto held = store->get(name);
        if (!held || held->empty()) reentry_.push_back("secret '" + name + "'");
        if (held) wipeText(*held);
    }
}

// Runs last and cannot fail the restore. A missing hook, a missing capability, an exception and a
// text returned by importSettings all become the reason; an empty reason means success. A backup
// without the section leaves ondira_ null, and the reply then says nothing about it.
void RestoreRun::restoreAssistantSettings(json& reply) {
    if (ondira_.is_null()) return;
    const auto hooks = assistantSettingsHooks();
    std::string reason;
    if (!hooks.importSettings) {
        reason = "This Kestor has no Ondira to restore the settings into.";
    } else if (!has(api::Capability::AiAdmin)) {
        reason = "Restoring Ondira settings needs the AiAdmin capability.";
    } else {
        try {
            reason = hooks.importSettings(ondira_);
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    reply["ondira"] = reason.empty() ? std::string("restored") : "not restored: " + reason;
    audit("ondira-settings", reason.empty() ? "success" : "skipped");
}

}  // namespace

// The passphrase is taken by value, so run wipes a copy that belongs to this call. The body is the
// caller's own string and is wiped in place, so it cannot be used afterwards.
ConfigReply restoreBackup(const BackupContext& ctx, const configapi::ConfigCaller& caller, std::string& body,
                          std::string passphrase, bool bodyOnDisk) {
    RestoreRun run(ctx, caller);
    return run.run(body, passphrase, bodyOnDisk);
}

}  // namespace ostrel::backup
