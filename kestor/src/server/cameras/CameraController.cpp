/*
 * Answers the camera routes by checking the request, moving slow work off the event loop and
 * turning results of one process-wide CameraService into replies. Handlers other than putConfig
 * pass through cameraRoute for preflight, capability and exceptions. From there, disk work goes to
 * offLoop, and calls that wait on a camera or on WebRTC set-up go to the controller's own workers,
 * limited by slots or counters. putConfig runs on the write lane, saves the project file and then
 * applies it live. wire has to run before requests are served, because it fills the shared
 * pointers, path and relay that the handlers read.
 */
#include "server/cameras/CameraController.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <json/value.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/IceServerCredentials.h"
#include "core/KestorServices.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/cameras/CameraMediaProxy.h"
#include "server/cameras/CameraSupport.h"
#include "server/cameras/UserSlots.h"
#include "tls/StreamHandoff.h"
#include "video/CameraMedia.h"
#include "video/CameraService.h"
#include "video/CameraSettings.h"
#include "video/FfmpegWebrtcbinRelay.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// Non-owning pointers stored by wire and loaded at each use. The services behind them must outlive
// the requests and the queued work.
std::atomic<security::AuthManager*> g_cameraAuth{nullptr};
std::atomic<security::AuditLogger*> g_cameraAudit{nullptr};
std::atomic<security::ISecretStore*> g_cameraSecrets{nullptr};
// Guards g_cameraConfigPath and g_relay. A string or a shared_ptr, unlike the atomic pointers
// above, cannot be read while another thread assigns it. configPath() and relay() copy under the
// lock, so nothing slow runs while it is held.
std::mutex g_cameraWiringLock;
std::string g_cameraConfigPath;
// The relay built at start-up; options and the settings view reach it here.
std::shared_ptr<video::FfmpegWebrtcbinRelay> g_relay;

// Counted across all users, unlike the slots below, which also limit each user. onCameraWorker
// raises and lowers them.
std::atomic<int> g_searchesInFlight{0};
std::atomic<int> g_probesInFlight{0};
constexpr int kMaxSearches = 2;
constexpr int kMaxProbes = 4;
constexpr int kMaxOffers = 16;
// 16 places in total and 16 / 4 = 4 for one user, so a single user cannot take up the start of all
// video connections.
UserSlots g_offerSlots{kMaxOffers, kMaxOffers / 4};
// Calls that wait on a camera (PTZ, presets, snapshots), each up to the camera's time-out:
// on the camera workers, two per user, so a camera that does not answer holds neither the
// shared blocking workers nor every place.
constexpr int kMaxCameraCalls = 8;
UserSlots g_cameraCallSlots{kMaxCameraCalls, 2};
constexpr std::size_t kCameraConfigBodyLimit = 1024 * 1024;
// 160 * 1024 = 163840 bytes, for the JSON body around the SDP as well as the SDP itself.
constexpr std::size_t kOfferBodyLimit = 160 * 1024;

