#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// Which optional workspaces this installation has, and the administrator's override.
class WorkspaceController : public drogon::HttpController<WorkspaceController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(WorkspaceController::listWorkspaces, "/api/workspaces", drogon::Get, drogon::Options);
    ADD_METHOD_TO(WorkspaceController::setWorkspaces, "/api/workspaces", drogon::Put);
    ADD_METHOD_TO(WorkspaceController::clearOverride, "/api/workspaces/override", drogon::Delete, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listWorkspaces(const drogon::HttpRequestPtr& req, Callback&& callback);
    void setWorkspaces(const drogon::HttpRequestPtr& req, Callback&& callback);
    void clearOverride(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);

    // The 501 answer of a route whose workspace is withheld; none when it may run.
    static std::optional<drogon::HttpResponsePtr> gate(std::string_view workspace);
};

}  // namespace ostrel::api
