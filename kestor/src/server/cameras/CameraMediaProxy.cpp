#include "server/cameras/CameraMediaProxy.h"

#include <exception>
#include <utility>

#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "server/cameras/CameraController.h"
#include "server/cameras/CameraSupport.h"
#include "server/cameras/UserSlots.h"
#include "tls/StreamHandoff.h"
#include "video/CameraHttp.h"
#include "video/CameraService.h"

namespace ostrel::api {

namespace {

UserSlots g_proxySlots{kMaxMediaProxies, kMaxMediaProxiesPerUser};

// Sandboxed and never rendered as a page of the gateway's origin, whatever
// the camera put inside (the parts of a multipart stream included).
constexpr const char* kMediaCsp = "sandbox; default-src 'none'";

std::shared_ptr<drogon::HttpResponse> streamHead(const std::string& type, const video::ProxyHead& head) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(head.status == 206 ? drogon::k206PartialContent : drogon::k200OK);
    resp->setContentTypeString(type);
    if (!head.contentRange.empty()) resp->addHeader("Content-Range", head.contentRange);
    if (!head.acceptRanges.empty()) resp->addHeader("Accept-Ranges", head.acceptRanges);
    resp->addHeader("Cache-Control", "no-store");
    resp->addHeader("X-Content-Type-Options", "nosniff");
    resp->addHeader("Content-Disposition", "attachment");
    resp->addHeader("Content-Security-Policy", kMediaCsp);
    return resp;
}

// One fetch, on its worker: the camera's head becomes the reply, each chunk
// goes on at once; a viewer that has left stops the fetch at its next chunk.
void runProxy(const video::ProxyJob& job, const std::string& offer, const MediaCallback& callback) {
    bool responded = false;
    std::shared_ptr<tls::StreamSink> sink;
    video::StreamHandlers handlers;
    std::string refused;
    handlers.onHead = [&](const video::ProxyHead& head) {
        responded = true;
        const std::string type = video::announcedMediaType(job, head.contentType);
        if (type.empty()) {
            refused = "camera sent an unexpected media type";
            callback(cameraErrorReply(502, refused));
            return false;
        }
        sink = tls::claimStreamOffer(offer);
        if (!sink) {
            // The viewer left before the camera answered.
            callback(cameraErrorReply(503, "The gateway is busy; try again shortly"));
            return false;
        }
        callback(streamHead(type, head));
        return true;
    };
    handlers.onData = [&](const char* bytes, std::size_t size) {
        return sink && sink->send(std::string_view(bytes, size));
    };
    std::string error;
    try {
        error = video::streamCameraHttp(job.url, {job.username, job.password}, job.range, handlers);
    } catch (const std::exception& e) {
        // Its text stays in the log: the viewer gets the generic answer.
        spdlog::error("[CameraController] media proxy for camera '{}' threw: {}", sanitizedForLog(job.cameraId),
                      sanitizedForLog(e.what()));
        error = "Internal error";
    }
    if (error.empty()) error = refused;
    cameraService().recordContact(job.cameraId, error.empty());
    if (!error.empty()) {
        spdlog::warn("[CameraController] media proxy for camera '{}' failed: {}", sanitizedForLog(job.cameraId),
                     sanitizedForLog(error));
        if (!responded) callback(cameraErrorReply(502, error));
    }
    if (sink) sink->close();
}

}  // namespace

void startProxy(video::ProxyJob job, std::string offer, MediaCallback callback) {
    const std::string user = job.user;
    switch (g_proxySlots.take(user)) {
        case UserSlots::Taken::AllBusy: return callback(cameraErrorReply(503, "too many camera streams open"));
        case UserSlots::Taken::UserBusy:
            return callback(cameraErrorReply(503, "too many camera streams open for this user"));
        case UserSlots::Taken::Yes: break;
    }
    auto shared = std::make_shared<MediaCallback>(std::move(callback));
    const bool started = cameraWorkers().start([job = std::move(job), offer = std::move(offer), shared] {
        try {
            runProxy(job, offer, *shared);
        } catch (...) {
            // The reply has gone out or cannot any more; the slot still comes back.
        }
        g_proxySlots.give(job.user);
    });
    if (!started) {
        g_proxySlots.give(user);
        (*shared)(cameraErrorReply(503, "The gateway is shutting down"));
    }
}

int mediaProxiesInFlight() { return static_cast<int>(g_proxySlots.inUse()); }

}  // namespace ostrel::api