// The body as JSON: an object, or nothing when it is not one.
std::optional<json> objectBody(const drogon::HttpRequestPtr& req) {
    auto parsed = parseRequestJson(req);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    // The request arrives as a jsoncpp value, while the camera code takes nlohmann json, so it is
    // written out as text and parsed again. With exceptions switched off, a failed parse gives a
    // discarded value, which the is_object() test below turns into nullopt.
    json body = json::parse(compactJson(*parsed), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return body;
}

// A member read as text; another JSON type counts as missing.
std::string textMember(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void audit(const TokenClaims& claims, const std::string& ip, const std::string& action, const std::string& target,
           bool success) {
    // Without a logger nothing is recorded and the action still goes ahead.
    if (auto* a = g_cameraAudit.load()) a->log(claims.username, claims.role, action, target, success ? "success" : "failure", ip);
}

std::string configPath() {
    std::lock_guard lock(g_cameraWiringLock);
    return g_cameraConfigPath;
}

// The copied shared_ptr keeps the relay alive for the caller even if g_relay is replaced
// meanwhile. It is null until wire has built a relay, and stays null if that failed, so callers
// test it.
std::shared_ptr<video::FfmpegWebrtcbinRelay> relay() {
    std::lock_guard lock(g_cameraWiringLock);
    return g_relay;
}

json cameraConfigReply(const std::vector<video::CameraConfig>& cameras) {
    json list = json::array();
    for (const auto& c : cameras) list.push_back(video::cameraConfigToClientJson(c));
    json status = cameraService().relayStatus();
    // The relay options pass through maskedRelaySection before they go to a client. With no relay
    // built, "options" is simply left out of the status.
    if (auto r = relay()) status["options"] = config::maskedRelaySection(video::cameraRelaySettingsToJson(r->options()));
    return json{{"cameras", std::move(list)}, {"relay", std::move(status)}};
}

// Runs slow camera work off the event loop in the caller's turn; 503 when the pool is full.
void offLoop(const CameraController::Callback& callback, const TokenClaims& claims,
             std::function<drogon::HttpResponsePtr()> work, const char* handler) {
    // The task takes its own copies of the callback and the work because it runs after the handler
    // has returned. The handler name is kept as a bare pointer, so it must be a string literal or
    // something else that lasts as long.
    auto task = [callback, work = std::move(work), handler] {
        try {
            callback(work());
        } catch (const std::exception& e) {
            spdlog::error("[CameraController] {}: {}", handler, sanitizedForLog(e.what()));
            callback(cameraErrorReply(500, "Internal error"));
        }
    };
    // Holds another copy of the callback, so the request can still be answered after the task has
    // been moved into the pool call.
    const auto busy = [callback] { callback(cameraErrorReply(503, "The gateway is busy; try again shortly")); };
    if (!runBlocking(std::move(task), BlockingLane::General, busy, userCaller(claims.username))) busy();
}

// Runs `work` on one of the controller's own workers; `done` gives its place
// back before the answer goes out, also when the worker cannot start.
void runOnCameraWorker(const CameraController::Callback& callback, std::function<drogon::HttpResponsePtr()> work,
                       std::function<void()> done, const char* handler) {
    const bool started = cameraWorkers().start([callback, work = std::move(work), done, handler] {
        // Declared outside the try so that each outcome leads to the same two steps below: done()
        // once, then one answer.
        drogon::HttpResponsePtr reply;
        try {
            reply = work();
        } catch (const std::exception& e) {
            spdlog::error("[CameraController] {}: {}", handler, sanitizedForLog(e.what()));
            reply = cameraErrorReply(500, "Internal error");
        } catch (...) {
            // Exceptions not derived from std::exception end here too; otherwise done() would be
            // skipped and the place would stay taken for good.
            reply = cameraErrorReply(500, "Internal error");
        }
        done();
        callback(reply);
    });
    // The worker body has not run in this case, so the place taken by the caller is given back
    // here.
    if (!started) {
        done();
        callback(cameraErrorReply(503, "The gateway is shutting down"));
    }
}

// A call to a camera for `user`, in one of the user's places.
void onCameraCall(const std::string& user, const CameraController::Callback& callback,
                  std::function<drogon::HttpResponsePtr()> work, const char* handler) {
    // A full pool and a user who already holds two places get the same 503. No place was taken in
    // either case, so there is nothing to give back.
    if (g_cameraCallSlots.take(user) != UserSlots::Taken::Yes)
        return callback(cameraErrorReply(503, "The gateway is busy; try again shortly"));
    // The user name is copied into the release function, because give() must name the same user as
    // take() and the request may be finished by then.
    runOnCameraWorker(callback, std::move(work), [user] { g_cameraCallSlots.give(user); }, handler);
}

// Searches and probes, at most `limit` of a kind at once.
void onCameraWorker(std::atomic<int>& inFlight, int limit, const char* busyText,
                    const CameraController::Callback& callback, std::function<drogon::HttpResponsePtr()> work,
                    const char* handler) {
    // fetch_add returns the count before the increment. With a limit of 2 and two running, the
    // third caller reads 2, undoes its increment and gets the 503. Testing first and incrementing
    // afterwards would let two callers through on the last place.
    if (inFlight.fetch_add(1) >= limit) {
        inFlight.fetch_sub(1);
        return callback(cameraErrorReply(503, busyText));
    }
    // Captured by reference, so the counter must outlive the worker; the callers pass counters
    // with static lifetime.
    runOnCameraWorker(callback, std::move(work), [&inFlight] { inFlight.fetch_sub(1); }, handler);
}

// One user's share of relay sessions follows the relay's own limit.
void shareRelaySessions(const video::RelayOptions& options) {
    // A quarter of the relay's limit, rounded down but at least one: 10 sessions give 2, while 3
    // would give 0 and are raised to 1.
    cameraService().setWebrtcUserShare(std::max<std::uint64_t>(1, options.maxSessions / 4));
}

json memberOr(const json& document, const char* key, json fallback) {
    // The fallback covers a missing key or a document that is no object. A key that is present is
    // returned as it stands, so "cameras": null reaches the parser as null and not as the empty
    // array.
    if (document.is_object())
        if (auto it = document.find(key); it != document.end()) return *it;
    return fallback;
}

// The frame of every camera route: the preflight answer, the caller's capability (none for a
// route its media ticket admits), and no exception leaving the handler. `body` gets the
// caller's claims.
template <typename Body>
void cameraRoute(const drogon::HttpRequestPtr& req, const CameraController::Callback& callback, const char* name,
                 std::optional<Capability> capability, Body&& body) {
    if (answeredOptions(req, callback)) return;
    try {
        TokenClaims claims;
        // Without a capability the claims stay default-constructed, so the body of such a route
        // has no user name to work with.
        if (capability)
            if (auto denied = requireCapability(g_cameraAuth.load(), req, *capability, &claims)) return callback(*denied);
        // The catch below covers what the body does before it returns. Work handed to a worker
        // runs later, outside this try, which is why offLoop and runOnCameraWorker catch for
        // themselves.
        body(claims);
    } catch (const std::exception& e) {
        spdlog::error("[CameraController] {}: {}", name, sanitizedForLog(e.what()));
        callback(cameraErrorReply(500, "Internal error"));
    }
}

}  // namespace

// A function-local static is built on first use, and its initialisation is thread-safe, so callers
// do not depend on the order in which global objects are constructed.
video::CameraService& cameraService() {
    static video::CameraService service;
    return service;
}

// Parses the cameras before touching anything: on an error it returns false, with the relay
// options and the running cameras as they were. A document without a "cameras" key counts as an
// empty list and so replaces the current cameras with none.
bool applyCameraSettings(const json& document) {
    auto parsed = video::parseCameras(memberOr(document, "cameras", json::array()));
    if (!parsed.error.empty()) return false;
    if (auto r = relay()) {
        auto options = video::parseCameraRelaySettings(memberOr(document, "cameraRelay", json::object()));
        // Has to precede setOptions, which moves the options away; the share would otherwise be
        // computed from a moved-from object.
        shareRelaySessions(options);
        r->setOptions(std::move(options));
    }
    cameraService().replaceCameras(std::move(parsed.cameras));
    return true;
}

// Sets up the service in dependency order: shared pointers and path, secret store, relay, snapshot
// folder, then the stored cameras. Failures to load the configuration or to start the relay are
// caught, so the gateway can start without video.
void CameraController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_cameraAuth.store(services.authManager);
    g_cameraAudit.store(services.auditLogger);
    g_cameraSecrets.store(services.secretStore);
    {
        std::lock_guard lock(g_cameraWiringLock);
        g_cameraConfigPath = config.configPath;
    }
    auto& service = cameraService();
    service.setSecretStore(services.secretStore);
    // Two patterns for the two handlers: media serves the path that ends at the ticket, mediaFile
    // the one with a file path after it.
    tls::registerStreamedRoute("GET", "/api/cameras/{}/media/{}");
    tls::registerStreamedRoute("GET", "/api/cameras/{}/media/{}/{*}");
    // Read before the relay is built, because its constructor takes them. Without a project file
    // the defaults apply.
    video::RelayOptions options;
    if (!config.configPath.empty()) {
        try {
            options = video::parseCameraRelaySettings(
                memberOr(config::loadConfigDocument(config.configPath), "cameraRelay", json::object()));
        } catch (...) {
            // Defaults, as for a project without the section.
        }
    }
    shareRelaySessions(options);
    std::shared_ptr<video::FfmpegWebrtcbinRelay> built;
    try {
        built = std::make_shared<video::FfmpegWebrtcbinRelay>(options);
    } catch (const std::exception& e) {
        // No thread for its sweeper or the hub's janitor: the null relay stays.
        spdlog::warn("[CameraController] video relay not active: {}", sanitizedForLog(e.what()));
    }
    if (built) {
        {
            // The relay is published here before its availability is checked. One that reports
            // itself unavailable is thus still reachable for options, the settings view and
            // stopWorkers, while the service does not get it.
            std::lock_guard lock(g_cameraWiringLock);
            g_relay = built;
        }
        // Unavailable: the relay the service already has (the null one) stays.
        if (const auto description = built->describe(); description.available)
            service.setRelay(built);
        else
            spdlog::warn("[CameraController] video relay not active: {}", description.detail);
    }
    // Without a project file there is no folder to derive and there are no stored cameras to load;
    // the relay set up above stays in use.
    if (config.configPath.empty()) return;
    // The folder beside the project file; a project in the root keeps "/".
    const std::string& path = config.configPath;
    const auto slash = path.find_last_of('/');
    // "/srv/plant/project.json" gives "/srv/plant", and "/srv//project.json" first gives "/srv/",
    // which the loop below trims to "/srv". "/project.json" and "project.json" both come out
    // empty, and the slash position tells them apart.
    std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (parent.empty() && slash != std::string::npos) parent = "/";
    // For a bare file name the snapshot folder is relative to the working directory, which is also
    // where that project file is found.
    service.setSnapshotDirectory(parent.empty() ? std::filesystem::path("camera_snapshots")
                                                : std::filesystem::path(parent) / "camera_snapshots");
    // A file that cannot be read or a list that does not parse leaves the service's cameras
    // untouched and costs only a warning.
    try {
        auto parsed = video::parseCameras(
            memberOr(config::loadConfigDocument(config.configPath), "cameras", json::array()));
        if (!parsed.error.empty())
            spdlog::warn("[CameraController] stored cameras ignored: {}", sanitizedForLog(parsed.error));
        else
            service.replaceCameras(std::move(parsed.cameras));
        spdlog::info("[CameraController] {} camera(s) loaded.", service.cameras().size());
    } catch (const std::exception& e) {
        spdlog::warn("[CameraController] no camera config loaded: {}", sanitizedForLog(e.what()));
    }
}

