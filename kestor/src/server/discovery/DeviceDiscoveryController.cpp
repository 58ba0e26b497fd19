/*
 * Lets a client start a device search and read or dismiss the first-run prompt. discover checks
 * the request on the calling thread and hands it to DeviceDiscovery, whose callback replies later;
 * the two state handlers run on the project lanes. The replies built here carry no-store, because
 * search results and the prompt's state go out of date.
 */
#include "server/discovery/DeviceDiscoveryController.h"

#include <atomic>

#include "core/KestorServices.h"
#include "discovery/DeviceDiscovery.h"
#include "platform/BoundedJson.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"

namespace ostrel::api {

namespace discovery = drivers::discovery;

namespace {

// Borrowed and atomic: set by wire, loaded on event loop and lane threads.
std::atomic<security::AuthManager*> g_discoveryAuth{nullptr};

drogon::HttpResponsePtr noStoreJsonResponse(const nlohmann::json& value, int status) {
    auto resp = nlohmannReply(status, value);
    resp->addHeader("Cache-Control", "no-store");
    return resp;
}

drogon::HttpResponsePtr noStoreJsonError(int status, const std::string& message) {
    return noStoreJsonResponse({{"error", message}}, status);
}

// Folds a parse failure and valid JSON of another kind, such as [1], into one discarded value, so
// callers need a single test.
nlohmann::json parseJsonObjectBody(const drogon::HttpRequestPtr& req) {
    nlohmann::json body = platform::parseBoundedJson(req->body());
    if (body.is_discarded() || !body.is_object()) return nlohmann::json::value_t::discarded;
    return body;
}

}  // namespace

void DeviceDiscoveryController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_discoveryAuth.store(services.authManager);
    discovery::DeviceDiscovery::configure(services.auditLogger, services.deviceConnectionManager, config.configPath);
}

// Refuses in order: capability, size, JSON shape, then the content of the request. The size is
// tested before parsing, so an oversized body costs no parse.
void DeviceDiscoveryController::discover(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    TokenClaims claims;
    if (auto denied = requireCapability(g_discoveryAuth.load(), req, Capability::KestorConfig, &claims))
        return callback(*denied);
    if (req->body().size() > kSmallBodyLimit) return callback(noStoreJsonError(413, "Body is too large"));
    const nlohmann::json body = parseJsonObjectBody(req);
    if (body.is_discarded()) return callback(noStoreJsonError(400, "Body must be a JSON object"));
    auto request = discovery::parseDiscoveryRequest(body);
    if (!request) return callback(noStoreJsonError(400, request.error()));
    // Both the scan's callback and the two refusals below may need to reply, so they share one
    // callback; the parameter itself is moved from.
    auto shared = std::make_shared<Callback>(std::move(callback));
    const auto started = discovery::DeviceDiscovery::startScan(
        std::move(*request), {claims.username, claims.role, clientAddress(req)},
        [shared](int status, const nlohmann::json& reply) { (*shared)(noStoreJsonResponse(reply, status)); });
    // A scan that did not start is answered here. After any other result the handler returns
    // without a reply, and the scan's callback has to give it.
    if (started == discovery::ScanStart::Busy)
        return (*shared)(noStoreJsonError(503, "Two searches are already running. Try again in a moment."));
    if (started == discovery::ScanStart::ThreadFailed)
        return (*shared)(noStoreJsonError(503, "The search could not start. Try again in a moment."));
}

// The state file is read, written and synced, and the project may be read, on the project
// lanes: off the event loops.
void DeviceDiscoveryController::getState(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Reads, g_discoveryAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        if (auto denied = requireCapability(g_discoveryAuth.load(), req, Capability::KestorConfig))
            return callback(*denied);
        callback(noStoreJsonResponse({{"firstRunPending", discovery::DeviceDiscovery::isFirstRunPending()}}, 200));
    });
}

void DeviceDiscoveryController::putState(const drogon::HttpRequestPtr& req, Callback&& callback) {
    inTurn(ProjectLane::Writes, g_discoveryAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        TokenClaims claims;
        if (auto denied = requireCapability(g_discoveryAuth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);
        // An oversized body is treated as an unreadable one and gets the same 400 below, not the
        // 413 that discover gives.
        const nlohmann::json body = req->body().size() > kSmallBodyLimit
                                        ? nlohmann::json(nlohmann::json::value_t::discarded)
                                        : parseJsonObjectBody(req);
        // The order matters: contains guards the const operator[], and is_boolean guards get,
        // which throws on another type. Only a true passes; {"dismissed": false} and {"dismissed":
        // "true"} both get the 400, so this call cannot bring the prompt back.
        const bool dismissed = !body.is_discarded() && body.contains("dismissed") && body["dismissed"].is_boolean() &&
                               body["dismissed"].get<bool>();
        if (!dismissed) return callback(noStoreJsonError(400, "Body must be {\"dismissed\": true}"));
        discovery::DeviceDiscovery::dismissFirstRun(claims.username);
        // Asks for the state again instead of assuming false, so the client sees what the
        // dismissal really led to.
        callback(noStoreJsonResponse({{"firstRunPending", discovery::DeviceDiscovery::isFirstRunPending()}}, 200));
    });
}

}  // namespace ostrel::api
