#pragma once
// What the camera routes share: their JSON replies and the worker threads
// that run camera work off the web server's event loops.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/WorkerThreads.h"

namespace drogon {
class HttpResponse;
}
namespace ostrel::video {
struct CameraError;
}

namespace ostrel::api {

std::shared_ptr<drogon::HttpResponse> noStoreJsonResponse(int status, const nlohmann::json& body);
std::shared_ptr<drogon::HttpResponse> cameraErrorReply(int status, const std::string& message);
std::shared_ptr<drogon::HttpResponse> cameraErrorReply(const video::CameraError& error);

// Threads of searches, probes, offers and media proxies, joined at shutdown.
WorkerThreads& cameraWorkers();

}  // namespace ostrel::api
