/*
 * Checks the caller of each OPC UA server route and passes the request to one replaceable handler.
 * The six public methods differ in the capability they demand, the name they pass and whether a
 * fingerprint goes along; route does the rest. The handler is installed through setRouteHandler,
 * separately from wire, and may be set or replaced while requests are being served.
 */
#include "server/admin/OpcUaServerController.h"

#include <atomic>
#include <mutex>

#include "admin/SecurityProfile.h"
#include "core/KestorServices.h"
#include "security/AuthManager.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"

namespace ostrel::api {

namespace {

std::atomic<security::AuthManager*> g_auth{nullptr};
// Guards g_handler, since a std::function cannot be copied by one thread while another assigns it.
std::mutex g_handlerMutex;
OpcUaServerController::RouteHandler g_handler;

// The handler gets references to claims and possibly a temporary fingerprint, which end with this
// call. One that finishes its work later must copy them first.
void route(const drogon::HttpRequestPtr& req, OpcUaServerController::Callback& callback, Capability capability,
           std::string_view name, const std::string& fingerprint = {}) {
    if (answeredOptions(req, callback)) return;
    TokenClaims claims;
    if (auto denied = requireCapability(g_auth.load(), req, capability, &claims)) return callback(*denied);
    OpcUaServerController::RouteHandler handler;
    {
        // Copied under the lock but called outside it, so a slow handler does not hold up other
        // requests and may itself call setRouteHandler.
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) return callback(jsonError(503, admin::kOpcUaServerNotAvailable));
    handler(req, claims, name, fingerprint, std::move(callback));
}

}  // namespace

void OpcUaServerController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_auth.store(services.authManager);
}

void OpcUaServerController::setRouteHandler(RouteHandler handler) {
    // An empty handler brings back the 503 answer. Requests that already took their copy still run
    // the old handler, so what it captured must outlive them.
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

void OpcUaServerController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    route(req, callback, Capability::KestorConfig, "getConfig");
}
void OpcUaServerController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    route(req, callback, Capability::KestorConfig, "putConfig");
}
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
