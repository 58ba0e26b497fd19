/*
 * Serves, stores and deletes the uploaded files of each project over HTTP, working on an "assets"
 * folder beside the configuration file. Handlers copy their arguments into work that inTurn runs
 * on a lane: reads go on the Assets lane, uploads and deletions on the Writes lane. Reads ask the
 * stored project document whether sign-in is needed, while changes ask for the designer
 * capability. A successful change is audited first and then makes the clients reload. The handlers
 * share file-level state that wire fills, so wire has to run before the first request.
 */
#include "server/projects/ProjectAssetsController.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/Favicon.h"
#include "config/ConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "project/ProjectAssetStore.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Pointers to services owned elsewhere. Nothing here clears or frees them, so the services must
// outlive the handlers. They are null until wire runs, and the audit and WebSocket users below
// test for that.
std::atomic<const ITokenVerifier*> g_projectAssetsAuth{nullptr};
std::atomic<security::AuditLogger*> g_projectAssetsAudit{nullptr};
std::atomic<WebSocketServer*> g_ws{nullptr};
// Guards the path and the assets root below, which are too large to be atomics. The pointers above
// do without it.
std::mutex g_lock;
std::string g_projectAssetsConfigPath;
fs::path g_assetsRoot;

// Builds a store on each call, so a handler works with the root as it stood when it asked. The
// result is built before the lock is released, so a concurrent wire cannot change the root halfway
// through the read.
project::ProjectAssetStore store() {
    std::lock_guard l(g_lock);
    return project::ProjectAssetStore(g_assetsRoot);
}

std::string configPathProjectAssets() {
    std::lock_guard l(g_lock);
    return g_projectAssetsConfigPath;
}

// The stored project, from the readers' shared copy (no config write lock needed).
// Null when the file or the project is not there. A file that cannot be read
// answers a project that needs sign-in: an unreadable file opens nothing.
std::optional<json> storedProject(const std::string& name) {
    // A copy taken under the lock; the file work below runs with the lock released.
    const auto path = configPathProjectAssets();
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    // The error_code overload keeps "not there" apart from "could not look". The first gives null
    // and so no sign-in, the second gives the stand-alone document that asks for one.
    const bool exists = fs::exists(path, ec);
    if (ec) {
        spdlog::warn("[ProjectAssets] Could not look for '{}' to resolve project '{}': {}", sanitizedForLog(path),
                     sanitizedForLog(name), sanitizedForLog(ec.message()));
        return json{{"requireAuth", true}};
    }
    if (!exists) return std::nullopt;
    try {
        const auto shared = config::sharedConfigDocument(path);
        const auto& document = *shared;
        // Copies the project out, because p points into the shared document, which this function
        // stops holding when it returns.
        if (const auto* p = config::findProject(document, name)) return *p;
    } catch (const std::exception& e) {
        spdlog::warn("[ProjectAssets] Could not read '{}' to resolve inheritance for project '{}': {}",
                     sanitizedForLog(path), sanitizedForLog(name), sanitizedForLog(e.what()));
        return json{{"requireAuth", true}};
    }
    return std::nullopt;
}

// An empty string means no parent. A null project, a missing key and a value that is not a string
// all end there, so callers have one case to test.
std::string parentOf(const std::optional<json>& project) {
    if (!project || !project->is_object()) return {};
    auto it = project->find("inheritsFrom");
    return (it != project->end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Just a JSON boolean true counts. Null, a document that is not an object, a missing key and a
// value of another type give false.
bool requiresAuth(const std::optional<json>& project) {
    if (!project || !project->is_object()) return false;
    auto it = project->find("requireAuth");
    return it != project->end() && it->is_boolean() && it->get<bool>();
}

// Reads of a project that requires sign-in need a valid token.
std::optional<drogon::HttpResponsePtr> readRefusal(const drogon::HttpRequestPtr& req,
                                                   const std::optional<json>& project) {
    // A project without the flag leaves here before the request's token is looked at. A result of
    // nullopt means the read may go on; a response is the refusal to send as it is.
    if (!requiresAuth(project)) return std::nullopt;
    if (auto error = requireAuthenticated(g_projectAssetsAuth.load(), req)) return *error;
    return std::nullopt;
}

// Called after the file has changed, so a failing audit write is logged and goes no further: the
// caller still answers success. Without a wired logger nothing is recorded.
void auditProjectAssets(const TokenClaims& claims, const std::string& action, const std::string& target,
           const std::string& address) {
    try {
        if (auto* logger = g_projectAssetsAudit.load()) logger->log(claims.username, claims.role, action, target, "success", address);
    } catch (const std::exception& e) {
        spdlog::error("[ProjectAssets] audit record {} for '{}' failed: {}", action, sanitizedForLog(target),
                      sanitizedForLog(e.what()));
    }
}

// The text goes into the log as it is, so callers must pass names through sanitizedForLog first,
// as both do. Without a WebSocket server this does nothing.
void broadcastReload(const std::string& what) {
    if (auto* ws = g_ws.load()) {
        spdlog::info("[ProjectAssets] Broadcasting reload signal for project {}", what);
        ws->broadcastReloadClient();
    }
}

// Turns a standard exception from the work into a logged error and a plain 500, so its text stays
// out of the reply. The route is an argument and not the format string, so its braces appear in
// the log as written.
template <typename Work>
void guardedProjectAssets(const LaneCallback& callback, const char* route, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        spdlog::error("[ProjectAssets] {} error: {}", route, sanitizedForLog(e.what()));
        if (callback) callback(jsonError(500, "Internal server error"));
    }
}

}  // namespace

