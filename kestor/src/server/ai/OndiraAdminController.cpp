// MCP settings, API keys and the tool list. A new key never carries more
// authority than its creator's role.
#include "server/ai/OndiraAdminController.h"

#include <algorithm>
#include <atomic>
#include <variant>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/ProviderConfig.h"
#include "ai/mcp/McpKeyStore.h"
#include "ai/tools/ToolRegistry.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"
#include "security/Capability.h"
#include "server/ClientConnection.h"
#include "server/RequestLanes.h"
#include "server/ai/AiReplies.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

using Callback = OndiraAdminController::Callback;

// Atomic because wire() writes it while getSettings() may read it from a request thread. It stays
// false until wire() has run.
std::atomic<bool> g_adminCleartextAccepted{false};

const char* kWriteSuspendedReason =
    "The gateway's tag access is open. Write features need defaultTagAccess set to \"restricted\" (ADR-160 N8).";

// A key's own write permission and the gateway's tag access are judged separately. A write key on
// an open gateway keeps allowWrites but reports "suspended", and reads "active" once access is
// restricted, with no edit to the key. A key without allowWrites is "none" either way.
json writeStatus(const ai::McpApiKey& key, bool restricted) {
    if (!key.allowWrites) return {{"state", "none"}};
    if (!restricted) return {{"state", "suspended"}, {"reason", kWriteSuspendedReason}};
    return {{"state", "active"}};
}

const security::AuthManager* authOf(ai::AiService* service) {
    // Gives null when the auth manager is absent or of another concrete type, so callers must test
    // the result. The service is dereferenced here and must not be null.
    return dynamic_cast<const security::AuthManager*>(service->authManager());
}

// An absent auth manager or a role without known capabilities yields the empty set. For a caller
// that means no authority, but for a key's role the empty set would pass any subset test, which is
// why createKeyNow() checks roleExists() first.
security::CapabilitySet capabilitiesOf(const security::AuthManager* auth, const std::string& role) {
    if (!auth) return {};
    return auth->roleCapabilities(role).value_or(security::CapabilitySet{});
}

// A change waits for the key file's sync and for its audit row's commit (up to a minute on a
// stalled audit trail): on the lane of such waits, off the event loop.
void offLoop(const drogon::HttpRequestPtr& req, Callback&& callback, std::function<void(const Callback&)> work) {
    // This runs before ondiraRequestChecks(), so the service may still be null and is tested. The
    // handlers themselves use it untested only after those checks have passed.
    ai::AiService* service = ondiraService();
    inTurn(ProjectLane::Audited, service ? service->authManager() : nullptr, req, std::move(callback),
           [work = std::move(work)](const LaneCallback& answer) { work(answer); });
}

}  // namespace

void OndiraAdminController::getSettings(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    // On false the handler simply returns, because the checks were given the callback and the
    // refusal is theirs to send. Answering here as well would reply twice.
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService* service = ondiraService();
    const ai::McpSettings settings = service->mcpKeys().settings();
    // Read once so that tagAccess, writeKeysAllowed and the optional reason agree within one
    // reply, even if the gateway's setting changes meanwhile.
    const bool restricted = service->tagAccessRestricted();
    json body = {{"enabled", settings.enabled},
                 {"allowedOrigins", settings.allowedOrigins},
                 {"tagAccess", restricted ? "restricted" : "open"},
                 {"writeKeysAllowed", restricted},
                 {"cleartextKeysAccepted", g_adminCleartextAccepted.load()},
                 {"keyFileError", service->mcpKeys().loadError()},
                 {"endpoint", "/api/mcp"},
                 {"restartRequired", false}};
    if (!restricted)
        body["writeKeysReason"] =
            "Tag access is open on this gateway. Write keys and propose/act tools need defaultTagAccess set to "
            "\"restricted\" (ADR-160 N8): Kestor Settings > Tag access. Read-only keys work either way.";
    callback(aiJsonReply(200, body));
}

