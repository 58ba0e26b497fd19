#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The map settings for administrators and the runtime map configuration for the HMI.
class MapController : public drogon::HttpController<MapController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(MapController::getAdminConfig, "/api/config/maps", drogon::Get, drogon::Options);
    ADD_METHOD_TO(MapController::putAdminConfig, "/api/config/maps", drogon::Put, drogon::Options);
    ADD_METHOD_TO(MapController::getRuntimeConfig, "/api/maps/config", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getRuntimeConfig(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
