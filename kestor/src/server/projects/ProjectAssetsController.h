#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The uploaded files of each project (images, PDF, GeoJSON, JSON), read by anyone unless
// the project requires sign-in, written by designers.
class ProjectAssetsController : public drogon::HttpController<ProjectAssetsController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ProjectAssetsController::listAssets, "/api/projects/{1}/assets", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProjectAssetsController::getAsset, "/api/projects/{1}/assets/{2}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProjectAssetsController::putAsset, "/api/projects/{1}/assets/{2}", drogon::Put, drogon::Post);
    ADD_METHOD_TO(ProjectAssetsController::deleteAsset, "/api/projects/{1}/assets/{2}", drogon::Delete);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listAssets(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project);
    void getAsset(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                  const std::string& asset);
    void putAsset(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                  const std::string& asset);
    void deleteAsset(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                     const std::string& asset);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);

    // Removes a deleted project's asset folder; true when it is gone or never existed.
    static bool removeProjectAssets(const std::string& project);
};

}  // namespace ostrel::api