// Ends camera work in stages, so that calls in progress get a chance to give up before their
// threads are waited for. Joining the workers first could block on a call that nothing has told to
// stop.
void CameraController::stopWorkers() {
    cameraService().stop();
    // Sessions, sweeper and camera upstreams first: offers being answered give up,
    // and the last of them lets the hub go before its worker is joined below.
    if (auto r = relay()) r->stop();
    // The workers come last because their work uses the service and the relay. A start refused
    // from here on is answered by the 503 in runOnCameraWorker.
    cameraWorkers().stopAll();
}

void CameraController::list(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Capturing by reference is fine for this outer lambda, which cameraRoute calls before
    // returning. The inner work lambdas outlive the handler and must therefore capture by value,
    // here and in the handlers below.
    cameraRoute(req, callback, "list", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        offLoop(callback, claims, [] { return noStoreJsonResponse(200, cameraService().publicList()); }, "list");
    });
}

void CameraController::media(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id,
                             const std::string& ticket) {
    // An empty file name stands for a path that ends at the ticket; planMediaFetch sorts out the
    // rest.
    mediaFile(req, std::move(callback), id, ticket, std::string());
}

void CameraController::mediaFile(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id,
                                 const std::string& ticket, const std::string& file) {
    // No capability is asked for, since the ticket in the path is what planMediaFetch judges. The
    // Range header goes along so that a partial request can be planned as one.
    cameraRoute(req, callback, "media", std::nullopt, [&](const TokenClaims&) {
        auto job = video::planMediaFetch(cameraService(), id, ticket, file, req->getHeader("Range"));
        if (!job) return callback(cameraErrorReply(job.error()));
        // The body is streamed by the front end; a request that did not come through it cannot be.
        std::string offer = req->getHeader(tls::kStreamOfferHeader);
        if (offer.empty()) return callback(cameraErrorReply(503, "The gateway is busy; try again shortly"));
        // The job and the stream offer are moved into the proxy, which has the callback and
        // answers the request from here on.
        startProxy(std::move(*job), std::move(offer), callback);
    });
}

