/*
 * Answers the device status list and the one-level browse of a single device. wire stores the auth
 * manager and the connection manager in globals, and the handlers load them afresh for each
 * request. The list is answered on the calling thread. A browse makes its checks there too, then
 * moves to a blocking worker that replies through a shared callback.
 */
#include "server/admin/DeviceController.h"

#include <atomic>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/DeviceEntries.h"
#include "core/KestorServices.h"
#include "drivers/DeviceConnectionManager.h"
#include "drivers/IDeviceConnection.h"
#include "security/AuthManager.h"
#include "platform/LogText.h"
#include "server/BlockingWork.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"

namespace ostrel::api {

namespace {

// Drogon creates the controller object itself, so services arrive through these globals and not
// through a constructor. The pointers are borrowed: both managers must outlive the requests that
// use them.
std::atomic<security::AuthManager*> g_deviceAuth{nullptr};
std::atomic<drivers::DeviceConnectionManager*> g_devices{nullptr};

}  // namespace

void DeviceController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_deviceAuth.store(services.authManager);
    g_devices.store(services.deviceConnectionManager);
}

void DeviceController::getDevices(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireCapability(g_deviceAuth.load(), req, Capability::DeviceStatusRead)) return callback(*denied);
    auto* devices = g_devices.load();
    if (!devices) return callback(jsonError(503, "DeviceConnectionManager not set"));
    callback(orderedJsonReply(200, admin::deviceListReply(devices->statusJson())));
}

void DeviceController::browseDevice(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    if (answeredOptions(req, callback)) return;
    TokenClaims claims;
    if (auto denied = requireCapability(g_deviceAuth.load(), req, Capability::DeviceStatusRead, &claims))
        return callback(*denied);
    auto* devices = g_devices.load();
    if (!devices) return callback(jsonError(503, "DeviceConnectionManager not set"));
    // An unknown name gives 404, a known but offline device 409. Both are settled before callback
    // is moved below, as these returns still call it.
    auto connection = devices->getConnection(name);
    if (!connection) return callback(jsonError(404, "Device not found: " + name));
    if (!connection->isConnected()) return callback(jsonError(409, "Device not connected"));
    // The worker and busy may each have to reply, so they share one callback; the moved-from
    // parameter must not be used after this.
    auto shared = std::make_shared<Callback>(std::move(callback));
    // A browse waits on the device (up to seconds): never on an event loop, and in the user's turn.
    const auto busy = [shared] { (*shared)(busyReply()); };
    const bool queued = runBlocking([shared, connection, path = req->getParameter("path")] {
        // Declared outside the try: if the browse throws, the list stays empty and the reply is
        // built from that.
        std::vector<drivers::DeviceNodeInfo> nodes;
        try {
            nodes = connection->browseNodeOnce(path);
        } catch (const std::exception& e) {
            spdlog::warn("[DeviceController] Browse of '{}' failed: {}", platform::sanitizedForLog(connection->name()),
                         platform::sanitizedForLog(e.what()));
        }
        (*shared)(nlohmannReply(200, admin::browseReply(nodes)));
    }, BlockingLane::General, busy, userCaller(claims.username));
    if (!queued) busy();
}

}  // namespace ostrel::api
