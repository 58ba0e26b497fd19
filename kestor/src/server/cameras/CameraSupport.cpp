/*
 * Builds the camera routes' JSON replies, which all pass through noStoreJsonResponse so that none
 * is cached, and owns the worker threads those routes share.
 */
#include "server/cameras/CameraSupport.h"


#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include "server/JsonReply.h"
#include "video/CameraHttp.h"
#include "video/CameraService.h"

namespace ostrel::api {

std::shared_ptr<drogon::HttpResponse> noStoreJsonResponse(int status, const nlohmann::json& body) {
    auto resp = nlohmannReply(status, body);
    resp->addHeader("Cache-Control", "no-store");
    return resp;
}

std::shared_ptr<drogon::HttpResponse> cameraErrorReply(int status, const std::string& message) {
    return noStoreJsonResponse(status, nlohmann::json{{"error", message}});
}

std::shared_ptr<drogon::HttpResponse> cameraErrorReply(const video::CameraError& error) {
    return cameraErrorReply(video::httpStatusFor(error), error.message);
}

WorkerThreads& cameraWorkers() {
    // Camera transfers are told to stop first, so no worker waits on a camera.
    struct CameraThreads : WorkerThreads {
        // A derived destructor's body runs before its base's destructor, so the stop reaches the
        // transfers before WorkerThreads is torn down.
        ~CameraThreads() { video::stopCameraTransfers(); }
    };
    static CameraThreads workers;
    return workers;
}

}  // namespace ostrel::api