void CameraController::session(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    cameraRoute(req, callback, "session", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        auto media = cameraService().openMedia(id, claims.username);
        if (!media) return callback(cameraErrorReply(media.error()));
        json body = {{"mode", media->mode}, {"ticket", media->ticket}, {"ttlSeconds", media->ttlSeconds}};
        // Left out when empty, so a client can tell by the key alone whether there is a media
        // address to open.
        if (!media->mediaUrl.empty()) body["mediaUrl"] = media->mediaUrl;
        callback(noStoreJsonResponse(200, body));
    });
}

void CameraController::webrtcOffer(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    cameraRoute(req, callback, "webrtcOffer", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        if (auto tooLarge = refuseLargeBody(req, kOfferBodyLimit)) return callback(tooLarge);
        auto body = objectBody(req);
        if (!body) return callback(cameraErrorReply(400, "Body must be a JSON object"));
        // A missing or non-text "sdp" becomes an empty string and is passed on, so a refusal for
        // it has to come from openWebrtc.
        const std::string offer = textMember(*body, "sdp");
        const std::string user = claims.username;
        // The place is taken after the body checks, so a request refused for its body never holds
        // one. After Yes the code goes straight to runOnCameraWorker, which gives the place back
        // on its paths.
        switch (g_offerSlots.take(user)) {
            case UserSlots::Taken::AllBusy:
                return callback(cameraErrorReply(503, "too many video connections are starting"));
            case UserSlots::Taken::UserBusy:
                return callback(cameraErrorReply(503, "too many video connections are starting for this user"));
            case UserSlots::Taken::Yes: break;
        }
        runOnCameraWorker(
            callback,
            [id, offer, user] {
                auto session = cameraService().openWebrtc(id, offer, user);
                return session ? noStoreJsonResponse(200, json{{"sessionId", session->sessionId},
                                                               {"sdp", session->answer},
                                                               {"type", "answer"}})
                               : cameraErrorReply(session.error());
            },
            [user] { g_offerSlots.give(user); }, "webrtcOffer");
    });
}

