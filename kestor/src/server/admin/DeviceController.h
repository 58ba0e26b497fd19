/*
 * Declares the routes for listing devices and browsing one, with the static wire that supplies
 * their services.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// Device connections with their health, and a one-level browse of a connected device.
class DeviceController : public drogon::HttpController<DeviceController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(DeviceController::getDevices, "/api/devices", drogon::Get, drogon::Options);
    // {1} is the path segment Drogon passes as name; the node path to browse comes from the query
    // instead. Options is routed to the same handler, which answers it first.
    ADD_METHOD_TO(DeviceController::browseDevice, "/api/devices/{1}/browse", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getDevices(const drogon::HttpRequestPtr& req, Callback&& callback);
    void browseDevice(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);

    // Call this before requests arrive: without a connection manager an authorised caller gets
    // 503.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
