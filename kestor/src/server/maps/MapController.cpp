/*
 * Serves map settings, tiles and map pack files over HTTP and takes pack uploads. Handlers check a
 * capability and then hand slow work on: pack reads go to the pack workers, changes to the write
 * lane, upstream tiles to the proxy, and streamed uploads to threads of their own. An upload's
 * answer travels through its source once that has been claimed, while Drogon only gets a 202.
 * `wire` has to run before requests are served, and `stopWorkers` ends the uploads and the tile
 * proxy at shutdown.
 */
#include "server/maps/MapController.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include <json/value.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "maps/MapConfig.h"
#include "maps/MapPack.h"
#include "maps/MapPackFiles.h"
#include "maps/MapSettings.h"
#include "maps/TileLookup.h"
#include "maps/TileProxy.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/WorkerThreads.h"
#include "tls/StreamHandoff.h"

namespace ostrel::api {

namespace {

// Atomic because `wire` stores these pointers while request, lane and upload threads load them.
// The objects are borrowed and must outlive those threads.
std::atomic<security::AuthManager*> g_mapAuth{nullptr};
std::atomic<security::AuditLogger*> g_mapAudit{nullptr};

// A section of 32 long origins, a 2 KB template and the rest fits many times over.
constexpr std::size_t kMapSettingsBodyLimit = 64 * 1024;
// Pack uploads taking their body at once, and how long one may wait for its next bytes.
constexpr std::size_t kMaxPackUploads = 2;
// Counted afresh for each read, so a large pack may take far longer than 60 seconds in total as
// long as bytes keep arriving.
constexpr int kPackUploadIdleSeconds = 60;

// Reads the client's address from the request, so it suits handlers that still hold one. It is
// called after the outcome is known, and without an audit logger it does nothing.
void auditMapChange(const TokenClaims& claims, const drogon::HttpRequestPtr& req, const std::string& action,
                    const std::string& target, bool success) {
    if (auto* audit = g_mapAudit.load())
        audit->log(claims.username, claims.role, action, target, success ? "success" : "failure", clientAddress(req));
}

std::shared_ptr<drogon::HttpResponse> tileResponse(const CachedTile& tile) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(drogon::k200OK);
    resp->setContentTypeString(tile.contentType);
    resp->setBody(tile.bytes);
    // 86400 seconds is one day. "private" keeps the tile out of shared caches, since it was handed
    // out after a capability check.
    resp->addHeader("Cache-Control", "private, max-age=86400");
    // The content type is the one stored with the tile; this header stops a browser from guessing
    // another from the bytes.
    resp->addHeader("X-Content-Type-Options", "nosniff");
    return resp;
}

// Uploads whose body is being taken; stopping abandons them, so no thread waits on a client.
class PackUploads {
public:
    // The test and the insert happen under one lock, so two uploads cannot both take the last
    // place. A caller that gets true owes an `end` for the same source; one that gets false must
    // not start reading.
    bool begin(const std::shared_ptr<tls::UploadSource>& source) {
        std::lock_guard lock(mutex_);
        if (stopping_ || active_.size() >= kMaxPackUploads) return false;
        active_.insert(source);
        return true;
    }
    void end(const std::shared_ptr<tls::UploadSource>& source) {
        std::lock_guard lock(mutex_);
        active_.erase(source);
    }
    // Sets the flag and copies the set under the same lock, so an upload is either in the copy and
    // abandoned or refused by `begin`. `abandon` is called with the lock released, because the
    // upload threads it wakes need that lock in `end`.
    void abandonAll() {
        std::set<std::shared_ptr<tls::UploadSource>> active;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            active = active_;
        }
        for (const auto& source : active) source->abandon();
    }

private:
    std::mutex mutex_;
    std::set<std::shared_ptr<tls::UploadSource>> active_;
    // Nothing sets this back to false, so no upload is admitted after `abandonAll`.
    bool stopping_ = false;
};

PackUploads g_packUploads;

// Created on first use. Starting and stopping both go through this function and so reach the same
// set of threads.
WorkerThreads& packUploadThreads() {
    static WorkerThreads threads;
    return threads;
}

