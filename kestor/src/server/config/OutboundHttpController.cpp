/*
 * Serves the outboundHttp section of the configuration document: a GET returns it masked, a PUT
 * replaces it. Secret values go to the secret store, while the document keeps references built
 * from the secret names. wire and the setters fill file-wide pointers and a path, which the
 * handlers load again for each request. A PUT first checks the body and takes the secret values
 * out of it, then, under the configuration write mutex, matches them against the old section,
 * stores them, saves the document and applies the result to the live sender. Both replies go
 * through maskedView.
 */
#include "server/config/OutboundHttpController.h"

#include <atomic>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SecretReferences.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "outbound/OutboundHttpSettings.h"
#include "outbound/SecretPlaceholder.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/tags/TagReplies.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// Borrowed pointers, null until wired. They are atomic because handlers load them on lane threads
// while wire or a setter may replace them; the path is a string, so it needs the mutex instead.
std::atomic<const ITokenVerifier*> g_outboundHttpAuth{nullptr};
std::atomic<security::AuditLogger*> g_outboundHttpAudit{nullptr};
std::atomic<security::ISecretStore*> g_store{nullptr};
std::mutex g_pathMutex;
std::string g_outboundHttpConfigPath;

// Stands in for a stored value in replies. putConfig compares submitted values with the same
// constant, so a page that sends the mask back unchanged keeps its secret.
constexpr std::string_view kMask = config::credentialMask;
constexpr std::size_t kMaxValueBytes = 16384;

// Returns a copy made under the lock, so no caller holds a reference into a string that wire may
// overwrite.
std::string configPathOutboundHttp() {
    std::lock_guard lock(g_pathMutex);
    return g_outboundHttpConfigPath;
}


// Builds the section as a client may see it: settings come from the parsed policy, and each secret
// shows the mask if the store holds a non-empty value for it, or an empty value if not. A section
// that does not parse still gives a full view, made from a default policy, with the parse error
// under "invalid". With a null store each secret shows as having no value.
json maskedView(const json& section, const security::ISecretStore* store) {
    std::string error;
    auto policy = parseOutboundHttpSettings(section, &error);
    const bool valid = policy.has_value();
    if (!valid) policy = OutboundPolicy{};
    json view = outboundHttpSettingsToJson(*policy);
    json secrets = json::array();
    for (const auto& s : policy->secrets) {
        json hosts = json::array();
        for (const auto& h : s.hosts) hosts.push_back(h.text);
        const auto stored = store ? store->get(s.storeName) : std::nullopt;
        secrets.push_back({{"name", s.name},
                           {"hosts", hosts},
                           {"value", stored && !stored->empty() ? std::string(kMask) : std::string()}});
    }
    view["secrets"] = secrets;
    if (!valid) view["invalid"] = error;
    return view;
}

// One submitted secret, taken out of the body before parsing. An absent name means it was missing
// or not valid; an absent value means the field was missing or null, which putConfig reads as
// "keep", whereas an empty string means "clear".
struct SecretEdit {
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> previousName;
};

}  // namespace

void OutboundHttpController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_outboundHttpAuth.store(services.authManager);
    g_outboundHttpAudit.store(services.auditLogger);
    // A null here leaves the present store in place, so one given earlier through setSecretStore
    // survives wiring.
    if (services.secretStore) g_store.store(services.secretStore);
    std::lock_guard lock(g_pathMutex);
    g_outboundHttpConfigPath = config.configPath;
}

void OutboundHttpController::setSecretStore(security::ISecretStore* store) { g_store.store(store); }
void OutboundHttpController::setOutboundHttp(OutboundHttp* sender) { registerOutboundHttp(sender); }

// Read on the read lane from the readers' shared copy; saves run on the write lane.
void OutboundHttpController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Reads, g_outboundHttpAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        if (auto denied = requireCapability(g_outboundHttpAuth.load(), req, Capability::KestorConfig)) return callback(*denied);
        try {
            json section;
            {
                // The block copies out just this section and then lets go of the shared document
                // before the store is read. The contains test must come first: operator[] on a
                // const json object requires the key to exist.
                const auto shared = config::sharedConfigDocument(configPathOutboundHttp());
                const json& document = *shared;
                section = document.is_object() && document.contains("outboundHttp") ? document["outboundHttp"] : json();
            }
            callback(nlohmannReply(200, json{{"outboundHttp", maskedView(section, g_store.load())}}));
        } catch (const std::exception& e) {
            callback(internalError("[OutboundHttpController] getConfig failed", e.what()));
        }
    });
}