void CameraController::webrtcClose(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string&,
                                   const std::string& sessionId) {
    cameraRoute(req, callback, "webrtcClose", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        // The outcome is not looked at: an unknown or already closed session also gets the 204, so
        // a client can repeat the call. The user name goes along with the session id, whereas the
        // camera id in the path is not used.
        cameraService().closeWebrtc(sessionId, claims.username);
        auto resp = drogon::HttpResponse::newHttpResponse();
        resp->setStatusCode(drogon::k204NoContent);
        callback(resp);
    });
}

void CameraController::webrtcState(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string&,
                                   const std::string& sessionId) {
    cameraRoute(req, callback, "webrtcState", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        // Answered on the event loop, without a worker or a slot. As in webrtcClose, the session
        // is looked up by its id and the user name, not by the camera in the path.
        callback(noStoreJsonResponse(200, json{{"state", cameraService().webrtcState(sessionId, claims.username)}}));
    });
}

void CameraController::ptz(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    // Moving a camera needs TagWrite, while reading its presets needs only RuntimeAccess.
    cameraRoute(req, callback, "ptz", Capability::TagWrite, [&](const TokenClaims& claims) {
        if (auto tooLarge = refuseLargeBody(req)) return callback(tooLarge);
        auto body = objectBody(req);
        if (!body) return callback(cameraErrorReply(400, "Body must be a JSON object"));
        auto command = video::parsePtzRequest(*body);
        if (!command) return callback(cameraErrorReply(400, command.error()));
        // Read now, while the request is at hand; the worker needs the address later for its audit
        // row.
        const std::string ip = clientAddress(req);
        onCameraCall(claims.username, callback,
                [id, command = *command, claims, ip] {
                    auto sent = cameraService().ptz(id, command);
                    // The audit target names the camera and the action, plus the preset token if
                    // there is one: moving "gate" gives "gate:move", and recalling preset "2"
                    // gives "gate:preset:2".
                    std::string target = id + ":" +
                                         (command.action == video::PtzAction::Move   ? "move"
                                          : command.action == video::PtzAction::Stop ? "stop"
                                                                                     : "preset");
                    if (!command.presetToken.empty()) target += ":" + command.presetToken;
                    // Written after the camera has answered, so the row records the real outcome,
                    // and on the worker, where waiting does not hold up the event loop.
                    audit(claims, ip, "CAMERA_PTZ", target, sent.has_value());
                    return sent ? noStoreJsonResponse(200, json{{"ok", true}}) : cameraErrorReply(sent.error());
                },
                "ptz");
    });
}