void ProjectAssetsController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_projectAssetsAuth.store(services.authManager);
    g_projectAssetsAudit.store(services.auditLogger);
    g_ws.store(services.webSocketServer);
    std::lock_guard l(g_lock);
    g_projectAssetsConfigPath = config.configPath;
    // The root follows the configuration file: "/srv/gw/config.json" gives "/srv/gw/assets", and a
    // bare "config.json" gives the relative "assets". An empty configuration path leaves the root
    // empty.
    g_assetsRoot = config.configPath.empty() ? fs::path() : fs::path(config.configPath).parent_path() / "assets";
    if (!config.configPath.empty() && g_assetsRoot.parent_path().empty()) g_assetsRoot = "assets";
}

bool ProjectAssetsController::removeProjectAssets(const std::string& project) {
    std::string error;
    if (store().removeProject(project, error)) return true;
    // False with an empty error text is passed on without a log line; a warning is written when
    // the store gave a reason.
    if (!error.empty())
        spdlog::warn("[ProjectAssets] Could not remove assets for deleted project '{}': {}", sanitizedForLog(project),
                     sanitizedForLog(error));
    return false;
}

void ProjectAssetsController::listAssets(const drogon::HttpRequestPtr& req, Callback&& callback,
                                         const std::string& project) {
    // OPTIONS is answered before the lane and the sign-in check, so it needs no token and waits
    // for no other work.
    if (req->method() == drogon::Options) return callback(emptyOk());
    // The request and the name are captured by value, so the work does not depend on the handler's
    // reference parameters when the lane runs it.
    inTurn(ProjectLane::Assets, g_projectAssetsAuth.load(), req, std::move(callback),
           [req, project](const LaneCallback& callback) {
        guardedProjectAssets(callback, "GET /api/projects/{}/assets", [&] {
            const auto s = store();
            // The name is checked before the configuration is read, so an unusable one gets 400
            // without a project lookup.
            if (!s.assetDirectory(project)) return callback(jsonError(400, "Invalid project name"));
            if (auto refusal = readRefusal(req, storedProject(project))) return callback(*refusal);
            json names = s.list(project);
            callback(nlohmannReply(200, names));
        });
    });
}

void ProjectAssetsController::getAsset(const drogon::HttpRequestPtr& req, Callback&& callback,
                                       const std::string& project, const std::string& asset) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Assets, g_projectAssetsAuth.load(), req, std::move(callback),
           [req, project, asset](const LaneCallback& callback) {
        guardedProjectAssets(callback, "GET /api/projects/{}/assets/{}", [&] {
            const auto s = store();
            // The path must resolve before anything touches the disk. No result means the project
            // or asset name was refused, which is 400 and not 404.
            const auto own = s.resolveAssetPath(project, asset);
            if (!own) return callback(jsonError(400, "Invalid asset path"));
            // Read once and used twice, for the sign-in check and for the parent, so both come
            // from the same copy of the project.
            const auto stored = storedProject(project);
            if (auto refusal = readRefusal(req, stored)) return callback(*refusal);
            std::error_code ec;
            std::optional<fs::path> file;
            // The project's own file wins over the parent's. With an error_code a failed look-up
            // counts as no file and ends in 404 instead of throwing.
            if (fs::is_regular_file(*own, ec)) {
                file = own;
            } else if (const auto parent = parentOf(stored); !parent.empty()) {
                // The parent's name comes from the document and passes the same path check. The
                // search goes one level up: if A inherits from B and B from C, a file held just by
                // C is not found for A.
                if (auto p = s.resolveAssetPath(parent, asset); p && fs::is_regular_file(*p, ec)) file = p;
            }
            if (!file) return callback(jsonError(404, "Asset not found: " + asset));
            auto resp = drogon::HttpResponse::newFileResponse(file->string());
            if (auto type = project::assetTypeFor(project::assetExtension(asset))) {
                resp->setContentTypeString(type->contentType);
            } else {
                // An extension without a known type is sent as a download, so the browser saves it
                // and does not show it. The name is percent-encoded because the filename* form of
                // the header requires that.
                resp->setContentTypeString("application/octet-stream");
                resp->addHeader("Content-Disposition", "attachment; filename*=UTF-8''" + project::percentEncode(asset));
            }
            // Tells browsers to keep to the content type set above and not to guess another from
            // the bytes.
            resp->addHeader("X-Content-Type-Options", "nosniff");
            resp->addHeader("Content-Security-Policy", admin::kFaviconCsp);
            callback(resp);
        });
    });
}