// Work that reads packs (listings, the street map's header) runs on the pack
// workers, never on a request thread.
void onPackWorkers(const MapController::Callback& callback, std::function<drogon::HttpResponsePtr()> work,
                   const char* handler) {
    // Catches what `work` throws, so the client still gets an answer and the exception does not
    // leave the worker. `handler` is kept as a bare pointer until the task runs, so callers must
    // pass a string literal.
    const auto task = [callback, work = std::move(work), handler] {
        try {
            callback(work());
        } catch (const std::exception& e) {
            spdlog::error("[MapController] {}: {}", handler, platform::sanitizedForLog(e.what()));
            callback(jsonError(500, "Internal error"));
        }
    };
    const auto busy = [callback] { callback(jsonError(503, "The gateway is busy; try again shortly")); };
    // False means that the task was not taken on, so the 503 is sent from here; otherwise the
    // client would be left without an answer.
    if (!runBlocking(task, BlockingLane::MapPacks, busy)) busy();
}

}  // namespace

// `configureMapConfig` has to come before the settings are first loaded at the end, because it
// says where they are. The pack folder sits beside the configuration file: "/srv/k/project.json"
// gives "/srv/k/maps". An empty configuration path gives an empty folder, which `getPmtiles`
// answers with 400.
void MapController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_mapAuth.store(services.authManager);
    g_mapAudit.store(services.auditLogger);
    const std::filesystem::path configPath(config.configPath);
    const std::string folder = config.configPath.empty() ? std::string() : (configPath.parent_path() / "maps").string();
    configureMapConfig(config.configPath, folder, services.secretStore);
    // Both methods are registered with the tls layer, so a pack sent by either can arrive as an
    // offer that `putPack` then finds in the request header.
    tls::registerUploadRoute("PUT", "/api/maps/packs/{}");
    tls::registerUploadRoute("POST", "/api/maps/packs/{}");
    // Loaded now, so the security headers of every response find it ready.
    (void)currentMapSettings();
}

// Only the capability check runs on the request thread. The `try` here covers that part; errors in
// the handed-over work are caught in `onPackWorkers`.
void MapController::getAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    try {
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig)) return callback(*denied);
        onPackWorkers(callback, [] {
            // Read once, so "maps" and "configured" describe the same settings even if a save
            // happens in between.
            const auto settings = currentMapSettings();
            return nlohmannReply(200, {{"maps", mapSettingsToJson(settings)},
                                       {"configured", settings.isConfigured()},
                                       {"packs", listMapPacks()}});
        }, "getAdminConfig");
    } catch (const std::exception& e) {
        spdlog::error("[MapController] getAdminConfig: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

// The save reads and writes the document on the write lane, off the event loops.
void MapController::putAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    // The capability check sits inside the lane's work, which also leaves the claims at hand for
    // the audit row.
    inTurn(ProjectLane::Writes, g_mapAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        try {
            TokenClaims claims;
            if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*denied);
            // Checked before parsing, so an oversized body costs no parsing work.
            if (auto tooLarge = refuseLargeBody(req, kMapSettingsBodyLimit)) return callback(tooLarge);
            auto parsed = parseRequestJson(req);
            if (!parsed) return callback(jsonError(400, "Body must be valid JSON"));
            // The request is parsed with JsonCpp while the settings code takes nlohmann, so the
            // value passes through compact text. The final `false` turns a parse failure into a
            // discarded value instead of an exception.
            const nlohmann::json body = nlohmann::json::parse(compactJson(*parsed), nullptr, false);
            const auto result = saveMapSettings(body);
            // A 500 is the one refusal that is audited as a failure. Other statuses are answered
            // without an audit row.
            if (result.status == 500) {
                auditMapChange(claims, req, "MAP_CONFIG_SAVE", "maps", false);
                return callback(jsonError(500, result.error));
            }
            if (result.status != 200) return callback(jsonError(result.status, result.error));
            auditMapChange(claims, req, "MAP_CONFIG_SAVE", result.sourceName, true);
            callback(nlohmannReply(200, result.reply));
        } catch (const std::exception& e) {
            spdlog::error("[MapController] putAdminConfig: {}", platform::sanitizedForLog(e.what()));
            callback(jsonError(500, "Internal error"));
        }
    });
}