namespace {

void putSettingsNow(const drogon::HttpRequestPtr& req, const Callback& callback) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 65536, claims, &body)) return;
    ai::AiService* service = ondiraService();
    // The edits go to a copy, so a field missing from the body keeps its present value and a
    // refusal half-way through leaves the stored settings untouched. A body of {"enabled": false}
    // turns the endpoint off and keeps the origins.
    ai::McpSettings settings = service->mcpKeys().settings();
    if (const auto it = body.find("enabled"); it != body.end()) {
        if (!it->is_boolean()) return callback(aiErrorBody(400, "BAD_REQUEST", "'enabled' must be a boolean."));
        settings.enabled = it->get<bool>();
    }
    if (const auto it = body.find("allowedOrigins"); it != body.end()) {
        if (!it->is_array() || it->size() > ai::McpSettings::kMaxAllowedOrigins)
            return callback(aiErrorBody(400, "BAD_REQUEST", "'allowedOrigins' must be an array of up to 32 origins."));
        // The list is replaced, not merged: an empty array removes every origin, and an origin
        // that should stay has to be sent again.
        settings.allowedOrigins.clear();
        for (const auto& origin : *it) {
            if (!origin.is_string()) return callback(aiErrorBody(400, "BAD_REQUEST", "Each origin must be a string."));
            const std::string text = origin.get<std::string>();
            if (!ai::isAllowedOriginText(text))
                return callback(
                    aiErrorBody(400, "BAD_REQUEST", "Origins look like https://host[:port], with no wildcards."));
            settings.allowedOrigins.push_back(text);
        }
    }
    if (!service->mcpKeys().setSettings(settings))
        return callback(aiErrorBody(500, "SAVE_FAILED", "The MCP settings could not be saved."));
    // Reached only after the save succeeded, so a "success" row always stands for stored settings.
    // It records how many origins there are, not their text.
    auditAi(service, claims.username, claims.role, "MCP_SETTINGS_UPDATE",
            std::string("enabled=") + (settings.enabled ? "true" : "false") +
                " origins=" + std::to_string(settings.allowedOrigins.size()),
            "success", clientAddress(req));
    spdlog::info("[McpServer] MCP {} by '{}' (live, no restart).", settings.enabled ? "enabled" : "disabled",
                 platform::sanitizedForLog(claims.username));
    callback(aiJsonReply(200, {{"enabled", settings.enabled},
                               {"allowedOrigins", settings.allowedOrigins},
                               {"restartRequired", false}}));
}

}  // namespace

void OndiraAdminController::listKeys(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService* service = ondiraService();
    const auto* auth = authOf(service);
    const bool restricted = service->tagAccessRestricted();
    json keys = json::array();
    for (const auto& key : service->mcpKeys().listKeys()) {
        json k = key.toJson();
        // Without an auth manager each key reads as having no role, instead of the whole list
        // failing.
        k["roleExists"] = auth && auth->roleExists(key.role);
        // A key whose creator's account is gone is refused; the list says so.
        k["creatorActive"] = !service->grantorStanding(key.createdBy, key.role).gone;
        k["writeStatus"] = writeStatus(key, restricted);
        keys.push_back(std::move(k));
    }
    callback(aiJsonReply(200, {{"keys", std::move(keys)}}));
}

