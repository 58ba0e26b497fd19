/*
 * Puts the OPC UA server's HTTP requests through one function, route, which answers OPTIONS,
 * checks the caller's capability and picks the thread that does the work. The public handlers add
 * only a capability, a route name and, for certificate decisions, the fingerprint. Dependencies
 * sit in globals behind a mutex: wire fills them and each request takes its own copy. The work
 * itself happens in handleOpcUaServerRoute.
 */
#include "server/opcua/OpcUaServerController.h"

#include <memory>
#include <mutex>

#include "core/KestorServices.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/opcua/OpcUaServerRoutes.h"

namespace ostrel::api {

namespace {

// Guards the two globals below, not the objects they point to.
std::mutex g_mutex;
const ITokenVerifier* g_opcUaServerAuth = nullptr;
OpcUaServerRouteContext g_opcUaServerContext;

// The name must be a string literal: it is a string_view that gets copied into queued work, and
// only its characters' static lifetime keeps it valid there. The fingerprint is captured as a
// string copy, so it has no such limit.
void route(const drogon::HttpRequestPtr& req, OpcUaServerController::Callback& callback, Capability capability,
           std::string_view name, const std::string& fingerprint = {}) {
    // Comes before the capability check because a browser sends a preflight without credentials.
    if (answeredOptions(req, callback)) return;
    const ITokenVerifier* auth;
    OpcUaServerRouteContext context;
    {
        // Copying under the lock gives the request a matching pair from one wire call and releases
        // the mutex before any slow work starts.
        std::lock_guard lock(g_mutex);
        auth = g_opcUaServerAuth;
        context = g_opcUaServerContext;
    }
    TokenClaims claims;
    if (auto denied = requireCapability(auth, req, capability, &claims)) return callback(*denied);
    // The settings are read from the project document, on the read lane.
    if (name == "getConfig")
        return inTurn(ProjectLane::Reads, auth, req, std::move(callback),
                      [context, req, claims, name](const LaneCallback& callback) {
            handleOpcUaServerRoute(context, req, claims, name, {}, LaneCallback(callback));
        });
    // Restarts wait for the listener, the status waits while one runs, and the certificate
    // list reads the trust store from disk: all stay off the event loops, and on the
    // configuration lane, where no device browse or chain walk waits.
    const bool slow = name == "putConfig" || name == "getStatus" || name == "listClientCertificates" ||
                      name == "acceptClientCertificate" || name == "rejectClientCertificate";
    // A name missing from the list above runs on the calling thread, so a new route that waits or
    // reads the disk has to be added there.
    if (!slow) return handleOpcUaServerRoute(context, req, claims, name, fingerprint, std::move(callback));
    // Both the queued job and the busy answer need the callback, so it moves into shared
    // ownership; the callback parameter must not be used after this.
    auto shared = std::make_shared<OpcUaServerController::Callback>(std::move(callback));
    const auto busy = [shared] { (*shared)(jsonError(503, "The gateway is busy; try again shortly")); };
    const bool queued = runBlocking([context, req, claims, name, fingerprint, shared] {
        handleOpcUaServerRoute(context, req, claims, name, fingerprint, [shared](const auto& resp) { (*shared)(resp); });
    }, BlockingLane::Configuration, busy);
    if (!queued) busy();
}

}  // namespace

void OpcUaServerController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    std::lock_guard lock(g_mutex);
    // A plain pointer is kept, so the auth manager has to outlive the requests that use it.
    g_opcUaServerAuth = services.authManager;
    g_opcUaServerContext = {services.opcUaServer, services.auditLogger, config.configPath};
}

void OpcUaServerController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    route(req, callback, Capability::KestorConfig, "getConfig");
}
void OpcUaServerController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    route(req, callback, Capability::KestorConfig, "putConfig");
}
// Status and the certificate list ask for DeviceStatusRead, while the settings, even just reading
// them, and certificate decisions need KestorConfig.
void OpcUaServerController::getStatus(const drogon::HttpRequestPtr& req, Callback&& callback) {
    route(req, callback, Capability::DeviceStatusRead, "getStatus");
}
void OpcUaServerController::listClientCertificates(const drogon::HttpRequestPtr& req, Callback&& callback) {
    route(req, callback, Capability::DeviceStatusRead, "listClientCertificates");
}
void OpcUaServerController::acceptClientCertificate(const drogon::HttpRequestPtr& req, Callback&& callback,
                                                    const std::string& fingerprint) {
    route(req, callback, Capability::KestorConfig, "acceptClientCertificate", fingerprint);
}
void OpcUaServerController::rejectClientCertificate(const drogon::HttpRequestPtr& req, Callback&& callback,
                                                    const std::string& fingerprint) {
    route(req, callback, Capability::KestorConfig, "rejectClientCertificate", fingerprint);
}

}  // namespace ostrel::api
