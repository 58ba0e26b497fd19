/*
 * Binds the camera routes under /api to handlers that each take the request, a reply callback and
 * the path parts of their URL. Drogon creates the controller itself, so what the handlers need
 * comes in through the static wire, and stopWorkers ends their background work at shutdown. The
 * free functions below open the camera service and its settings to other code: the media proxy
 * reports each camera contact through cameraService, and a configuration restore puts its cameras
 * into force through applyCameraSettings.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>
#include <nlohmann/json_fwd.hpp>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::video {
class CameraService;
}

namespace ostrel::api {

// Cameras for operators (list, media sessions, PTZ, snapshots) and for
// administrators (settings, ONVIF search and probe).
class CameraController : public drogon::HttpController<CameraController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(CameraController::list, "/api/cameras", drogon::Get, drogon::Options);
    ADD_METHOD_TO(CameraController::session, "/api/cameras/{1}/session", drogon::Post, drogon::Options);
    ADD_METHOD_TO(CameraController::webrtcOffer, "/api/cameras/{1}/webrtc/offer", drogon::Post, drogon::Options);
    ADD_METHOD_TO(CameraController::webrtcClose, "/api/cameras/{1}/webrtc/{2}", drogon::Delete, drogon::Options);
    // Shares its path with webrtcClose and differs only in the method. The Options entry of
    // webrtcClose already covers this path, so none is added here.
    ADD_METHOD_TO(CameraController::webrtcState, "/api/cameras/{1}/webrtc/{2}", drogon::Get);
    ADD_METHOD_TO(CameraController::ptz, "/api/cameras/{1}/ptz", drogon::Post, drogon::Options);
    ADD_METHOD_TO(CameraController::ptzPresets, "/api/cameras/{1}/ptz/presets", drogon::Get, drogon::Options);
    ADD_METHOD_TO(CameraController::snapshot, "/api/cameras/{1}/snapshot", drogon::Post, drogon::Options);
    ADD_METHOD_TO(CameraController::snapshots, "/api/camera-snapshots", drogon::Get, drogon::Options);
    ADD_METHOD_TO(CameraController::snapshotImage, "/api/camera-snapshots/{1}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(CameraController::media, "/api/cameras/{1}/media/{2}", drogon::Get, drogon::Options);
    // A playlist's sibling may sit in a subfolder: the file name keeps its slashes.
    ADD_METHOD_VIA_REGEX(CameraController::mediaFile, "/api/cameras/([^/]+)/media/([^/]+)/(.+)", drogon::Get,
                         drogon::Options);
    ADD_METHOD_TO(CameraController::getConfig, "/api/config/cameras", drogon::Get, drogon::Options);
    // The Options entry of getConfig covers this path for PUT as well; if that route moves, this
    // one needs its own.
    ADD_METHOD_TO(CameraController::putConfig, "/api/config/cameras", drogon::Put);
    ADD_METHOD_TO(CameraController::discover, "/api/config/cameras/discover", drogon::Post, drogon::Options);
    ADD_METHOD_TO(CameraController::probe, "/api/config/cameras/probe", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void list(const drogon::HttpRequestPtr& req, Callback&& callback);
    void session(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void webrtcOffer(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void webrtcClose(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id,
                     const std::string& sessionId);
    void webrtcState(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id,
                     const std::string& sessionId);
    void ptz(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void ptzPresets(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void snapshot(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void snapshots(const drogon::HttpRequestPtr& req, Callback&& callback);
    void snapshotImage(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    // Media under a ticket, no token: streamed through the front end.
    void media(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id, const std::string& ticket);
    // The three groups of the regex fill id, ticket and file in that order. For
    // /api/cameras/7/media/abc/low/seg1.ts they are "7", "abc" and "low/seg1.ts": the first two
    // groups stop at a slash, the last does not.
    void mediaFile(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id,
                   const std::string& ticket, const std::string& file);
    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void discover(const drogon::HttpRequestPtr& req, Callback&& callback);
    void probe(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Static because drogon builds the controller object, so no constructor call can hand over the
    // services.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Ends searches, probes, offers and media proxies and waits for their threads.
    static void stopWorkers();
};

// Also called from the media proxy's worker threads, not only from the web server's event loops.
video::CameraService& cameraService();
// Applies the "cameras" and "cameraRelay" sections of a whole document; false when the cameras do not parse.
bool applyCameraSettings(const nlohmann::json& document);

}  // namespace ostrel::api
