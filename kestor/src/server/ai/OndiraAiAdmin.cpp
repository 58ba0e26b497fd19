// The administrator's settings and providers routes. A change is one step:
// snapshot, edit and save under the settings store's change mutex, so two
// overlapping changes never lose one.
#include <mutex>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "platform/LogText.h"
#include "server/RequestLanes.h"
#include "server/ai/AiReplies.h"
#include "server/ai/OndiraAiController.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

using Callback = OndiraAiController::Callback;

// A change waits for the settings file's sync and for its audit row's commit (up to a
// minute on a stalled audit trail): on the lane of such waits, off the event loop.
void offLoop(const drogon::HttpRequestPtr& req, Callback&& callback, std::function<void(const Callback&)> work) {
    // The service can be null here, as no request check has run yet; the work itself makes those
    // checks first.
    ai::AiService* service = ondiraService();
    inTurn(ProjectLane::Audited, service ? service->authManager() : nullptr, req, std::move(callback),
           [work = std::move(work)](const LaneCallback& answer) { work(answer); });
}

// Dropped: the key stayed unchanged in the request, but the provider's address
// did not, so the stored key is erased rather than sent somewhere new.
enum class ApiKeyAction { Keep = 0, Clear = 1, Set = 2, Dropped = 3 };

// key is filled only when the action is Set. A default-constructed change means "leave the stored
// key alone".
struct ApiKeyChange {
    ApiKeyAction action = ApiKeyAction::Keep;
    std::string key;
};

// Lets the audit row and the log say what happened to a key without containing any of it.
const char* auditWord(ApiKeyAction a) {
    return a == ApiKeyAction::Set       ? "set"
           : a == ApiKeyAction::Clear   ? "cleared"
           : a == ApiKeyAction::Dropped ? "dropped"
                                        : "unchanged";
}

// Tells three outcomes apart: nullopt with error filled for an unusable value, a Keep change when
// the member is absent, null or the mask, and otherwise Clear or Set. It only reads the body and
// touches no store. Dropped is not produced here, since it depends on the old address, which
// updateProviderNow() knows.
std::optional<ApiKeyChange> readApiKeyChange(const json& body, std::string& error) {
    ApiKeyChange change;
    const auto it = body.find("apiKey");
    if (it == body.end() || it->is_null()) return change;
    if (!it->is_string()) {
        error = "'apiKey' must be a string.";
        return std::nullopt;
    }
    const std::string key = it->get<std::string>();
    // Three bullets are a mask, not a key, so a form that sends the mask back leaves the stored
    // key alone. The test must come before the Set case, because the mask would pass the length
    // and character checks below.
    if (key == "\u2022\u2022\u2022") return change;
    if (key.empty()) {
        change.action = ApiKeyAction::Clear;
        return change;
    }
    // The limit counts bytes: 4096 are accepted and 4097 refused.
    if (key.size() > 4096 || ai::hasControlChars(key)) {
        error = "The API key contains characters a key cannot have.";
        return std::nullopt;
    }
    change.action = ApiKeyAction::Set;
    change.key = key;
    return change;
}

// Providers are left out because they have their own routes. putSettingsNow() therefore has to put
// them back before it parses and saves.
json settingsToApiJson(const ai::AiSettings& settings) {
    json j = ai::settingsToJson(settings);
    j.erase("providers");
    return j;
}

// Tells only whether a key is stored, not the key itself. It asks the store at the time of the
// call, so it has to be called after a key change for hasKey to be right.
json providerReply(ai::AiService& service, const ai::ProviderConfig& p, const std::string& defaultId) {
    json j = ai::providerToJson(p, service.providers().hasKey(p.id), p.id == defaultId);
    j["restartRequired"] = false;
    return j;
}

// Only https carries a cloud provider's key.
std::optional<std::string> providerProblem(const ai::AiSettings& settings, const ai::ProviderConfig& p) {
    // The settings passed in must already contain the new or edited provider, as the first check
    // covers the document as a whole. The first problem found is returned, and nullopt means there
    // is none.
    if (auto problem = ai::validateAiSettings(settings)) return problem;
    return ai::cleartextKeyProblem(p);
}

}  // namespace

void OndiraAiController::getSettings(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    json j = settingsToApiJson(ondiraService()->settings().snapshot());
    j["restartRequired"] = false;
    callback(aiJsonReply(200, j));
}

