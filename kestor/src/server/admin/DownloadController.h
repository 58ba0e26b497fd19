#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The installer catalogue and the installer files; open to anyone who can
// reach the gateway.
class DownloadController : public drogon::HttpController<DownloadController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(DownloadController::getDownloadsInfo, "/api/downloads/info", drogon::Get, drogon::Options);
    ADD_METHOD_TO(DownloadController::downloadInstaller, "/api/downloads/{1}/{2}", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getDownloadsInfo(const drogon::HttpRequestPtr& req, Callback&& callback);
    void downloadInstaller(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& product,
                           const std::string& system);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

// "windows", "mac", "linux" or "unknown" from a User-Agent header.
std::string detectOs(const std::string& userAgent);

}  // namespace ostrel::api
