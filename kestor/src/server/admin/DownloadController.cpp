/*
 * Serves the installer catalogue and the installer files themselves. Both handlers queue their
 * work on the asset lane through inTurn and build the reply there, turning an exception into an
 * internal error. The catalogue reply also carries the caller's system, guessed from the
 * User-Agent header. The download manager comes from wire through a global; while it is null, the
 * catalogue is an empty one and a download is 404.
 */
#include "server/admin/DownloadController.h"

#include <algorithm>
#include <cctype>
#include <atomic>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/DownloadManager.h"
#include "core/KestorServices.h"
#include "server/JsonReply.h"
#include "server/RequestLanes.h"

namespace ostrel::api {

namespace {

std::atomic<admin::DownloadManager*> g_manager{nullptr};

// A system without an entry is described by a default-constructed InstallerInfo, so the reply has
// the same five keys whether or not an installer exists and a page need not test for missing ones.
nlohmann::json entryJson(const std::map<std::string, admin::InstallerInfo>& entries, const char* system) {
    admin::InstallerInfo info;
    if (auto it = entries.find(system); it != entries.end()) info = it->second;
    return {{"available", info.available},
            {"version", info.version},
            {"filename", info.filename},
            {"size_bytes", info.sizeBytes},
            {"sha256", info.sha256}};
}

nlohmann::json productJson(const std::map<std::string, admin::InstallerInfo>& entries) {
    return {{"windows", entryJson(entries, "windows")}, {"linux", entryJson(entries, "linux")}, {"mac", entryJson(entries, "mac")}};
}

// The operator's file name in a quoted header value: nothing in it may end
// the quotes or the header.
std::string quotedFileName(const std::string& name) {
    // Offending bytes become '_' one for one, so a"b.exe is sent as a_b.exe. The loop variable is
    // unsigned because a UTF-8 byte such as 0xC3 is negative as a signed char and would wrongly
    // count as below 0x20.
    std::string out;
    for (unsigned char c : name) out += (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    return out;
}

}  // namespace

std::string detectOs(const std::string& userAgent) {
    std::string ua = userAgent;
    // Lowercasing first makes the searches below case-blind. The lambda takes unsigned char
    // because std::tolower is undefined for negative values.
    std::transform(ua.begin(), ua.end(), ua.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The first match wins and these are plain substring tests. An iPhone agent, which says "like
    // Mac OS X", gives "mac", and an Android agent, which names Linux, gives "linux".
    if (ua.find("windows") != std::string::npos) return "windows";
    if (ua.find("mac os x") != std::string::npos || ua.find("macintosh") != std::string::npos) return "mac";
    if (ua.find("linux") != std::string::npos) return "linux";
    return "unknown";
}

void DownloadController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_manager.store(services.downloadManager);
}

void DownloadController::getDownloadsInfo(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    // A folder that changed is scanned and its installer digested (a large file): never on an
    // event loop, and on the asset lane in turn by address, as anyone may ask: anonymous callers
    // hold up no sign-in.
    inTurn(ProjectLane::Assets, nullptr, req, std::move(callback),
           [os = detectOs(req->getHeader("user-agent"))](const LaneCallback& answer) {
               // The reply is built inside the try but sent after it, so an exception thrown while
               // sending is not caught here and answered a second time.
               drogon::HttpResponsePtr reply;
               try {
                   auto* manager = g_manager.load();
                   const auto catalogue = manager ? manager->catalogue() : admin::emptyInstallerCatalogue();
                   reply = nlohmannReply(200, {{"detected_os", os},
                                               {"tessan", productJson(catalogue.tessan)},
                                               {"oculan", productJson(catalogue.oculan)}});
               } catch (const std::exception& e) {
                   reply = internalError("[DownloadController] Installer catalogue failed", e.what());
               }
               answer(reply);
           });
}

void DownloadController::downloadInstaller(const drogon::HttpRequestPtr& req, Callback&& callback,
                                           const std::string& product, const std::string& system) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Assets, nullptr, req, std::move(callback), [product, system](const LaneCallback& answer) {
        drogon::HttpResponsePtr reply;
        try {
            auto* manager = g_manager.load();
            const auto info = manager ? manager->resolveInstaller(product, system) : std::nullopt;
            if (info) {
                // The file is sent as a generic binary, and the Content-Disposition header below
                // makes the browser save it under the catalogue's file name and not the last part
                // of the URL.
                reply = drogon::HttpResponse::newFileResponse(info->path.string(), "", drogon::CT_CUSTOM,
                                                              "application/octet-stream");
                reply->addHeader("Content-Disposition",
                                 "attachment; filename=\"" + quotedFileName(info->filename) + "\"");
                reply->addHeader("X-Ostrel-SHA256", info->sha256);
                // Logged when the reply is ready, before the file's bytes have gone out.
                spdlog::info("[DownloadController] {} installer downloaded: {}",
                             product == "tessan" ? "Tessan" : "Oculan", system);
            } else {
                reply = jsonError(404, "Installer not available");
            }
        } catch (const std::exception& e) {
            reply = internalError("[DownloadController] Installer download failed", e.what());
        }
        answer(reply);
    });
}

}  // namespace ostrel::api
