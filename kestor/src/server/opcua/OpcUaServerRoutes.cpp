/*
 * Carries out the OPC UA server's administration requests once the caller has been authorized.
 * handleOpcUaServerRoute picks a helper by route name; each helper answers through the callback it
 * is given. Settings live in the opcuaServer section of the project document, whereas status and
 * certificates come from the running engine. Saving settings touches both: the document is written
 * first, then the engine is restarted with the same parsed configuration.
 */
#include "server/opcua/OpcUaServerRoutes.h"

#include <mutex>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/SecurityAdmin.h"
#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "opcua_server/OpcUaServerConfig.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "security/AuditLogger.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/notifications/NotificationReplies.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

using nlohmann::json;
using Request = std::shared_ptr<drogon::HttpRequest>;

std::shared_ptr<drogon::HttpResponse> jsonWithStatus(int status, const json& body) {
    auto resp = jsonValueResponse(body);
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    return resp;
}

// The result is fixed as "success", so call this only once the action has taken effect. Without an
// audit logger it does nothing.
void auditOpcUaServer(const OpcUaServerRouteContext& ctx, const TokenClaims& claims, const std::string& action,
           const std::string& target, const Request& req) {
    if (ctx.auditLogger)
        ctx.auditLogger->log(claims.username, claims.role, action, target, "success", clientAddress(req));
}

json certificateRecord(const opcua::TrustStoreEntry& e) {
    return {{"fingerprintSha256", e.fingerprintSha256},
            {"subject", e.subject},
            {"applicationUri", e.applicationUri},
            {"state", opcua::trustStateName(e.state)},
            {"firstSeenEpochMs", e.firstSeenEpochMs},
            {"lastSeenEpochMs", e.lastSeenEpochMs},
            {"attemptCount", e.attemptCount}};
}

void getConfig(const OpcUaServerRouteContext& ctx, OpcUaRouteCallback& callback) {
    try {
        const auto shared = config::sharedConfigDocument(ctx.configPath);
        // This refers into the object held by shared, which must stay alive while document is
        // used.
        const json& document = *shared;
        // The contains check has to come first: operator[] on a const json does not insert a
        // missing key and requires it to exist. A project without the section is parsed as an
        // empty object.
        const json section =
            document.is_object() && document.contains("opcuaServer") ? document["opcuaServer"] : json::object();
        // Problems in the stored section do not fail the read; they are returned beside whatever
        // configuration the parser could make of it.
        const auto parsed = opcua_server::parseOpcUaServerConfig(section);
        callback(jsonValueResponse({{"config", opcua_server::opcUaServerConfigToJson(parsed.config)},
                                    {"problems", opcua_server::problemsToJson(parsed.problems)}}));
    } catch (const std::exception& e) {
        callback(internalError("[OpcUaServerController] getConfig failed", e.what()));
    }
}

// The body is the whole section, not a patch. A field left out is saved as the parser fills it in,
// not with its stored value.
void putConfig(const OpcUaServerRouteContext& ctx, const Request& req, const TokenClaims& claims,
               OpcUaRouteCallback& callback) {
    const auto body = parseConfigBody(std::string(req->body()));
    if (!body) return callback(jsonErrorResponse(400, "Body must be valid JSON"));
    const auto parsed = opcua_server::parseOpcUaServerConfig(*body);
    if (!parsed.problems.empty())
        return callback(jsonWithStatus(400, {{"error", "Invalid opcuaServer configuration"},
                                             {"problems", opcua_server::problemsToJson(parsed.problems)}}));
    std::vector<std::string> reasons;
    // Only an enabled configuration has to pass validate. With enabled false, settings that could
    // not start are still saved; the same settings with enabled true get 400 and the reasons.
    if (parsed.config.enabled && !parsed.config.validate(&reasons))
        return callback(jsonWithStatus(400, {{"error", "Configuration cannot be started"}, {"reasons", reasons}}));
    // Letting OPC UA clients in without signing in is an Admin's decision, here as in a restore.
    struct AnonymousNotAdmin {};
    // The role check runs inside the edit, so it compares against the very document about to be
    // changed. It throws before the section is assigned, leaving that document as it was.
    try {
        config::editConfigDocument(ctx.configPath, [&](json& document) {
            if (!document.is_object()) throw std::runtime_error("the project file is not a JSON object");
            // Copied out before the assignment below; a missing section becomes null, and the
            // comparison then uses what the parser yields for null.
            const json stored = document.contains("opcuaServer") ? document["opcuaServer"] : json();
            // Any difference counts, in either direction: a non-Admin who submits false where true
            // is stored is refused just like the reverse. Other fields can be changed as long as
            // this one matches.
            if (!admin::isAdminRole(claims) &&
                opcua_server::parseOpcUaServerConfig(stored).config.allowAnonymous != parsed.config.allowAnonymous)
                throw AnonymousNotAdmin{};
            document["opcuaServer"] = opcua_server::opcUaServerConfigToJson(parsed.config);
        });
    } catch (const AnonymousNotAdmin&) {
        // Logged directly because auditOpcUaServer can only record a success.
        if (ctx.auditLogger)
            ctx.auditLogger->log(claims.username, claims.role, "OPCUA_SERVER_CONFIG_CHANGE", "opcuaServer.allowAnonymous",
                                 "denied-not-admin", clientAddress(req));
        return callback(jsonErrorResponse(403, admin::kAdminOnlyText));
    } catch (const std::exception& e) {
        return callback(internalError("[OpcUaServerController] putConfig failed", e.what()));
    }
    // The audit entry is for the saved change, so it is written before the restart and stands even
    // if the server then fails to start.
    auditOpcUaServer(ctx, claims, "OPCUA_SERVER_CONFIG_CHANGE", "opcuaServer", req);
    // From here the save is done, so a failed restart is reported rather than undone: the reply is
    // saved true, applied false and an applyError text.
    bool applied = true;
    std::string applyError;
    if (ctx.engine) {
        // One step under the engine's lifecycle lock: a concurrent request never sees half of it.
        if (!ctx.engine->restartWith(parsed.config)) {
            applied = false;
            applyError = "Configuration was saved but the server failed to start with it — see the Kestor log "
                         "([OpcUaServer]) for details.";
        }
    } else {
        applied = false;
        applyError = "OPC-UA server engine is not wired on this gateway build.";
    }
    json reply = {{"saved", true}, {"applied", applied}};
    if (!applyError.empty()) reply["applyError"] = applyError;
    callback(jsonValueResponse(reply));
}