void CameraController::ptzPresets(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    cameraRoute(req, callback, "ptzPresets", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        onCameraCall(claims.username, callback,
                [id] {
                    auto presets = cameraService().ptzPresets(id);
                    // A failed query becomes an error reply, whereas a camera without presets
                    // gives a 200 with an empty array, so a client can tell the two apart.
                    if (!presets) return cameraErrorReply(presets.error());
                    json list = json::array();
                    for (const auto& p : *presets) list.push_back({{"token", p.token}, {"name", p.name}});
                    return noStoreJsonResponse(200, json{{"presets", std::move(list)}});
                },
                "ptzPresets");
    });
}

void CameraController::snapshot(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    cameraRoute(req, callback, "snapshot", Capability::TagWrite, [&](const TokenClaims& claims) {
        if (auto tooLarge = refuseLargeBody(req)) return callback(tooLarge);
        json body = json::object();
        // An empty body is allowed and means a snapshot without alarm or note. A body that is
        // present must be a JSON object.
        if (!req->body().empty()) {
            auto parsed = objectBody(req);
            if (!parsed) return callback(cameraErrorReply(400, "Body must be a JSON object"));
            body = std::move(*parsed);
        }
        const std::string alarmId = textMember(body, "alarmId");
        const std::string note = textMember(body, "note");
        const std::string ip = clientAddress(req);
        onCameraCall(claims.username, callback,
                [id, alarmId, note, claims, ip] {
                    auto taken = cameraService().takeSnapshot(id, claims.username, alarmId, note);
                    // The audit target grows with what is known. With alarm "17" a failed snapshot
                    // of "gate" gives "gate alarm=17"; a successful one also gets " file=" and the
                    // stored file name.
                    std::string target = id;
                    if (!alarmId.empty()) target += " alarm=" + alarmId;
                    if (taken) target += " file=" + taken->file;
                    audit(claims, ip, "CAMERA_SNAPSHOT", target, taken.has_value());
                    return taken ? noStoreJsonResponse(201, video::snapshotToJson(*taken)) : cameraErrorReply(taken.error());
                },
                "snapshot");
    });
}

void CameraController::snapshots(const drogon::HttpRequestPtr& req, Callback&& callback) {
    cameraRoute(req, callback, "snapshots", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        // The index is read from disk: off the event loop.
        offLoop(
            callback, claims,
            [alarmId = req->getParameter("alarmId"), cameraId = req->getParameter("cameraId")] {
                // A missing query parameter arrives as an empty string, so both filters are always
                // passed to listSnapshots, set or not.
                json list = json::array();
                for (const auto& r : cameraService().listSnapshots(alarmId, cameraId))
                    list.push_back(video::snapshotToJson(r));
                return noStoreJsonResponse(200, json{{"snapshots", std::move(list)}});
            },
            "snapshots");
    });
}

