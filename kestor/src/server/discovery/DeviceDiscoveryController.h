/*
 * Declares the device-discovery HTTP routes on a drogon controller: one runs a scan, two read and
 * write the stored prompt state, and wire() supplies the services they use.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// Network scans for EtherNet/IP, BACnet/IP and Modbus TCP devices, answered by
// the scan's worker, and the first-run prompt's state.
class DeviceDiscoveryController : public drogon::HttpController<DeviceDiscoveryController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(DeviceDiscoveryController::discover, "/api/config/device-discovery", drogon::Post, drogon::Options);
    ADD_METHOD_TO(DeviceDiscoveryController::getState, "/api/config/device-discovery/state", drogon::Get,
                  drogon::Options);
    // No drogon::Options here: getState's registration already takes OPTIONS for this same path.
    ADD_METHOD_TO(DeviceDiscoveryController::putState, "/api/config/device-discovery/state", drogon::Put);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void discover(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getState(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putState(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Static because drogon constructs the controller itself, so the services cannot come in
    // through a constructor.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