// Uses the engine without a null check, as do the two certificate helpers; handleOpcUaServerRoute
// tests it before calling them.
void getStatus(const OpcUaServerRouteContext& ctx, OpcUaRouteCallback& callback) {
    const auto s = ctx.engine->status();
    callback(jsonValueResponse({{"running", s.running},
                                {"port", s.port},
                                {"sessionCount", s.sessionCount},
                                {"nodeCount", s.nodeCount},
                                {"securityMode", s.securityMode},
                                {"allowAnonymous", s.allowAnonymous}}));
}

void listCertificates(const OpcUaServerRouteContext& ctx, const Request& req, OpcUaRouteCallback& callback) {
    const std::string stateText = req->getParameter("state");
    std::optional<opcua::TrustState> state;
    // An absent parameter and an empty one are treated alike and pass an empty optional to the
    // engine. Unknown text is refused with 400, so a misspelt state is not mistaken for a request
    // without one.
    if (!stateText.empty()) {
        state = opcua::parseTrustState(stateText);
        if (!state) return callback(jsonErrorResponse(400, "'state' must be one of: quarantined, trusted, rejected"));
    }
    json list = json::array();
    for (const auto& e : ctx.engine->listClientCertificates(state)) list.push_back(certificateRecord(e));
    callback(jsonValueResponse({{"certificates", std::move(list)}}));
}

void decide(const OpcUaServerRouteContext& ctx, const Request& req, const TokenClaims& claims, bool accept,
            const std::string& fingerprint, OpcUaRouteCallback& callback) {
    // False means the engine did not recognize the fingerprint; the request then ends in 404 and
    // no audit entry is written.
    const bool known = accept ? ctx.engine->acceptClientCertificate(fingerprint)
                              : ctx.engine->rejectClientCertificate(fingerprint);
    if (!known) return callback(jsonErrorResponse(404, "No such quarantined/known certificate"));
    auditOpcUaServer(ctx, claims, accept ? "OPCUA_CLIENT_CERT_ACCEPTED" : "OPCUA_CLIENT_CERT_REJECTED", fingerprint, req);
    callback(jsonValueResponse({{"fingerprintSha256", fingerprint}, {"state", accept ? "trusted" : "rejected"}}));
}

}  // namespace

void handleOpcUaServerRoute(const OpcUaServerRouteContext& ctx, const Request& req, const TokenClaims& claims,
                            std::string_view route, const std::string& fingerprint, OpcUaRouteCallback&& callback) {
    try {
        // The two settings routes come before the engine check because they can read and save the
        // project document without an engine.
        if (route == "getConfig") return getConfig(ctx, callback);
        if (route == "putConfig") return putConfig(ctx, req, claims, callback);
        // Everything below dereferences the engine, so a new route that needs it belongs after
        // this line. Without an engine, even an unknown route name gets 503 instead of 404.
        if (!ctx.engine) return callback(jsonErrorResponse(503, "OPC-UA server engine not wired"));
        if (route == "getStatus") return getStatus(ctx, callback);
        if (route == "listClientCertificates") return listCertificates(ctx, req, callback);
        if (route == "acceptClientCertificate") return decide(ctx, req, claims, true, fingerprint, callback);
        if (route == "rejectClientCertificate") return decide(ctx, req, claims, false, fingerprint, callback);
        callback(jsonErrorResponse(404, "Not found"));
    } catch (const std::exception& e) {
        // The exception text goes to the log, cleaned for it first, while the client gets only a
        // fixed sentence.
        spdlog::error("[OpcUaServer] administration request failed: {}", platform::sanitizedForLog(e.what()));
        callback(jsonErrorResponse(500, "OPC UA server administration failed"));
    }
}

}  // namespace ostrel::api