void MapController::getRuntimeConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    try {
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::RuntimeAccess)) return callback(*denied);
        // Runs on the pack workers because building the runtime configuration can involve reading
        // a pack's header.
        onPackWorkers(callback, [] { return nlohmannReply(200, runtimeMapConfig()); }, "getRuntimeConfig");
    } catch (const std::exception& e) {
        spdlog::error("[MapController] getRuntimeConfig: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

// `lookupTile` decides between three ways to answer: read the tile from a pack, return one already
// at hand, or fetch it from the tile server. The order of the tests matters, as `lookup.tile` may
// be dereferenced only when there is neither a pack path nor a fetch to make.
void MapController::getTile(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& z,
                            const std::string& x, const std::string& y) {
    if (answeredOptions(req, callback)) return;
    try {
        TokenClaims claims;
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::RuntimeAccess, &claims))
            return callback(*denied);
        auto lookup = lookupTile(z, x, y);
        if (lookup.status != 200) return callback(jsonError(lookup.status, lookup.error));
        if (!lookup.packPath.empty()) {
            // A pack is read on workers of its own: a slow or hostile pack never holds a request thread.
            const auto read = [lookup, callback] {
                try {
                    const auto answer = readPackTile(lookup);
                    callback(answer.status == 200 ? tileResponse(*answer.tile) : jsonError(answer.status, answer.error));
                } catch (const std::exception& e) {
                    spdlog::error("[MapController] getTile: {}", platform::sanitizedForLog(e.what()));
                    callback(jsonError(500, "Internal error"));
                }
            };
            const auto busy = [callback] { callback(jsonError(503, "The gateway is busy; try again shortly")); };
            if (!runBlocking(read, BlockingLane::MapPacks, busy)) busy();
            // The worker or `busy` now owns the answer; going on would answer the request a second
            // time.
            return;
        }
        if (!lookup.fetch) return callback(tileResponse(*lookup.tile));
        // Answered from the proxy thread when the tile server has replied. Callers who
        // have not signed in share one principal.
        fetchUpstreamTile(lookup.url, lookup.origin, lookup.cacheKey, claims.username,
                          [callback = std::move(callback)](TileFetchOutcome outcome) {
                              // `outcome.tile` is dereferenced only after the status is known to
                              // be 200, as a failed fetch brings an error text instead.
                              if (outcome.status != 200) return callback(jsonError(outcome.status, outcome.error));
                              callback(tileResponse(*outcome.tile));
                          });
    } catch (const std::exception& e) {
        spdlog::error("[MapController] getTile: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

void MapController::listPacks(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    try {
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig)) return callback(*denied);
        onPackWorkers(callback, [] { return nlohmannReply(200, listMapPacks()); }, "listPacks");
    } catch (const std::exception& e) {
        spdlog::error("[MapController] listPacks: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

// Takes one of two ways, depending on whether the body is still held by the front end. Without an
// offer header the whole body is already in `req`, which the lane's work captures so that the
// bytes stay alive until they are stored.
void MapController::putPack(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    if (answeredOptions(req, callback)) return;
    try {
        TokenClaims claims;
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);
        // A pack of any size comes through the front end without its body, which is taken
        // from there only once the caller and the length have passed.
        if (const std::string offer = req->getHeader(tls::kUploadOfferHeader); !offer.empty())
            return takeStreamedPack(req, std::move(callback), name, offer, claims);
        // A body that came whole (chunked, or not through the front end) is written, synced and
        // opened as a pack on the write lane: a large one would hold every client of this loop.
        inTurn(ProjectLane::Writes, g_mapAuth.load(), req, std::move(callback),
               [req, name, claims](const LaneCallback& callback) {
                   try {
                       const auto result = storeUploadedPack(mapsFolder(), name, req->body());
                       // Only a stored pack is audited; a refused one is answered with its own
                       // status and leaves no row.
                       if (result.status != 200) return callback(jsonError(result.status, result.error));
                       auditMapChange(claims, req, "UPLOAD_MAP_PACK", name, true);
                       callback(nlohmannReply(200, result.pack));
                   } catch (const std::exception& e) {
                       spdlog::error("[MapController] putPack: {}", platform::sanitizedForLog(e.what()));
                       callback(jsonError(500, "Internal error"));
                   }
               });
    } catch (const std::exception& e) {
        spdlog::error("[MapController] putPack: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

// Works in two phases divided by the claim. Before it, a refusal is an ordinary response through
// `callback`. After it, the real answer must go to `source`, and `callback` gets only the 202.
// Everything the upload thread needs is copied into it, because this function returns while the
// body is still arriving.
void MapController::takeStreamedPack(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name,
                                     const std::string& offer, const TokenClaims& claims) {
    // Refused before the claim: the client is not asked for its body, and the front end
    // sends this answer as it stands.
    const auto length = tls::uploadOfferLength(offer);
    if (!length) return callback(jsonError(503, "The gateway is busy; try again shortly"));
    const std::string folder = mapsFolder();
    if (auto refused = checkPackUpload(folder, name, *length); refused.status != 200)
        return callback(jsonError(refused.status, refused.error));
    auto source = tls::claimUploadOffer(offer);
    if (!source) return callback(jsonError(503, "The gateway is busy; try again shortly"));
    // From the claim on, the answer goes through the source; the web server's answer is the 202.
    auto accepted = drogon::HttpResponse::newHttpResponse();
    accepted->setStatusCode(drogon::k202Accepted);
    accepted->setContentTypeString("application/json");
    // Both calls are needed: the first gives the client its error, the second completes the
    // request on Drogon's side.
    const auto refuse = [&](int status, const std::string& error) {
        source->answer(status, "application/json", nlohmann::json{{"error", error}}.dump());
        callback(accepted);
    };
    // The place is taken before the thread starts, so the limit of two also counts uploads whose
    // thread has not run yet.
    if (!g_packUploads.begin(source)) return refuse(503, "The gateway is busy; try again shortly");
    // Read now because the thread is given the address and not the request.
    const std::string ip = clientAddress(req);
    const bool started = packUploadThreads().start([source, folder, name, claims, ip] {
        PackChangeResult result;
        try {
            // The reader hands over one chunk per call and returns false for every result other
            // than Data. A timeout and an abandoned upload therefore both look like the end of the
            // bytes to `storeUploadedPack`, which also has the announced length.
            result = storeUploadedPack(folder, name, source->length(), [&](std::string& chunk) {
                const auto got =
                    source->read(chunk, std::chrono::steady_clock::now() + std::chrono::seconds(kPackUploadIdleSeconds));
                return got == tls::UploadSource::Read::Data;
            });
        } catch (const std::exception& e) {
            spdlog::error("[MapController] putPack: {}", platform::sanitizedForLog(e.what()));
            // Turned into a result instead of being rethrown, so that the code below still
            // releases the place and answers the client.
            result = {500, "Internal error", {}};
        }
        // Its place is given back however the answer goes: a place kept would refuse every
        // later upload.
        struct EndUpload {
            const std::shared_ptr<tls::UploadSource>& source;
            ~EndUpload() { g_packUploads.end(source); }
        } endUpload{source};
        // A pack's title and attribution are the file's own bytes, not always UTF-8.
        const auto text = [](const nlohmann::json& body) {
            // By default `dump` throws on bytes that are not valid UTF-8. Here they are replaced,
            // so an odd title cannot turn a stored pack into an error answer.
            return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
        try {
            if (result.status == 200) {
                // Logged directly, as `auditMapChange` would need the request, which this thread
                // does not hold.
                if (auto* audit = g_mapAudit.load())
                    audit->log(claims.username, claims.role, "UPLOAD_MAP_PACK", name, "success", ip);
                source->answer(200, "application/json", text(result.pack));
            } else {
                source->answer(result.status, "application/json", text(nlohmann::json{{"error", result.error}}));
            }
        } catch (const std::exception& e) {
            spdlog::error("[MapController] putPack: {}", platform::sanitizedForLog(e.what()));
            // A fixed text that needs no serialization, so nothing about the result can make
            // building this answer fail.
            source->answer(500, "application/json", R"({"error":"Internal error"})");
        }
    });
    // The thread's work never ran, so its `EndUpload` did not either and the place has to be given
    // back here. The source is already claimed, hence `refuse` and not a plain response.
    if (!started) {
        g_packUploads.end(source);
        return refuse(503, "The gateway is shutting down");
    }
    // The front end keeps this answer's headers for the one the upload's thread gives.
    callback(accepted);
}

// Uploads are abandoned first, because a thread waiting in `read` could otherwise hold up the stop
// for as much as the idle limit of 60 seconds. `abandonAll` also closes admission, so no new
// upload gets in while the threads are being stopped.
void MapController::stopWorkers() {
    g_packUploads.abandonAll();
    packUploadThreads().stopAll();
    stopTileProxy();
}

// The delete waits for the config write lock (a settings save may hold it) on the write lane.
void MapController::deletePack(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Writes, g_mapAuth.load(), req, std::move(callback), [req, name](const LaneCallback& callback) {
        try {
            TokenClaims claims;
            if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*denied);
            const auto result = deleteMapPack(mapsFolder(), name);
            // A delete that was refused is answered with its own status and is not audited.
            if (result.status != 200) return callback(jsonError(result.status, result.error));
            auditMapChange(claims, req, "DELETE_MAP_PACK", name, true);
            callback(nlohmannReply(200, nlohmann::json::object()));
        } catch (const std::exception& e) {
            spdlog::error("[MapController] deletePack: {}", platform::sanitizedForLog(e.what()));
            callback(jsonError(500, "Internal error"));
        }
    });
}

void MapController::getPmtiles(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    if (answeredOptions(req, callback)) return;
    try {
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::RuntimeAccess)) return callback(*denied);
        const std::string folder = mapsFolder();
        // The name is checked before it is joined to the folder, so only a plain pack name becomes
        // part of a path. The empty folder is refused as well, because the join would then give a
        // path relative to the working directory.
        if (folder.empty() || !isPmtilesPackName(name)) return callback(jsonError(400, "Not a .pmtiles file name"));
        const std::string path = (std::filesystem::path(folder) / name).string();
        struct stat st {};
        // Requires a regular file, so a directory whose name happens to end in .pmtiles is
        // reported as not found.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return callback(jsonError(404, "Map not found: " + name));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // Seconds are widened to 64 bits before the multiplication, which keeps the product from
        // overflowing a narrower type. 5 s and 7 ns give 5000000007.
        const std::int64_t mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const auto range = parseByteRange(req->getHeader("range"), size, kMaxPmtilesAnswerBytes);

        // Put on the 200, 206 and 416 answers alike. The entity tag is made from size and
        // modification time, so replacing the file normally changes it and tells a client that the
        // ranges it holds are stale.
        const auto withHeaders = [&](const drogon::HttpResponsePtr& resp) {
            resp->setContentTypeString("application/octet-stream");
            resp->addHeader("Accept-Ranges", "bytes");
            resp->addHeader("ETag", pmtilesEntityTag(size, mtimeNs));
            resp->addHeader("Cache-Control", "private, max-age=3600");
            resp->addHeader("X-Content-Type-Options", "nosniff");
            return resp;
        };
        if (range.status == ByteRange::Status::Unsatisfiable ||
            (range.status == ByteRange::Status::None && size > kMaxPmtilesAnswerBytes)) {
            auto resp = withHeaders(drogon::HttpResponse::newHttpResponse());
            resp->setStatusCode(drogon::k416RequestedRangeNotSatisfiable);
            resp->addHeader("Content-Range", "bytes */" + std::to_string(size));
            return callback(resp);
        }
        const bool partial = range.status == ByteRange::Status::Satisfiable;
        // An empty file gets a plain 200 with no body, so the file response below is reached only
        // with at least one byte to send.
        if (!partial && size == 0) {
            auto resp = withHeaders(drogon::HttpResponse::newHttpResponse());
            return callback(resp);
        }
        // Sent from the file as the connection takes it (a HEAD answer only
        // announces its length): no range is held in memory.
        const std::uint64_t first = partial ? range.first : 0;
        // `range.last` is inclusive, hence the added 1: first 100 and last 199 make 100 bytes.
        const std::uint64_t length = partial ? range.last - range.first + 1 : size;
        // `partial` as the last argument has Drogon add the Content-Range header that a 206 needs.
        auto resp = withHeaders(drogon::HttpResponse::newFileResponse(path, first, length, partial));
        // Drogon reports a file it cannot open through the response's status. The file may have
        // gone since the `stat` above, and this gives the client a JSON error instead.
        if (resp->statusCode() != drogon::k200OK && resp->statusCode() != drogon::k206PartialContent)
            return callback(jsonError(500, "Cannot read the map file"));
        callback(resp);
    } catch (const std::exception& e) {
        spdlog::error("[MapController] getPmtiles: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

}  // namespace ostrel::api
