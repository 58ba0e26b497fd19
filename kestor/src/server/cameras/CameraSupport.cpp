#include "server/cameras/CameraSupport.h"

#include <atomic>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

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

struct CameraWorkers::State {
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::list<Entry> threads;
    bool stopping = false;

    void reapLocked() {
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
};

CameraWorkers::CameraWorkers() : state_(std::make_unique<State>()) {}

CameraWorkers::~CameraWorkers() {
    video::stopCameraTransfers();
    stopAll();
}

bool CameraWorkers::start(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        state_->threads.push_back({std::thread([task = std::move(task), done] {
                                       try {
                                           task();
                                       } catch (...) {
                                           // The task answers its own request; nothing may leave the thread.
                                       }
                                       done->store(true);
                                   }),
                                   done});
    } catch (const std::system_error&) {
        return false;  // no thread to be had
    }
    return true;
}

void CameraWorkers::stopAll() {
    std::list<State::Entry> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        threads.swap(state_->threads);
    }
    for (auto& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

CameraWorkers& cameraWorkers() {
    static CameraWorkers workers;
    return workers;
}

}  // namespace ostrel::api
