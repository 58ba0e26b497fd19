/*
 * Maps the administrator's side of the MCP service onto HTTP routes. Reads are answered directly
 * in their handlers, while changes are queued on a request lane and answered through the same
 * callback once the work there is done. The handlers keep no state in the controller object; they
 * share the service and a cleartext flag that wire() installs, so wire() has to run before
 * requests arrive.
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

// The administrator's MCP routes: the endpoint's switch and origins, the API
// keys (the token shown once), and the list of AI tools.
class OndiraAdminController : public drogon::HttpController<OndiraAdminController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(OndiraAdminController::getSettings, "/api/ai/mcp/settings", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAdminController::putSettings, "/api/ai/mcp/settings", drogon::Put);
    ADD_METHOD_TO(OndiraAdminController::listKeys, "/api/ai/mcp/keys", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAdminController::createKey, "/api/ai/mcp/keys", drogon::Post);
    // Drogon passes the {1} path segment as the handler's id argument. Options is registered once
    // per path, on one handler only.
    ADD_METHOD_TO(OndiraAdminController::patchKey, "/api/ai/mcp/keys/{1}", drogon::Patch, drogon::Options);
    ADD_METHOD_TO(OndiraAdminController::revokeKey, "/api/ai/mcp/keys/{1}", drogon::Delete);
    ADD_METHOD_TO(OndiraAdminController::listTools, "/api/ai/tools", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getSettings(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putSettings(const drogon::HttpRequestPtr& req, Callback&& callback);
    void listKeys(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createKey(const drogon::HttpRequestPtr& req, Callback&& callback);
    void patchKey(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void revokeKey(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void listTools(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
