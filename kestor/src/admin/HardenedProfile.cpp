/*
 * Works out which settings must change for a configuration to meet the hardened security profile,
 * and returns the changed copy with a list of what was done and what was not. planHardenedProfile
 * first has precondition check the shape of the document, then walks the rows of
 * evaluateSecurityProfile and edits the copy for the rows not met. Judgements and old values are
 * read from the untouched input, so an edit for one row cannot affect another. Nothing is stored
 * here; applying the plan is left to the caller.
 */
#include "admin/HardenedProfile.h"

#include "admin/SecuritySettings.h"
#include "configapi/SignInPolicies.h"
#include "opcua_server/OpcUaServerConfig.h"

namespace ostrel::admin {

namespace {

using nlohmann::json;

// Returns a reference into the parent, creating the member if needed. A value of another type is
// replaced by an empty object and lost. The parent must be an object or null, or the index
// operator throws.
json& objectIn(json& parent, const char* key) {
    json& member = parent[key];
    if (!member.is_object()) member = json::object();
    return member;
}

// Returns the first problem found, or nothing. A missing section is fine, but one that is present
// as null is refused. Because of this check, objectIn cannot overwrite a value in the sections
// listed here.
std::optional<std::string> precondition(const json& copy) {
    if (!copy.is_object()) return std::string("the configuration is not a JSON object");
    for (const char* key : {"kestor", "passwordPolicy", "lockoutPolicy", "backupPolicy", "opcuaServer", "historian",
                            "audit", "reportDelivery", "mfaPolicy"}) {
        if (auto it = copy.find(key); it != copy.end() && !it->is_object()) return std::string(key) + " must be an object";
    }
    if (auto it = copy.find("projects"); it != copy.end() && !it->is_array()) return std::string("projects must be an array");
    // The loop above has already ruled out a historian that is not an object, so its members can
    // be looked up.
    if (auto h = copy.find("historian"); h != copy.end()) {
        if (auto c = h->find("connections"); c != h->end() && !c->is_array())
            return std::string("historian.connections must be an array");
    }
    return std::nullopt;
}

// Closes the gateway-wide switches and then those of each project, since projects carry their own.
// A sharedPageSettings that is not an object is replaced, as precondition does not look inside
// projects.
void hardenAnonymousAccess(json& copy) {
    copy["defaultTagAccess"] = "restricted";
    json& kestor = objectIn(copy, "kestor");
    kestor["anonymousRuntime"] = false;
    kestor["allowAnonymousAlarmAck"] = false;
    kestor["allowAnonymousScriptRun"] = false;
    auto projects = copy.find("projects");
    if (projects == copy.end() || !projects->is_array()) return;
    for (auto& p : *projects) {
        if (!p.is_object()) continue;
        // Changed only where present; a project without the member does not gain one.
        if (p.contains("anonymousRuntime")) p["anonymousRuntime"] = false;
        p["requireAuth"] = true;
        json& shared = objectIn(p, "sharedPageSettings");
        shared["allowAnonymousScriptRun"] = false;
        shared["allowAnonymousAlarmAck"] = false;
    }
}

}  // namespace

// Look at error before using the document: when a hardened lockout policy fails validation, the
// copy already holds the edits of earlier rows.
HardenedChangeSet planHardenedProfile(const json& document, const SecurityRuntimeStatus& status) {
    HardenedChangeSet set;
    set.document = document;
    json& copy = set.document;
    if (auto problem = precondition(copy)) {
        set.error = std::move(problem);
        return set;
    }
    const auto evaluation = evaluateSecurityProfile(document, status);
    // A document without this section gets an empty one, even if no row then changes anything.
    if (!copy.contains("kestor")) copy["kestor"] = json::object();
    // Id and text are added together, so the same index in applied and changes refers to the same
    // row.
    const auto record = [&](const std::string& id, std::string text) {
        set.applied.push_back(id);
        set.changes.push_back(std::move(text));
    };
    const auto skip = [&](const std::string& id, std::string reason) { set.skipped.emplace_back(id, std::move(reason)); };

    for (const auto& row : evaluation.items) {
        if (row.meets) continue;
        if (row.id == "httpsOnly") {
            // A blocked row keeps its setting, and the reason goes to the caller through skipped.
            if (!row.blocked.empty()) {
                skip(row.id, row.blocked);
                continue;
            }
            copy["kestor"]["httpsOnly"] = true;
            record(row.id, "httpsOnly off -> on");
        } else if (row.id == "noAnonymous") {
            hardenAnonymousAccess(copy);
            record(row.id, "anonymous access: " + row.current + " -> none");
        } else if (row.id == "passwordLength") {
            // Sets one member and leaves the rest of the password policy as it was.
            objectIn(copy, "passwordPolicy")["minLength"] = 12;
            record(row.id, "minLength " + row.current + " -> 12");
        } else if (row.id == "lockout") {
            // Validated before it is written. A problem here ends the whole plan, not just this
            // row.
            const auto hardened = hardenedLockoutPolicy(configapi::parseLockoutPolicy(document));
            if (auto problem = security::validateLockoutPolicy(hardened)) {
                set.error = "lockoutPolicy: " + *problem;
                return set;
            }
            copy["lockoutPolicy"] = configapi::lockoutPolicyToJson(hardened);
            record(row.id, "lockout " + row.current + " -> " + row.hardened);
        } else if (row.id == "opcuaServer") {
            if (!row.blocked.empty()) {
                skip(row.id, row.blocked);
                continue;
            }
            // Rebuilds the section from the parsed settings with two of them changed, so the other
            // parsed settings carry over.
            auto settings = opcua_server::parseOpcUaServerConfig(objectMember(document, "opcuaServer")).config;
            settings.securityMode = opcua_server::OpcUaServerSecurityMode::SignAndEncrypt;
            settings.allowAnonymous = false;
            copy["opcuaServer"] = opcua_server::opcUaServerConfigToJson(settings);
            record(row.id, "opcuaServer " + row.current + " -> SignAndEncrypt, no anonymous");
        } else if (row.id == "historianTls") {
            if (!row.applicable) continue;
            // The survey supplies the names for the texts, while the loop below makes the edits in
            // the copy.
            const auto survey = surveyHistorianTls(document);
            if (auto h = copy.find("historian"); h != copy.end()) {
                if (auto c = h->find("connections"); c != h->end() && c->is_array()) {
                    for (auto& connection : *c) {
                        if (!isSqlHistorianConnection(connection) || historianTlsMode(connection) == "verify-full" ||
                            !canRequireVerifyFull(connection))
                            continue;
                        connection["tls"] = "verify-full";
                        const auto name = connection.find("name");
                        // A connection without a name adds an empty string, so the list has one
                        // entry per changed connection.
                        set.historianConnections.push_back(name == connection.end() ? std::string()
                                                                                    : name->get<std::string>());
                    }
                }
            }
            // The row can be both applied and skipped: with two connections upgradable and one
            // blocked, it is recorded for the two and skipped for the one.
            if (!survey.upgradable.empty())
                record(row.id, "historian tls -> verify-full on " + joinTexts(survey.upgradable, ", "));
            if (!survey.blocked.empty()) skip(row.id, kBlockedTlsPrefix + joinTexts(survey.blocked, ", ") + ".");
        } else if (row.id == "backupSecrets") {
            copy["backupPolicy"] = json{{"secrets", "encrypt"}};
            record(row.id, "backup secrets " + row.current + " -> encrypt");
        } else if (row.id == "auditChain") {
            json& audit = objectIn(copy, "audit");
            // With the setting already on, the row can fail only because of the chain itself, and
            // no edit to the configuration would change that.
            if (auditVerifyChainAtBoot(document)) {
                skip(row.id, "The audit chain failed verification; there is no setting that repairs it.");
                continue;
            }
            audit["verifyChainAtBoot"] = true;
            record(row.id, "verifyChainAtBoot off -> on");
        } else if (row.id == "reportLimits") {
            const auto limits = parseReportDeliveryLimits(document);
            // Limits already within range are kept so that stricter ones are not loosened: 4
            // recipients and 500 deliveries become 4 and 60, and a value of 0 becomes the cap.
            const auto r = limits.maxRecipientsPerReport, d = limits.maxDeliveriesPerHour;
            copy["reportDelivery"] = json{{"maxRecipientsPerReport", (r >= 1 && r <= 10) ? r : 10},
                                          {"maxDeliveriesPerHour", (d >= 1 && d <= 60) ? d : 60}};
            record(row.id, "report limits " + row.current + " -> " + row.hardened);
        } else if (row.id == "aiSeparateApprover") {
            // Kept in the assistant's own settings, which the apply writes.
            record(row.id, "Ondira separate approver off -> on");
        }
    }
    return set;
}

}  // namespace ostrel::admin