void ProjectAssetsController::putAsset(const drogon::HttpRequestPtr& req, Callback&& callback,
                                       const std::string& project, const std::string& asset) {
    inTurn(ProjectLane::Writes, g_projectAssetsAuth.load(), req, std::move(callback),
           [req, project, asset](const LaneCallback& callback) {
        guardedProjectAssets(callback, "PUT /api/projects/{}/assets/{}", [&] {
            TokenClaims claims;
            // Comes before the other checks, so a caller without the capability learns nothing
            // about names or types. It also fills claims, which the log and the audit below use.
            if (auto error = requireCapability(g_projectAssetsAuth.load(), req, Capability::DesignerAccess, &claims))
                return callback(*error);
            const auto s = store();
            if (!s.assetDirectory(project) || !s.resolveAssetPath(project, asset))
                return callback(jsonError(400, "Invalid asset path"));
            // The type is settled before the size, because the upload limit belongs to the type.
            const auto type = project::assetTypeFor(project::assetExtension(asset));
            if (!type) {
                spdlog::warn("[ProjectAssets] Refused upload '{}/{}' by '{}': file type not allowed", sanitizedForLog(project),
                             sanitizedForLog(asset), sanitizedForLog(claims.username));
                return callback(jsonError(415, std::string("File type not allowed for project assets. Allowed: ") +
                                                   std::string(project::kAllowedAssetTypes)));
            }
            const auto body = req->body();
            // A body of exactly the limit passes: with a limit of 1000, 1000 bytes are stored and
            // 1001 are answered with 413.
            if (body.size() > type->uploadLimit)
                return callback(
                    jsonError(413, "Asset exceeds the " + std::to_string(type->uploadLimit) + " byte limit"));
            std::string error;
            // Both failures return from inside the switch, so the audit row, the reload and the
            // 200 below follow a completed write.
            switch (s.write(project, asset, body, error)) {
                case project::AssetWrite::CannotCreateDirectory:
                    // assetDirectory can be dereferenced here because the same project name was
                    // checked above.
                    spdlog::error("[ProjectAssets] Cannot create '{}': {}", sanitizedForLog(s.assetDirectory(project)->string()),
                                  sanitizedForLog(error));
                    return callback(jsonError(500, "Cannot create asset directory"));
                case project::AssetWrite::CannotWrite:
                    spdlog::error("[ProjectAssets] Cannot write '{}/{}': {}", sanitizedForLog(project), sanitizedForLog(asset),
                                  sanitizedForLog(error));
                    return callback(jsonError(500, "Cannot write asset file"));
                case project::AssetWrite::Ok:
                    break;
            }
            // The audit target joins both names, such as "plant/logo.png".
            auditProjectAssets(claims, "UPLOAD_PROJECT_ASSET", project + "/" + asset, clientAddress(req));
            spdlog::info("[ProjectAssets] Stored '{}/{}' ({} bytes)", sanitizedForLog(project), sanitizedForLog(asset), body.size());
            broadcastReload("'" + sanitizedForLog(project) + "' (asset '" + sanitizedForLog(asset) + "' updated)");
            callback(nlohmannReply(200, {{"name", asset}, {"size", body.size()}}));
        });
    });
}

void ProjectAssetsController::deleteAsset(const drogon::HttpRequestPtr& req, Callback&& callback,
                                          const std::string& project, const std::string& asset) {
    inTurn(ProjectLane::Writes, g_projectAssetsAuth.load(), req, std::move(callback),
           [req, project, asset](const LaneCallback& callback) {
        guardedProjectAssets(callback, "DELETE /api/projects/{}/assets/{}", [&] {
            TokenClaims claims;
            if (auto error = requireCapability(g_projectAssetsAuth.load(), req, Capability::DesignerAccess, &claims))
                return callback(*error);
            const auto s = store();
            if (!s.resolveAssetPath(project, asset)) return callback(jsonError(400, "Invalid asset path"));
            // Any false from remove becomes 404 and leaves before the audit and the reload, so
            // clients are not told to reload for nothing.
            if (!s.remove(project, asset)) return callback(jsonError(404, "Asset not found: " + asset));
            auditProjectAssets(claims, "DELETE_PROJECT_ASSET", project + "/" + asset, clientAddress(req));
            broadcastReload("'" + sanitizedForLog(project) + "' (asset '" + sanitizedForLog(asset) + "' deleted)");
            auto resp = drogon::HttpResponse::newHttpResponse();
            resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
            // An empty JSON object, so a client that parses the reply as JSON has something valid
            // to read.
            resp->setBody("{}");
            callback(resp);
        });
    });
}

}  // namespace ostrel::api
