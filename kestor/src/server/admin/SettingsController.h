/*
 * Declares the favicon routes and the scripting description route as two controllers, each with
 * its own wire.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The icon of the gateway's pages: served to anyone, replaced by an administrator.
class SettingsController : public drogon::HttpController<SettingsController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(SettingsController::getFavicon, "/api/settings/favicon", drogon::Get);
    // The same path serves GET and POST, and neither favicon route is registered for OPTIONS,
    // unlike the scripting route below.
    ADD_METHOD_TO(SettingsController::uploadFavicon, "/api/settings/favicon", drogon::Post);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getFavicon(const drogon::HttpRequestPtr& req, Callback&& callback);
    // Expects multipart form data and replies in plain text. An accepted request is answered later
    // from a worker thread, not before this returns.
    void uploadFavicon(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

// The scripting module's description for the designer's script editors.
class ScriptingApiController : public drogon::HttpController<ScriptingApiController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ScriptingApiController::describeApi, "/api/scripting/api", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void describeApi(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Separate from SettingsController::wire: calling one does not set up the other. Without a
    // script engine the route still answers, with an empty description.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