namespace {

void createKeyNow(const drogon::HttpRequestPtr& req, const Callback& callback) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 65536, claims, &body)) return;
    ai::AiService* service = ondiraService();
    // A missing member and one of the wrong type both come back as an empty string, so name, role
    // and expiresAt raise no type error here. The role check and addKey() below judge the result.
    const auto text = [&](const char* member) {
        const auto it = body.find(member);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ai::McpKeyRequest request;
    request.name = text("name");
    request.role = text("role");
    request.expiresAt = text("expiresAt");
    // Taken from the caller's token claims and not from the body, so a request cannot name
    // somebody else as creator. listKeys() later uses this name to tell whether the creator still
    // stands.
    request.createdBy = claims.username;
    if (const auto it = body.find("allowWrites"); it != body.end()) {
        if (!it->is_boolean()) return callback(aiErrorBody(400, "BAD_REQUEST", "'allowWrites' must be a boolean."));
        request.allowWrites = it->get<bool>();
    }
    // Unknown names are gathered instead of refused on the spot, because deny() needs the address
    // and comes later. That way the refusal is audited, and it is given only after the role
    // checks.
    std::vector<std::string> unknownTools;
    // An absent or null list leaves request.tools at its default, while an empty array assigns an
    // empty set. The two are different requests and must not be folded together.
    if (const auto it = body.find("tools"); it != body.end() && !it->is_null()) {
        if (!it->is_array())
            return callback(aiErrorBody(400, "BAD_REQUEST",
                                        "'tools' must be an array of tool names, or null for every tool the role "
                                        "allows."));
        std::set<std::string> tools;
        for (const auto& t : *it) {
            if (!t.is_string()) return callback(aiErrorBody(400, "BAD_REQUEST", "Tool names are strings."));
            const std::string name = t.get<std::string>();
            if (!service->tools().find(name)) unknownTools.push_back(name);
            tools.insert(name);
        }
        request.tools = std::move(tools);
    }
    const auto* auth = authOf(service);
    const std::string address = clientAddress(req);
    // Refusals of a well-formed request go through here so that each leaves a "denied" audit row;
    // the plain type errors above are answered without one. The name is still raw request text at
    // this point, so it is sanitized before it enters the row.
    const auto deny = [&](int status, const std::string& code, const std::string& message) {
        auditAi(service, claims.username, claims.role, "MCP_KEY_CREATE",
                "name=" + platform::sanitizedForLog(request.name, 80) + " " + code, "denied", address);
        callback(aiErrorBody(status, code, message));
    };
    // Has to come before the capability comparison, since a role that does not exist could
    // otherwise count as one with no capabilities and pass. A missing auth manager is refused here
    // too.
    if (!auth || !auth->roleExists(request.role))
        return deny(400, "UNKNOWN_ROLE", "No role named '" + request.role + "'.");
    const auto keyRole = capabilitiesOf(auth, request.role);
    const auto callerRole = capabilitiesOf(auth, claims.role);
    // Passes only if each capability of the key's role is also in the caller's role; std::includes
    // needs both ranges sorted the same way. With a caller holding {A, B, C}, a key role of {A, C}
    // or an equal set passes, while {A, D} is refused because of D.
    if (!std::includes(callerRole.begin(), callerRole.end(), keyRole.begin(), keyRole.end()))
        return deny(403, "ROLE_EXCEEDS_CREATOR",
                    "A key cannot have more authority than the person creating it: role '" + request.role +
                        "' holds a capability yours does not.");
    if (!unknownTools.empty()) return deny(400, "UNKNOWN_TOOL", "Unknown tool '" + unknownTools.front() + "'.");
    const bool restricted = service->tagAccessRestricted();
    if (request.allowWrites && !restricted)
        return deny(409, "TAG_ACCESS_NOT_RESTRICTED",
                    "A write key needs the gateway's tag access set to \"restricted\" first. On an open gateway any "
                    "client can already write any tag, so an approval gate on AI writes would protect nothing "
                    "(ADR-160 N8). Restrict it in Kestor Settings > Tag access. Read-only keys work either way.");
    auto result = service->mcpKeys().addKey(request);
    // addKey() returns either an error text or the created key. The text must be ruled out first,
    // as std::get below throws if the variant holds the other type.
    if (auto* error = std::get_if<std::string>(&result)) return deny(400, "BAD_REQUEST", *error);
    const auto& made = std::get<ai::McpKeyCreation>(result);
    auditAi(service, claims.username, claims.role, "MCP_KEY_CREATE",
            "key:" + made.key.name + " id=" + made.key.id + " role=" + made.key.role +
                " writes=" + (made.key.allowWrites ? "true" : "false"),
            "success", address);
    spdlog::info("[McpServer] API key '{}' ({}) created by '{}' with role '{}'.", platform::sanitizedForLog(made.key.name),
                 made.key.id, platform::sanitizedForLog(claims.username), platform::sanitizedForLog(made.key.role));
    json key = made.key.toJson();
    key["writeStatus"] = writeStatus(made.key, restricted);
    // The token leaves the gateway in this reply alone: the audit row and the log line above carry
    // the key's name and id, but not the secret.
    callback(aiJsonReply(201, {{"key", std::move(key)},
                               {"secret", made.token},
                               {"notice", "Copy this key now. It is not stored and will not be shown again."},
                               {"restartRequired", false}}));
}

void patchKeyNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& id) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 65536, claims)) return;
    ai::AiService* service = ondiraService();
    const auto body = parseAiJsonBody(req);
    // Presence and type are both tested before the value is read, so a body such as {"enabled":
    // "yes"} gets a 400 instead of an exception from get<bool>().
    if (!body || !body->is_object() || !body->contains("enabled") || !(*body)["enabled"].is_boolean())
        return callback(aiErrorBody(400, "BAD_REQUEST", "Body must be {\"enabled\": true|false}."));
    const bool enabled = (*body)["enabled"].get<bool>();
    // Looked up first so that a false from setEnabled() can be reported as a failed write and not
    // as an unknown id.
    if (!service->mcpKeys().findKey(id)) return callback(aiErrorBody(404, "NOT_FOUND", "No key with that id."));
    // A key file that cannot be written leaves the key as it was; saying "no such key" would mislead.
    if (!service->mcpKeys().setEnabled(id, enabled))
        return callback(aiErrorBody(500, "SAVE_FAILED",
                                    "The key file could not be written; the key is unchanged."));
    auditAi(service, claims.username, claims.role, enabled ? "MCP_KEY_ENABLE" : "MCP_KEY_DISABLE", "id=" + id,
            "success", clientAddress(req));
    // Read again after the change so the reply shows the stored state. If the key has been revoked
    // in between, the reply carries null.
    const auto key = service->mcpKeys().findKey(id);
    callback(aiJsonReply(200, {{"key", key ? key->toJson() : json(nullptr)}, {"restartRequired", false}}));
}

void revokeKeyNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& id) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService* service = ondiraService();
    // Fetched before revoking because the audit row and the log line need the key's name, which
    // can no longer be looked up afterwards.
    const auto key = service->mcpKeys().findKey(id);
    if (!key) return callback(aiErrorBody(404, "NOT_FOUND", "No key with that id."));
    if (!service->mcpKeys().revoke(id)) {
        // A failed revoke has two causes, told apart by a second lookup. If the key has gone,
        // another request removed it first and the answer is 404; if it is still there, the file
        // was not written and the key keeps working.
        if (!service->mcpKeys().findKey(id)) return callback(aiErrorBody(404, "NOT_FOUND", "No key with that id."));
        return callback(aiErrorBody(500, "SAVE_FAILED",
                                    "The key file could not be written; the key is unchanged and still valid."));
    }
    auditAi(service, claims.username, claims.role, "MCP_KEY_REVOKE", "key:" + key->name + " id=" + id, "success",
            clientAddress(req));
    spdlog::info("[McpServer] API key '{}' ({}) revoked by '{}'.", platform::sanitizedForLog(key->name), id,
                 platform::sanitizedForLog(claims.username));
    callback(aiJsonReply(200, {{"revoked", id}, {"restartRequired", false}}));
}

}  // namespace

void OndiraAdminController::putSettings(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // The request pointer is captured by value, which keeps the request alive until the lane runs
    // the work. The caller's rights are checked then, inside putSettingsNow(), and not when the
    // request is queued.
    offLoop(req, std::move(callback), [req](const Callback& answer) { putSettingsNow(req, answer); });
}

void OndiraAdminController::createKey(const drogon::HttpRequestPtr& req, Callback&& callback) {
    offLoop(req, std::move(callback), [req](const Callback& answer) { createKeyNow(req, answer); });
}

void OndiraAdminController::patchKey(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    // The id arrives as a reference and the work may run after this handler has returned, so the
    // lambda holds its own copy.
    offLoop(req, std::move(callback), [req, id](const Callback& answer) { patchKeyNow(req, answer, id); });
}

void OndiraAdminController::revokeKey(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    offLoop(req, std::move(callback), [req, id](const Callback& answer) { revokeKeyNow(req, answer, id); });
}

void OndiraAdminController::listTools(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    json tools = json::array();
    for (const auto& spec : ondiraService()->tools().list()) {
        json capabilities = json::array();
        // Sent as names, so clients do not depend on the enum's numeric values.
        for (const auto c : spec->capabilities) capabilities.push_back(security::capabilityToString(c));
        tools.push_back({{"name", spec->name},
                         {"title", spec->title},
                         {"description", spec->description},
                         {"class", ai::toolClassName(spec->toolClass)},
                         {"capabilities", std::move(capabilities)},
                         {"maxResponseBytes", spec->maxResponseBytes},
                         {"supportsDryRun", spec->supportsDryRun}});
    }
    callback(aiJsonReply(200, {{"tools", std::move(tools)}}));
}

void OndiraAdminController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    setOndiraService(services.aiService);
    // Either setting alone is enough to report cleartext keys as accepted. The value is fixed
    // here, so a later change to the config is not seen until wire() runs again.
    g_adminCleartextAccepted.store(config.tlsDisable || config.devMode);
}

}  // namespace ostrel::api