void CameraController::snapshotImage(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    cameraRoute(req, callback, "snapshotImage", Capability::RuntimeAccess, [&](const TokenClaims& claims) {
        // Looked up off the event loop and sent from disk, not read into memory. The file is opened
        // once and checked as opened: a pipe or link swapped in after a check by name would be
        // what the reply read from.
        offLoop(
            callback, claims,
            [name] {
                const auto path = cameraService().snapshotPath(name);
                // An unknown name and a file that cannot be opened both end as -1 and so get the
                // same 404. The descriptor opened here is the one the reply reads from.
                const int fd = path ? platform::openRegularFile(*path) : -1;
                if (fd < 0) return cameraErrorReply(404, "no such snapshot");
                // Closed when the reply is done with it, sent or cut short.
                const std::shared_ptr<int> file(new int(fd), [](int* f) {
                    ::close(*f);
                    // The descriptor number sits on the heap so that a shared_ptr can count its
                    // users. std::function needs a copyable callable, and with shared ownership
                    // the file is closed once, after the last copy is gone.
                    delete f;
                });
                auto resp = drogon::HttpResponse::newStreamResponse(
                    [file](char* buffer, std::size_t size) -> std::size_t {
                        // Drogon calls with a null buffer when the stream is over, so there is
                        // nothing to read into. The file is closed by the shared_ptr, not here.
                        if (!buffer) return 0;
                        ssize_t n;
                        // A read interrupted by a signal is repeated; returning 0 for it would end
                        // the image too early.
                        do n = ::read(*file, buffer, size);
                        while (n < 0 && errno == EINTR);
                        // A return of 0 ends the stream. A read error is treated like the end of
                        // the file, because the status line may already have been sent and can no
                        // longer change.
                        return n > 0 ? static_cast<std::size_t>(n) : 0;
                    },
                    "", drogon::CT_CUSTOM, "image/jpeg");
                // "private" keeps shared caches from storing an image that needs a signed-in user;
                // the browser itself may reuse it for an hour.
                resp->addHeader("Cache-Control", "private, max-age=3600");
                resp->addHeader("X-Content-Type-Options", "nosniff");
                return resp;
            },
            "snapshotImage");
    });
}

void CameraController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    cameraRoute(req, callback, "getConfig", Capability::KestorConfig, [&](const TokenClaims&) {
        json reply = cameraConfigReply(cameraService().cameras());
        // Tells the client that camera settings take effect without a restart, as putConfig
        // applies them live.
        reply["restartRequired"] = false;
        callback(noStoreJsonResponse(200, reply));
    });
}

// The save takes the config write lock, writes and syncs the project file and the secrets, and
// waits for its audit row: on the write lane, off the event loops.
void CameraController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // The request pointer is captured by value to keep the body alive until the turn comes. This
    // handler does not use cameraRoute, so the checks and both try blocks below do that work on
    // the lane.
    inTurn(ProjectLane::Writes, g_cameraAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        // Declared outside the try blocks because the audit rows written further down, also from
        // the last catch, need the claims and the address.
        TokenClaims claims;
        std::string ip;
        std::optional<json> body;
        try {
            if (auto denied = requireCapability(g_cameraAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*denied);
            if (auto tooLarge = refuseLargeBody(req, kCameraConfigBodyLimit)) return callback(tooLarge);
            ip = clientAddress(req);
            body = objectBody(req);
        } catch (const std::exception& e) {
            spdlog::error("[CameraController] putConfig: {}", sanitizedForLog(e.what()));
            return callback(cameraErrorReply(500, "Internal error"));
        }
        // Only the presence of the key is tested here. Its content is judged by
        // saveCameraSettings, which reports a bad list as status 400.
        if (!body || !body->contains("cameras"))
            return callback(cameraErrorReply(400, "Body must be an object with a cameras array"));
        try {
            auto saved = video::saveCameraSettings(configPath(), *body, g_cameraSecrets.load());
            // A 400 is the caller's mistake: its text goes back to the client and no audit row is
            // written. Other failures are audited and logged, and the client gets a general
            // message without the details.
            if (saved.status == 400) return callback(cameraErrorReply(400, saved.error));
            if (saved.status != 200) {
                audit(claims, ip, "CAMERAS_CONFIG_SAVE", "cameras", false);
                spdlog::error("[CameraController] putConfig: {}", sanitizedForLog(saved.error));
                return callback(cameraErrorReply(500, "Internal error"));
            }
            (void)applyCameraSettings(saved.document);
            // The settings are on disk and have been applied by this point, so the success row
            // follows the save and not the mere attempt.
            const std::string count = std::to_string(saved.cameras.size());
            audit(claims, ip, "CAMERAS_CONFIG_SAVE", count + " camera(s)", true);
            spdlog::info("[CameraController] camera config saved and applied live ({} camera(s)).", count);
            // Built from the cameras that were saved, so the client sees the stored result of its
            // request, in the same form as getConfig returns it.
            json reply = cameraConfigReply(saved.cameras);
            reply["restartRequired"] = false;
            callback(noStoreJsonResponse(200, reply));
        } catch (const std::exception& e) {
            audit(claims, ip, "CAMERAS_CONFIG_SAVE", "cameras", false);
            spdlog::error("[CameraController] putConfig: {}", sanitizedForLog(e.what()));
            callback(cameraErrorReply(500, "Internal error"));
        }
    });
}

