/*
 * Declares a controller whose handlers are registered with Drogon through the method list, while
 * static setters supply what they work on, as the framework creates the controller object itself.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "security/ITokenVerifier.h"
#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// Lists the WebSocket client sessions and ends one of them.
class SessionController : public drogon::HttpController<SessionController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(SessionController::listSessions, "/api/sessions", drogon::Get, drogon::Options);
    // The {1} segment of the path arrives as the `id` parameter.
    ADD_METHOD_TO(SessionController::terminateSession, "/api/sessions/{1}", drogon::Delete, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listSessions(const drogon::HttpRequestPtr& req, Callback&& callback);
    void terminateSession(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Keeps the bare pointer, so the verifier has to outlive its use here.
    static void setTokenVerifier(const ITokenVerifier* verifier);
};

}  // namespace ostrel::api
