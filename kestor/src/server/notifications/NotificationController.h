#pragma once

#include <functional>

#include <drogon/HttpController.h>
#include <nlohmann/json_fwd.hpp>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::core::notify {
class AlarmNotificationService;
}

namespace ostrel::api {

// Reads and replaces the project's notification section and applies it to
// the running notification service.
class NotificationController : public drogon::HttpController<NotificationController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(NotificationController::getConfig, "/api/config/notifications", drogon::Get, drogon::Options);
    ADD_METHOD_TO(NotificationController::putConfig, "/api/config/notifications", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    static void setService(core::notify::AlarmNotificationService* service);
};

// Re-applies the notification configuration of a whole project document to
// the live service; false when no service is wired or the section does not read.
bool validateNotificationSection(const nlohmann::json& document);

}  // namespace ostrel::api
