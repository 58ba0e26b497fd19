/*
 * Answers the two session routes from the WebSocket server's own list of client sessions. Each
 * handler answers a preflight first, then checks the capability, then loads the server pointer,
 * and replies 503 while that is null. Listing replies directly, whereas ending a session is queued
 * on the audited lane and replies from there. The server and the verifier are set separately, by
 * wire and setTokenVerifier.
 */
#include "server/auth/SessionController.h"

#include <atomic>

#include <json/json.h>

#include "core/KestorServices.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

// Atomic because handlers may load the pointers on other threads than the one that stores them.
// The pointers do not own their objects, which must outlive the requests using them.
std::atomic<WebSocketServer*> g_server{nullptr};
std::atomic<const ITokenVerifier*> g_verifier{nullptr};

}  // namespace

void SessionController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_server.store(services.webSocketServer);
}

void SessionController::setTokenVerifier(const ITokenVerifier* verifier) {
    g_verifier.store(verifier);
}

void SessionController::listSessions(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Comes before the capability check because browsers send preflights without credentials.
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireCapability(g_verifier.load(), req, Capability::KestorConfig)) return callback(*denied);
    auto* server = g_server.load();
    if (!server) return callback(jsonError(503, "WebSocketServer not set"));
    Json::Value list(Json::arrayValue);
    for (const auto& s : server->listClientSessions()) {
        Json::Value e(Json::objectValue);
        e["id"] = s.id;
        e["client"] = std::string(clientKindName(s.kind));
        e["username"] = s.username;
        e["remoteAddress"] = s.remoteAddress;
        e["project"] = s.project;
        e["connectedAt"] = static_cast<Json::Int64>(s.connectedAt);
        e["connections"] = s.connections;
        list.append(std::move(e));
    }
    Json::Value body(Json::objectValue);
    body["sessions"] = std::move(list);
    callback(drogon::HttpResponse::newHttpJsonResponse(body));
}

void SessionController::terminateSession(const drogon::HttpRequestPtr& req, Callback&& callback,
                                         const std::string& id) {
    if (answeredOptions(req, callback)) return;
    // Filled by the capability check and then copied into the queued work, so that
    // terminateSession gets who ended the session, with role and address.
    TokenClaims claims;
    if (auto denied = requireCapability(g_verifier.load(), req, Capability::KestorConfig, &claims))
        return callback(*denied);
    auto* server = g_server.load();
    if (!server) return callback(jsonError(503, "WebSocketServer not set"));
    // The answer waits for the audit row's commit: never on an event loop.
    inTurn(ProjectLane::Audited, g_verifier.load(), req, std::move(callback),
           [server, id, claims, address = clientAddress(req)](const LaneCallback& answer) {
               // A false result becomes a 404, so a session that ended while this request waited
               // its turn is answered like an unknown id.
               if (!server->terminateSession(id, claims.username, claims.role, address))
                   return answer(jsonError(404, "No such client session"));
               Json::Value body(Json::objectValue);
               body["terminated"] = true;
               body["id"] = id;
               answer(drogon::HttpResponse::newHttpJsonResponse(body));
           });
}

}  // namespace ostrel::api