namespace {

void putSettingsNow(const drogon::HttpRequestPtr& req, const Callback& callback) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims, &body)) return;
    ai::AiService& service = *ondiraService();
    // A unique_lock, so that it can be released before the slow steps at the end; the early
    // returns release it by destruction. The snapshot must be taken after this line, or another
    // change could be saved in between and then overwritten.
    std::unique_lock change(service.settings().changeMutex());
    const ai::AiSettings before = service.settings().snapshot();
    json doc = settingsToApiJson(before);
    // The parser gets a full settings document, and the result replaces what is stored. Without
    // this line, saving any setting would lose the provider list.
    doc["providers"] = ai::settingsToJson(before)["providers"];
    static const std::set<std::string> kAllowed = {
        "features",         "perPrincipal",       "principalOverrides",      "transcriptRetentionDays",
        "maxToolSteps",     "maxToolResultBytes", "chatDeadlineSec",         "defaultProviderId",
        "sessionRequestsPerMinute", "sessionTokenCap", "agentMaxRunsPerMinute", "scriptBudget",
        "scriptAskProviderId", "proposeTagWrites", "proposalTtlMinutes",     "requireESignatureToApprove",
        "requireSeparateApprover"};
    std::string summary;
    for (const auto& [key, value] : body.items()) {
        // The replies of this API add restartRequired, so it is skipped to let a client send back
        // what it has read.
        if (key == "restartRequired") continue;
        if (!kAllowed.contains(key))
            return callback(aiErrorBody(400, "BAD_REQUEST",
                                        "Unknown or read-only setting '" + key + "'. Providers have their own routes."));
        // These three are merged member by member: sending one member of "features" changes that
        // one and leaves the others. A member that the current settings do not have is refused, so
        // a misspelt name does not pass unnoticed.
        if (key == "features" || key == "perPrincipal" || key == "scriptBudget") {
            if (!value.is_object()) return callback(aiErrorBody(400, "BAD_REQUEST", "'" + key + "' must be an object."));
            for (const auto& [member, memberValue] : value.items()) {
                if (!doc[key].contains(member))
                    return callback(aiErrorBody(400, "BAD_REQUEST", "Unknown field '" + key + "." + member + "'."));
                doc[key][member] = memberValue;
                // The replace handler puts a substitute character in place of invalid UTF-8, where
                // the default dump() would throw while merely building the audit text.
                summary += " " + key + "." + member + "=" + memberValue.dump(-1, ' ', false, json::error_handler_t::replace);
            }
        } else {
            // Everything else is replaced whole, so an object sent here must be complete. The
            // audit text shows such an object only as a short mark, to keep the row small.
            doc[key] = value;
            summary += " " + key + "=" +
                       (value.is_object() ? std::string("{\u2026}") : value.dump(-1, ' ', false, json::error_handler_t::replace));
        }
    }
    // The loop copied values without checking their types or ranges; that happens here, on the
    // merged document and before anything is stored.
    auto parsed = ai::parseAiSettings(doc);
    if (!parsed.settings) return callback(aiErrorBody(400, "BAD_REQUEST", parsed.error));
    std::string error;
    if (!service.settings().save(*parsed.settings, &error)) return callback(aiErrorBody(409, "SAVE_FAILED", error));
    // Released before the retention run and the audit row, which may wait long. Holding the mutex
    // through them would block every other change of settings or providers.
    change.unlock();
    // Runs only when the number of days really differs, so saving other settings does not start a
    // retention pass.
    if (parsed.settings->transcriptRetentionDays != before.transcriptRetentionDays) service.runRetention();
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    // Each entry was added with a leading space, which substr(1) removes: " maxToolSteps=8"
    // becomes "maxToolSteps=8". An empty body, or one with only restartRequired, is still saved
    // and audited, as "no change".
    auditAi(&service, claims.username, claims.role, "AI_SETTINGS_UPDATE",
            summary.empty() ? std::string("no change") : summary.substr(1), "success", address);
    spdlog::info("[AiService] Ondira settings updated by '{}' (live, no restart).", platform::sanitizedForLog(claims.username));
    json reply = settingsToApiJson(*parsed.settings);
    reply["restartRequired"] = false;
    callback(aiJsonReply(200, reply));
}

}  // namespace

