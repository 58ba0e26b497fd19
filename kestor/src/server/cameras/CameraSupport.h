#pragma once
// What the camera routes share: their JSON replies and the worker threads
// that run camera work off the web server's event loops.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

// Threads of searches, probes, offers and media proxies: owned here and
// joined at shutdown.
class CameraWorkers {
public:
    CameraWorkers();
    // Normally stopped by the server's teardown; this covers any other way out.
    ~CameraWorkers();
    CameraWorkers(const CameraWorkers&) = delete;
    CameraWorkers& operator=(const CameraWorkers&) = delete;

    // False once stopping; the task must answer its own request.
    bool start(std::function<void()> task);
    void stopAll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

CameraWorkers& cameraWorkers();

}  // namespace ostrel::api