void CameraController::discover(const drogon::HttpRequestPtr& req, Callback&& callback) {
    cameraRoute(req, callback, "discover", Capability::KestorConfig, [&](const TokenClaims&) {
        // Limited by the global search counter and not by the per-user slots, so two searches
        // started by one user also make a third user wait.
        onCameraWorker(g_searchesInFlight, kMaxSearches, "A search is already running. Try again in a moment.",
                       callback,
                       [] {
                           json list = json::array();
                           for (const auto& c : cameraService().discover(2500))
                               list.push_back(video::discoveredCameraToJson(c));
                           return noStoreJsonResponse(200, json{{"cameras", std::move(list)}});
                       },
                       "discover");
    });
}

void CameraController::probe(const drogon::HttpRequestPtr& req, Callback&& callback) {
    cameraRoute(req, callback, "probe", Capability::KestorConfig, [&](const TokenClaims& claims) {
        if (auto tooLarge = refuseLargeBody(req)) return callback(tooLarge);
        auto body = objectBody(req);
        if (!body) return callback(cameraErrorReply(400, "Body must be a JSON object"));
        const std::string xaddr = textMember(*body, "xaddr");
        video::CameraCredentials creds{textMember(*body, "username"), textMember(*body, "password")};
        // Sizes count bytes, not characters: a user name of 128 bytes passes and one of 129 is
        // refused. A missing credential is an empty string and passes.
        if (creds.username.size() > 128 || creds.password.size() > 256)
            return callback(cameraErrorReply(400, "User name or password too long"));
        const std::string ip = clientAddress(req);
        // A malformed address is the caller's mistake: no camera was asked.
        // Its audit row is waited for off the event loop.
        if (!video::isProbeAddress(xaddr)) {
            // Uses the general blocking workers, not a probe place, since nothing but the audit
            // row is waited for. The reply has the same error and kind members as a failed probe,
            // so a client can handle both alike.
            return offLoop(
                callback, claims,
                [xaddr, claims, ip] {
                    audit(claims, ip, "CAMERA_PROBE", xaddr, false);
                    return noStoreJsonResponse(400,
                                               json{{"error", "That is not a camera address."}, {"kind", "unreachable"}});
                },
                "probe");
        }
        onCameraWorker(
            g_probesInFlight, kMaxProbes, "Too many cameras are being set up. Try again in a moment.", callback,
            [xaddr, creds, claims, ip]() -> drogon::HttpResponsePtr {
                // decltype does not run the call, it only names its result type. The optional lets
                // the variable be declared before the try and filled inside it, so the result is
                // still in scope afterwards.
                std::optional<decltype(cameraService().probeOnvif(xaddr, creds))> result;
                try {
                    result.emplace(cameraService().probeOnvif(xaddr, creds));
                } catch (...) {
                    // A thrown probe gets its failure row here and is then passed on to
                    // runOnCameraWorker, which logs it and answers 500.
                    audit(claims, ip, "CAMERA_PROBE", xaddr, false);
                    throw;
                }
                audit(claims, ip, "CAMERA_PROBE", xaddr, result->has_value());
                // The first star opens the optional, which is filled by now. The second, in
                // **result, takes the value out of the expected inside it.
                if (*result) return noStoreJsonResponse(200, video::setupResultToJson(**result));
                const auto kind = result->error().kind;
                const char* kindName = kind == video::OnvifErrorKind::Unauthorized  ? "unauthorized"
                                       : kind == video::OnvifErrorKind::Unsupported ? "unsupported"
                                                                                     : "unreachable";
                // 502 says that the camera could not be reached. 422 covers a camera that refused
                // the credentials or is not supported, where the client has to change its input.
                // The "kind" text tells those two apart.
                return noStoreJsonResponse(kind == video::OnvifErrorKind::Unreachable ? 502 : 422,
                                           json{{"error", result->error().message}, {"kind", kindName}});
            },
            "probe");
    });
}

}  // namespace ostrel::api