void OndiraAiController::listProviders(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    // The list and the default id come from one snapshot, so a change made meanwhile cannot give a
    // list that disagrees with its default.
    const auto settings = service.settings().snapshot();
    json list = json::array();
    for (const auto& p : settings.providers)
        list.push_back(ai::providerToJson(p, service.providers().hasKey(p.id), p.id == settings.defaultProviderId));
    callback(aiJsonReply(200, json{{"providers", list}, {"defaultProviderId", settings.defaultProviderId}}));
}

namespace {

void createProviderNow(const drogon::HttpRequestPtr& req, const Callback& callback) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims, &body)) return;
    ai::AiService& service = *ondiraService();
    std::string error;
    // The provider and its key are read from the body alone, so bad input is refused without
    // taking the mutex.
    const auto provider = ai::parseProviderConfig(body, &error);
    if (!provider) return callback(aiErrorBody(400, "BAD_REQUEST", error));
    const auto key = readApiKeyChange(body, error);
    if (!key) return callback(aiErrorBody(400, "BAD_REQUEST", error));
    // Held from the duplicate check to the save, so two requests creating the same id cannot both
    // find it free.
    std::unique_lock change(service.settings().changeMutex());
    ai::AiSettings settings = service.settings().snapshot();
    if (settings.findProvider(provider->id))
        return callback(aiErrorBody(409, "ALREADY_EXISTS", "A provider with the id '" + provider->id + "' already exists."));
    settings.providers.push_back(*provider);
    // The first provider added becomes the default; later ones leave an existing default alone.
    if (settings.defaultProviderId.empty()) settings.defaultProviderId = provider->id;
    if (auto problem = providerProblem(settings, *provider)) return callback(aiErrorBody(400, "BAD_REQUEST", *problem));
    // Only a new key needs the secrets store, so a provider without a key can still be added while
    // the store is unavailable.
    if (key->action == ApiKeyAction::Set && !service.providers().secretStore())
        return callback(aiErrorBody(503, "SECRETS_UNAVAILABLE",
                                    "The gateway's secrets store is not available, so a key cannot be saved."));
    // The key is stored before the settings, so a provider does not appear in them while its key
    // failed to store. The price is the take-back step below when the settings cannot be saved.
    try {
        // A key left behind under this id belongs to no address this request named.
        if (key->action == ApiKeyAction::Set) service.providers().storeKey(provider->id, key->key);
        else if (service.providers().hasKey(provider->id)) service.providers().eraseKey(provider->id);
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not store the key of provider '{}': {}", provider->id,
                      platform::sanitizedForLog(e.what()));
        return callback(aiErrorBody(409, "SAVE_FAILED", "The provider's key could not be saved."));
    }
    if (!service.settings().save(settings, &error)) {
        // Takes back the key stored a moment ago, since no provider was saved to own it. A failure
        // here is only logged, so the client still gets the save error; a key left behind is
        // erased or overwritten by the next create under this id.
        try {
            if (key->action == ApiKeyAction::Set) service.providers().eraseKey(provider->id);
        } catch (const std::exception& e) {
            spdlog::error("[AiService] Could not take back the key of provider '{}': {}", provider->id,
                          platform::sanitizedForLog(e.what()));
        }
        return callback(aiErrorBody(409, "SAVE_FAILED", error));
    }
    change.unlock();
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    // Only the host of the address is recorded, along with whether a key came with the request.
    auditAi(&service, claims.username, claims.role, "AI_PROVIDER_CREATE",
            "id=" + provider->id + " locality=" + ai::localityName(provider->locality) +
                " host=" + ai::hostOfUrl(provider->baseUrl) +
                " keyStored=" + (key->action == ApiKeyAction::Set ? "true" : "false"),
            "success", address);
    spdlog::info("[AiService] Provider '{}' ({}) added by '{}'.", provider->id, ai::localityName(provider->locality),
                 platform::sanitizedForLog(claims.username));
    callback(aiJsonReply(201, providerReply(service, *provider, settings.defaultProviderId)));
}

void updateProviderNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& id) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims, &body)) return;
    ai::AiService& service = *ondiraService();
    std::unique_lock change(service.settings().changeMutex());
    ai::AiSettings settings = service.settings().snapshot();
    auto it = std::find_if(settings.providers.begin(), settings.providers.end(),
                           [&](const ai::ProviderConfig& p) { return p.id == id; });
    if (it == settings.providers.end()) return callback(aiErrorBody(404, "NOT_FOUND", "No provider with that id."));
    // Starts from the stored provider, so fields missing from the body keep their values. The
    // edits go to this document first and reach the settings only once the whole result has
    // parsed.
    json doc = it->toJson();
    for (const auto& [key, value] : body.items()) {
        // The same id is accepted so that a client can send the full object back. Another id would
        // cut the provider off from its stored key and from a default that names it.
        if (key == "id") {
            if (!value.is_string() || value.get<std::string>() != id)
                return callback(aiErrorBody(400, "BAD_REQUEST", "A provider's id cannot be changed."));
        } else if (key == "budget" && value.is_object()) {
            // An object budget is merged, so one limit can be changed without repeating the
            // others. A budget of another type falls to the branch below and is left for the
            // parser to judge.
            for (const auto& [member, memberValue] : value.items()) doc["budget"][member] = memberValue;
        } else {
            doc[key] = value;
        }
    }
    // hasKey and isDefault are worked out for a reply, as providerReply() shows, and are not part
    // of a provider's configuration. They are removed so that what a client sends for them has no
    // effect.
    doc.erase("hasKey");
    doc.erase("isDefault");
    doc.erase("chatOnly");
    std::string error;
    const auto updated = ai::parseProviderConfig(doc, &error);
    if (!updated) return callback(aiErrorBody(400, "BAD_REQUEST", error));
    auto key = readApiKeyChange(body, error);
    if (!key) return callback(aiErrorBody(400, "BAD_REQUEST", error));
    // Compares the old endpoints with the new ones, so it must stay ahead of the assignment to *it
    // below; after that both sides are equal and the key would follow the provider to its new
    // address. A changed address without an apiKey gives Dropped if a key is stored, while a new
    // apiKey in the same request stays Set.
    if (key->action == ApiKeyAction::Keep && !ai::sameProviderEndpoints(*it, *updated) && service.providers().hasKey(id))
        key->action = ApiKeyAction::Dropped;
    *it = *updated;
    if (auto problem = providerProblem(settings, *updated)) return callback(aiErrorBody(400, "BAD_REQUEST", *problem));
    // An update that leaves the key alone works without a secrets store; setting, clearing or
    // dropping one does not.
    if (key->action != ApiKeyAction::Keep && !service.providers().secretStore())
        return callback(aiErrorBody(503, "SECRETS_UNAVAILABLE",
                                    "The gateway's secrets store is not available, so a key cannot be changed."));
    std::optional<std::string> oldKey;
    try {
        // Read before the change so that the old key can be put back if the settings cannot be
        // saved.
        oldKey = service.providers().readKey(id);
        if (key->action == ApiKeyAction::Set) service.providers().storeKey(id, key->key);
        else if (key->action != ApiKeyAction::Keep) service.providers().eraseKey(id);
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not change the key of provider '{}': {}", id,
                      platform::sanitizedForLog(e.what()));
        return callback(aiErrorBody(409, "SAVE_FAILED", "The provider's key could not be saved."));
    }
    if (!service.settings().save(settings, &error)) {
        // Brings the key back in line with the settings still stored. If there was a key before,
        // it is stored again; if not, the one just added is erased.
        if (key->action != ApiKeyAction::Keep) {
            try {
                if (oldKey) service.providers().storeKey(id, *oldKey);
                else service.providers().eraseKey(id);
            } catch (const std::exception& e) {
                spdlog::error("[AiService] Could not put back the key of provider '{}': {}", id,
                              platform::sanitizedForLog(e.what()));
            }
        }
        return callback(aiErrorBody(409, "SAVE_FAILED", error));
    }
    change.unlock();
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    auditAi(&service, claims.username, claims.role, "AI_PROVIDER_UPDATE",
            "id=" + id + " locality=" + ai::localityName(updated->locality) + " key=" + auditWord(key->action), "success",
            address);
    spdlog::info("[AiService] Provider '{}' updated by '{}' (key {}).", id, platform::sanitizedForLog(claims.username),
                 auditWord(key->action));
    callback(aiJsonReply(200, providerReply(service, *updated, settings.defaultProviderId)));
}

void deleteProviderNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& id) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    std::unique_lock change(service.settings().changeMutex());
    ai::AiSettings settings = service.settings().snapshot();
    const auto it = std::find_if(settings.providers.begin(), settings.providers.end(),
                                 [&](const ai::ProviderConfig& p) { return p.id == id; });
    if (it == settings.providers.end()) return callback(aiErrorBody(404, "NOT_FOUND", "No provider with that id."));
    settings.providers.erase(it);
    // The default moves to the first enabled provider in list order. With a (disabled), b and c
    // left, b takes over; if none is enabled the default stays empty.
    if (settings.defaultProviderId == id) {
        settings.defaultProviderId.clear();
        for (const auto& p : settings.providers)
            if (p.enabled) {
                settings.defaultProviderId = p.id;
                break;
            }
    }
    std::string error;
    // The settings are saved before the key is erased, the reverse of the order used when
    // creating. If the save fails, the provider is still there with its key intact.
    if (!service.settings().save(settings, &error)) return callback(aiErrorBody(409, "SAVE_FAILED", error));
    change.unlock();
    // By now the provider is gone from the settings, so a failed erase is only logged and the
    // delete still succeeds. createProviderNow() deals with such a leftover key if the id is used
    // again.
    try {
        service.providers().eraseKey(id);
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not erase the key of provider '{}': {}", id,
                      platform::sanitizedForLog(e.what()));
    }
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    auditAi(&service, claims.username, claims.role, "AI_PROVIDER_DELETE", "id=" + id, "success", address);
    spdlog::info("[AiService] Provider '{}' removed by '{}'.", id, platform::sanitizedForLog(claims.username));
    callback(aiJsonReply(200, json{{"deleted", id}, {"defaultProviderId", settings.defaultProviderId}, {"restartRequired", false}}));
}

}  // namespace

void OndiraAiController::putSettings(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Validation and the permission check run on the lane, inside putSettingsNow(), so a refused
    // request is also answered from there.
    offLoop(req, std::move(callback), [req](const Callback& answer) { putSettingsNow(req, answer); });
}

void OndiraAiController::createProvider(const drogon::HttpRequestPtr& req, Callback&& callback) {
    offLoop(req, std::move(callback), [req](const Callback& answer) { createProviderNow(req, answer); });
}

void OndiraAiController::updateProvider(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    // The id is copied into the lambda because the reference may no longer be valid when the lane
    // runs the work.
    offLoop(req, std::move(callback), [req, id](const Callback& answer) { updateProviderNow(req, answer, id); });
}

void OndiraAiController::deleteProvider(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    offLoop(req, std::move(callback), [req, id](const Callback& answer) { deleteProviderNow(req, answer, id); });
}

void OndiraAiController::testProvider(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    // Unlike the changes above, the checks run here, before queueing, because the principal handed
    // to the lane is built from the claims they fill in.
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    if (!service.settings().snapshot().findProvider(id))
        return callback(aiErrorBody(404, "NOT_FOUND", "No provider with that id."));
    // A failed test is still a 200, since the request itself worked; clients have to read "ok" and
    // errorCode. The lambda captures nothing, so it can be copied into the completion callback and
    // also used for the refusal.
    const auto reply = [](const ai::ProviderTestResult& r) {
        return aiJsonReply(200, json{{"ok", r.ok},
                                     {"errorCode", r.errorCode},
                                     {"message", r.message},
                                     {"httpStatus", r.httpStatus},
                                     {"latencyMs", r.latencyMs},
                                     {"model", r.model},
                                     {"toolCalling", r.toolCalling},
                                     {"toolDetail", r.toolDetail}});
    };
    // A refused test is answered once its audit row is stored.
    offLoop(req, std::move(callback), [&service, principal = restPrincipal(claims, req, "rest"), id,
                                       reply](const Callback& callback) {
        // A returned result means the test was refused and is answered at once; otherwise the
        // completion callback answers later. Only one of the two may fire, or the client's
        // callback would be called twice. The service is held by reference and must outlive the
        // queued work.
        auto refused =
            service.testProviderAsync(principal, id, [callback, reply](ai::ProviderTestResult r) { callback(reply(r)); });
        if (refused) callback(reply(*refused));
    });
}

}  // namespace ostrel::api
