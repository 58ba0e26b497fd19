#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// /api/mcp: the MCP endpoint for outside AI clients, authenticated by an
// Ondira API key; one JSON-RPC message per POST.
class McpController : public drogon::HttpController<McpController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(McpController::post, "/api/mcp", drogon::Post);
    ADD_METHOD_TO(McpController::get, "/api/mcp", drogon::Get);
    ADD_METHOD_TO(McpController::remove, "/api/mcp", drogon::Delete);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void post(const drogon::HttpRequestPtr& req, Callback&& callback);
    void get(const drogon::HttpRequestPtr& req, Callback&& callback);
    void remove(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
