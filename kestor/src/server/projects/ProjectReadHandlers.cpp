// Project list, one project, and the project's style sheet.
#include <mutex>

#include <drogon/HttpRequest.h>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "core/TagConfigDocument.h"
#include "platform/Utf8.h"
#include "project/ProjectDocument.h"
#include "project/ProjectRevision.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectControllerFrame.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

using namespace project_frame;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxStylesheetBytes = 262144;

bool requiresAuthProjectRead(const json& project) {
    auto it = project.find("requireAuth");
    return it != project.end() && it->get<bool>();
}

void listProjectsNow(const drogon::HttpRequestPtr& req, const Callback& callback);
void readProjectNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name);
void readStylesheetNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name);
void storeStylesheetNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name);

}  // namespace

void ProjectController::getProjects(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req](const Callback& callback) { listProjectsNow(req, callback); });
}

namespace {

void listProjectsNow(const drogon::HttpRequestPtr& req, const Callback& callback) {
    guarded(callback, [] { return std::string("GET /api/projects"); }, [&] {
        bool signedIn = false;
        TokenClaims claims;
        if (auto error = authenticateIfPresent(auth(), req, signedIn, &claims)) return callback(*error);
        const auto shared = config::sharedConfigDocument(configPath());
        const auto& document = *shared;
        auto list = project::listProjects(document);
        // The designer lists projects here with their last change.
        if (signedIn && holds(claims, Capability::DesignerAccess) && document.contains("projects")) {
            const auto& projects = document.at("projects");
            for (std::size_t i = 0; i < list.size() && i < projects.size(); ++i)
                if (auto u = projects[i].find("updatedAt"); u != projects[i].end() && u->is_string())
                    list[i]["updatedAt"] = *u;
        }
        callback(jsonBody(200, list));
    });
}

}  // namespace

void ProjectController::getProject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req, name](const Callback& callback) { readProjectNow(req, callback, name); });
}

namespace {

void readProjectNow(const drogon::HttpRequestPtr& req, const Callback& callback,
                    const std::string& name) {
    guarded(callback, [&] { return "GET /api/projects/" + sanitizedForLog(name); }, [&] {
        bool signedIn = false;
        TokenClaims claims;
        if (auto error = authenticateIfPresent(auth(), req, signedIn, &claims)) return callback(*error);
        const bool designer = signedIn && holds(claims, Capability::DesignerAccess);
        const bool aiAdmin = signedIn && holds(claims, Capability::AiAdmin);

        const auto shared = config::sharedConfigDocument(configPath());
        const auto& document = *shared;
        const int index = project::indexOfProject(document, name);
        if (index < 0) return callback(jsonError(404, "Project not found: " + name));
        const auto& stored = document.at("projects").at(static_cast<std::size_t>(index));
        if (requiresAuthProjectRead(stored) && !signedIn) return callback(jsonError(401, "Project requires authentication"));

        std::vector<std::string> omit;
        if (!designer)
            for (auto key : project::kProjectSubresourceKeys) omit.emplace_back(key);
        if (!aiAdmin) omit.emplace_back("agents");
        const auto own = stored.contains("stylesheet") ? stored.at("stylesheet").get<std::string>() : std::string();
        const bool hasStylesheet = !config::resolveInheritedStylesheet(document, name, own).empty();
        auto effective = project::effectiveProject(document, index, omit);
        if (!designer) project::stripProjectSubresources(effective);
        // A copy without a revision would be saved unchecked over whatever was saved since.
        if (designer || (signedIn && holds(claims, Capability::KestorConfig)))
            effective["updatedAt"] = project::currentRevision(stored);
        effective["hasStylesheet"] = hasStylesheet;
        effective.erase("stylesheet");
        callback(jsonBody(200, effective));
    });
}

}  // namespace

void ProjectController::getProjectStylesheet(const drogon::HttpRequestPtr& req, Callback&& callback,
                                             const std::string& name) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req, name](const Callback& callback) { readStylesheetNow(req, callback, name); });
}

namespace {

void readStylesheetNow(const drogon::HttpRequestPtr& req, const Callback& callback,
                       const std::string& name) {
    guarded(callback, [&] { return "GET /api/projects/" + sanitizedForLog(name) + "/stylesheet"; }, [&] {
        bool signedIn = false;
        TokenClaims claims;
        if (auto error = authenticateIfPresent(auth(), req, signedIn, &claims)) return callback(*error);
        const auto shared = config::sharedConfigDocument(configPath());
        const auto& document = *shared;
        const auto* stored = config::findProject(document, name);
        if (!stored) return callback(jsonError(404, "Project not found: " + name));
        if (requiresAuthProjectRead(*stored) && !signedIn) return callback(jsonError(401, "Project requires authentication"));
        const auto own = stored->contains("stylesheet") ? stored->at("stylesheet").get<std::string>() : std::string();
        auto css = config::resolveInheritedStylesheet(document, name, own);
        if (css.empty()) return callback(jsonError(404, "No stylesheet authored for project: " + name));
        auto resp = drogon::HttpResponse::newHttpResponse();
        resp->setContentTypeCode(drogon::CT_TEXT_CSS);
        resp->addHeader("X-Content-Type-Options", "nosniff");
        resp->setBody(std::move(css));
        callback(resp);
    });
}

}  // namespace

void ProjectController::putProjectStylesheet(const drogon::HttpRequestPtr& req, Callback&& callback,
                                             const std::string& name) {
    inTurn(ProjectLane::Writes, req, std::move(callback),
           [req, name](const Callback& callback) { storeStylesheetNow(req, callback, name); });
}

namespace {

void storeStylesheetNow(const drogon::HttpRequestPtr& req, const Callback& callback,
                        const std::string& name) {
    guarded(callback, [&] { return "PUT /api/projects/" + sanitizedForLog(name) + "/stylesheet"; }, [&] {
        TokenClaims claims;
        if (auto error = requireCapability(auth(), req, Capability::DesignerAccess, &claims)) return callback(*error);
        const std::string body(req->body());
        if (body.size() > kMaxStylesheetBytes)
            return callback(
                jsonError(413, "Stylesheet exceeds the " + std::to_string(kMaxStylesheetBytes) + " byte limit"));
        // Stored as a text of the project document; bytes that are no UTF-8 would make every
        // later dump of the whole document, a backup among them, fail.
        if (!platform::isValidUtf8(body)) return callback(jsonError(400, "Stylesheet must be UTF-8 text"));
        const auto address = clientAddress(req);
        std::lock_guard lock(core::configWriteMutex());
        auto document = config::loadConfigDocument(configPath());
        const int index = project::indexOfProject(document, name);
        if (index < 0) return callback(jsonError(404, "Project not found: " + name));
        document["projects"][static_cast<std::size_t>(index)]["stylesheet"] = body;
        config::saveConfigDocument(configPath(), document);
        audit(claims, "UPDATE_PROJECT_STYLESHEET", name, "success", address);
        spdlog::info("[ProjectController] Stored stylesheet for project '{}' ({} bytes)", sanitizedForLog(name), body.size());
        if (auto* ws = webSocketServer()) {
            spdlog::info("[ProjectController] Broadcasting reload signal for project '{}' (stylesheet update)",
                         sanitizedForLog(name));
            ws->broadcastReloadClient();
        }
        callback(jsonBody(200, {{"success", true}, {"size", body.size()}, {"restartRequired", false}}));
    });
}

}  // namespace

}  // namespace ostrel::api