// Checks that need no old state run before the lock, so a malformed body is refused without
// reading the document or holding up other writers. The claims are kept for the audit entry.
void OutboundHttpController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Writes, g_outboundHttpAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        TokenClaims claims;
        if (auto denied = requireCapability(g_outboundHttpAuth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);

        auto request = parseJsonBody(req);
        if (!request) return callback(jsonError(400, "Body must be valid JSON"));
        json body = std::move(*request);
        if (!body.is_object()) return callback(jsonError(400, "Body must be an object"));

        std::vector<SecretEdit> edits;
        if (body.contains("secrets")) {
            json& list = body["secrets"];
            if (!list.is_array()) return callback(jsonError(400, "secrets must be an array"));
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string path = "secrets[" + std::to_string(i) + "]";
                json& element = list[i];
                if (!element.is_object()) return callback(jsonError(400, path + " must be an object"));
                SecretEdit edit;
                if (element.contains("value")) {
                    const json& v = element["value"];
                    if (v.is_string()) {
                        // The limit counts bytes, not characters, and is inclusive: 16384 bytes
                        // pass, 16385 get the 400.
                        if (v.get_ref<const std::string&>().size() > kMaxValueBytes)
                            return callback(jsonError(400, path + ".value is longer than 16 KB"));
                        edit.value = v.get<std::string>();
                    } else if (!v.is_null()) {
                        return callback(jsonError(400, path + ".value must be a string"));
                    }
                    element.erase("value");
                }
                if (element.contains("previousName")) {
                    const json& p = element["previousName"];
                    if (!p.is_null()) {
                        if (!p.is_string() || !isValidSecretName(p.get<std::string>()))
                            return callback(jsonError(400, path + ".previousName is not a secret name"));
                        edit.previousName = p.get<std::string>();
                    }
                    element.erase("previousName");
                }
                if (element.contains("name") && element["name"].is_string() &&
                    isValidSecretName(element["name"].get<std::string>())) {
                    edit.name = element["name"].get<std::string>();
                    // The parser sees a reference derived from the name in place of the submitted
                    // text, so the plain value cannot reach the parsed policy or the saved
                    // section. With a bad name no reference is set, and the element is left for
                    // the parser to judge.
                    element["value"] = config::makeSecretReference(outboundSecretStoreName(*edit.name));
                }
                edits.push_back(std::move(edit));
            }
        }
        std::string error;
        const auto parsed = parseOutboundHttpSettings(body, &error);
        if (!parsed) return callback(jsonError(400, error));

        security::ISecretStore* store = g_store.load();
        // A value counts as new only if it is present, not empty and not the mask; the three other
        // cases mean keep or clear.
        const auto isNewValue = [](const std::optional<std::string>& v) { return v && !v->empty() && *v != kMask; };
        if (!store && std::any_of(edits.begin(), edits.end(), [&](const SecretEdit& e) { return isNewValue(e.value); }))
            return callback(jsonError(503, "the gateway secret store is not available"));

        auto* audit = g_outboundHttpAudit.load();
        const std::string address = clientAddress(req);
        try {
            // Held from load to live apply: another writer using this mutex cannot slip a change
            // in between and lose it, and two saves cannot go live in the opposite order to their
            // writes.
            std::lock_guard lock(core::configWriteMutex());
            const std::string path = configPathOutboundHttp();
            json document = config::loadConfigDocument(path);
            const json oldSection =
                document.is_object() && document.contains("outboundHttp") ? document["outboundHttp"] : json();
            // An old section that does not parse counts as having no secrets, so each submitted
            // one must bring its value. oldParsed is kept so that the removal below is skipped in
            // that case.
            const auto oldParsed = parseOutboundHttpSettings(oldSection, nullptr);
            const OutboundPolicy old = oldParsed.value_or(OutboundPolicy{});

            // What is submitted for each name: a value, "" (clear) or nothing (keep).
            std::map<std::string, std::optional<std::string>> submitted;
            for (const auto& edit : edits) {
                if (!edit.name) continue;
                const std::string& name = *edit.name;
                const OutboundSecret* same = old.findSecret(name);
                // same is the old secret with this name; source is the one whose value would be
                // kept. They differ on a rename: name "b" with previousName "a" gives source = a
                // and, if no "b" existed, same = null. An unknown previousName changes nothing.
                const OutboundSecret* source = same;
                if (edit.previousName && *edit.previousName != name)
                    if (const auto* renamed = old.findSecret(*edit.previousName)) source = renamed;
                if (isNewValue(edit.value)) {
                    submitted[name] = edit.value;
                } else if (edit.value && edit.value->empty()) {
                    // Clearing needs an old secret under the same name; a new or renamed one must
                    // come with a value.
                    if (!source || source != same)
                        return callback(jsonError(400, "enter the value for new secret '" + name + "'"));
                    submitted[name] = std::string();
                } else {
                    const auto stored = source && store ? store->get(source->storeName) : std::nullopt;
                    if (!stored || stored->empty())
                        return callback(jsonError(400, source ? "secret '" + name + "' has no stored value to keep; enter its value"
                                                              : "enter the value for new secret '" + name + "'"));
                    // Under an unchanged name nothing is submitted, which keeps the stored value.
                    // On a rename from "a" to "b" the value read from a is submitted, so that it
                    // is written under b's store name.
                    submitted[name] = source == same ? std::nullopt : stored;
                }
            }

            // Rebuilt from the parsed policy rather than the body, so the document gets what the
            // parser accepted.
            json section = outboundHttpSettingsToJson(*parsed);
            for (auto& element : section["secrets"]) {
                const std::string name = element["name"].get<std::string>();
                const OutboundSecret* before = old.findSecret(name);
                const json current = before ? config::makeSecretReference(before->storeName) : json();
                const auto it = submitted.find(name);
                const std::optional<std::string> value = it == submitted.end() ? std::nullopt : it->second;
                const json result = config::storeSubmittedCredential(current, value, outboundSecretStoreName(name), store);
                // The element always ends up with a reference, even if storing gave back something
                // else.
                element["value"] = config::isSecretReference(result)
                                       ? result
                                       : config::makeSecretReference(outboundSecretStoreName(name));
            }
            document["outboundHttp"] = section;
            config::saveConfigDocument(path, document);

            // Runs after the save, so a save that throws removes no stored value. Only secrets
            // missing from the new policy go, including the old name of a rename, and only if
            // their store name starts with "outbound-"; other store entries are left alone.
            if (store && oldParsed) {
                for (const auto& secret : old.secrets)
                    if (!parsed->findSecret(secret.name) && secret.storeName.starts_with("outbound-"))
                        store->remove(secret.storeName);
            }
            // False means no live sender took the settings; the reply then sets restartRequired.
            const bool applied = applyOutboundHttpSettings(section);
            if (audit)
                audit->log(claims.username, claims.role, "OUTBOUND_HTTP_CONFIG_SAVE", "outboundHttp", "success", address);
            spdlog::info("[OutboundHttp] Settings saved{}: {} allow, {} deny, private ranges {}, {} secret(s).",
                         applied ? " and applied live (no restart)" : " (no live sender wired)", parsed->allow.size(),
                         parsed->deny.size(), parsed->blockPrivate ? "blocked" : "allowed", parsed->secrets.size());
            callback(nlohmannReply(200, json{{"outboundHttp", maskedView(section, store)}, {"restartRequired", !applied}}));
        } catch (const std::exception& e) {
            if (audit) {
                // An audit log that throws must not stop the 500 reply below.
                try {
                    audit->log(claims.username, claims.role, "OUTBOUND_HTTP_CONFIG_SAVE", "outboundHttp", "failure", address);
                } catch (...) {
                }
            }
            callback(internalError("[OutboundHttpController] putConfig failed", e.what()));
        }
    });
}

}  // namespace ostrel::api
