/*
 * Declares one path with two methods, GET to read and PUT to change, for the caller's preferences.
 * The path has no user in it because the handlers take the name from the caller's claims.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The signed-in user's own HMI preferences.
class UserPreferenceController : public drogon::HttpController<UserPreferenceController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(UserPreferenceController::getPreferences, "/api/auth/preferences", drogon::Get, drogon::Options);
    ADD_METHOD_TO(UserPreferenceController::putPreferences, "/api/auth/preferences", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getPreferences(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putPreferences(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Call before requests are served; config is not used.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
