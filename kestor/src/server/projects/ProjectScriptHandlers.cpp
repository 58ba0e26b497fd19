// The project scripts: list, read, create or replace, delete.
#include <mutex>

#include <drogon/HttpRequest.h>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "platform/BoundedJson.h"
#include "project/ProjectDocument.h"
#include "project/ProjectRevision.h"
#include "project/ProjectScripts.h"
#include "scriptdefs/IScriptEngine.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectControllerFrame.h"
#include "core/NameLimits.h"

namespace ostrel::api {

using namespace project_frame;
using nlohmann::json;

namespace {

json& projectAt(json& document, int index) { return document["projects"][static_cast<std::size_t>(index)]; }

// Hands the saved scripts to the engine; a failure is a warning of a saved change.
std::string syncProjectScripts(const json& document) {
    auto* engine = scriptEngine();
    if (!engine) return {};
    try {
        engine->queueProjectScripts(project::projectScriptSet(document));
        return {};
    } catch (const std::exception& e) {
        spdlog::error("[ProjectController] project scripts saved, but applying them live failed: {}",
                      sanitizedForLog(e.what()));
        return "saved, but applying it live failed (the gateway log has the details)";
    }
}

drogon::HttpResponsePtr savedReply(const json& record, const std::vector<std::string>& warnings) {
    auto resp = jsonBody(200, record);
    // A change that was saved answers 200; what failed after it travels in a header.
    for (const auto& w : warnings)
        if (!w.empty()) resp->addHeader("X-Ostrel-Warning", sanitizedForLog(w));
    return resp;
}

void listScriptsNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName);
void readScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName,
                   const std::string& script);
void updateScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName,
                     const std::string& script);
void upsertScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName);
void deleteScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName,
                     const std::string& script);

}  // namespace

void ProjectController::listProjectScripts(const drogon::HttpRequestPtr& req, Callback&& callback,
                                           const std::string& projectName) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req, projectName](const Callback& callback) { listScriptsNow(req, callback, projectName); });
}

namespace {

void listScriptsNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName) {
    guarded(callback, [&] { return "GET /api/projects/" + sanitizedForLog(projectName) + "/scripts"; }, [&] {
        if (auto error = requireCapability(auth(), req, Capability::DesignerAccess)) return callback(*error);
        const auto shared = config::sharedConfigDocument(configPath());
        const auto& document = *shared;
        const int index = project::indexOfProject(document, projectName);
        if (index < 0) return callback(jsonError(404, "Project not found: " + projectName));
        const auto& p = document.at("projects").at(static_cast<std::size_t>(index));
        callback(jsonBody(200, p.contains("projectScripts") ? p.at("projectScripts") : json::array()));
    });
}

}  // namespace

void ProjectController::getProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                         const std::string& projectName, const std::string& script) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req, projectName, script](const Callback& callback) { readScriptNow(req, callback, projectName, script); });
}

namespace {

void readScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName,
                   const std::string& script) {
    guarded(callback, [&] { return "GET /api/projects/" + sanitizedForLog(projectName) + "/scripts/" + sanitizedForLog(script); },
            [&] {
                if (auto error = requireCapability(auth(), req, Capability::DesignerAccess)) return callback(*error);
                const auto shared = config::sharedConfigDocument(configPath());
                const auto& document = *shared;
                const int index = project::indexOfProject(document, projectName);
                if (index < 0) return callback(jsonError(404, "Project not found: " + projectName));
                const auto& p = document.at("projects").at(static_cast<std::size_t>(index));
                const auto scripts = p.find("projectScripts");
                const auto at = scripts == p.end() ? std::nullopt : project::findProjectScript(*scripts, script);
                if (!at) return callback(jsonError(404, "Script not found: " + script));
                callback(jsonBody(200, (*scripts)[*at]));
            });
}

}  // namespace

void ProjectController::updateProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                            const std::string& projectName, const std::string& script) {
    inTurn(ProjectLane::Writes, req, std::move(callback), [req, projectName, script](const Callback& callback) {
        updateScriptNow(req, callback, projectName, script);
    });
}

namespace {

void updateScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName,
                     const std::string& script) {
    guarded(callback, [&] { return "PUT /api/projects/" + sanitizedForLog(projectName) + "/scripts/" + sanitizedForLog(script); },
            [&] {
                TokenClaims claims;
                if (auto error = requireCapability(auth(), req, Capability::DesignerAccess, &claims))
                    return callback(*error);
                auto body = platform::parseBoundedJson(req->body());
                if (body.is_discarded()) return callback(jsonError(400, "Invalid JSON in script payload"));
                if (!body.is_object()) return callback(jsonError(400, "Script payload must be a JSON object"));
                body["name"] = script;
                if (auto why = project::projectScriptRecordProblem(body); !why.empty())
                    return callback(jsonError(400, "Script payload " + why));
                if (core::nameTooLong(script))
                    return callback(jsonError(400, core::nameTooLongMessage("A script name")));
                const auto address = clientAddress(req);

                std::lock_guard lock(core::configWriteMutex());
                auto document = config::loadConfigDocument(configPath());
                const int index = project::indexOfProject(document, projectName);
                if (index < 0) return callback(jsonError(404, "Project not found: " + projectName));
                auto& p = projectAt(document, index);
                const auto scripts = p.find("projectScripts");
                const auto at = scripts == p.end() ? std::nullopt : project::findProjectScript(*scripts, script);
                if (!at) return callback(jsonError(404, "Script not found: " + script));
                const auto oldDigest = project::projectScriptDigest((*scripts)[*at]);
                (*scripts)[*at] = body;
                if (auto refused = unstorableProjectsReply(document)) return callback(refused);
                const auto revision = project::stampRevision(p);
                config::saveConfigDocument(configPath(), document);
                announceProjectSaved(projectName, revision, claims.username);
                std::vector<std::string> warnings{syncProjectScripts(document)};
                spdlog::info("[ProjectController] Script '{}' updated in project '{}'.", sanitizedForLog(script),
                             sanitizedForLog(projectName));
                warnings.push_back(auditChange(claims, "PROJECT_SCRIPT_UPDATE", projectName + "/" + script, oldDigest,
                                               project::projectScriptDigest(body), address));
                callback(savedReply(body, warnings));
            });
}

}  // namespace

void ProjectController::upsertProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                            const std::string& projectName) {
    inTurn(ProjectLane::Writes, req, std::move(callback),
           [req, projectName](const Callback& callback) { upsertScriptNow(req, callback, projectName); });
}

namespace {

void upsertScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName) {
    guarded(callback, [&] { return "POST /api/projects/" + sanitizedForLog(projectName) + "/scripts"; }, [&] {
        TokenClaims claims;
        if (auto error = requireCapability(auth(), req, Capability::DesignerAccess, &claims)) return callback(*error);
        auto body = platform::parseBoundedJson(req->body());
        if (body.is_discarded()) return callback(jsonError(400, "Invalid JSON in script payload"));
        if (!body.is_object() || !body.contains("name") || !body.at("name").is_string())
            return callback(jsonError(400, "Script payload must be a JSON object with a \"name\" string field"));
        if (auto why = project::projectScriptRecordProblem(body); !why.empty())
            return callback(jsonError(400, "Script payload " + why));
        const auto script = body.at("name").get<std::string>();
        if (core::nameTooLong(script)) return callback(jsonError(400, core::nameTooLongMessage("A script name")));
        const auto address = clientAddress(req);

        std::lock_guard lock(core::configWriteMutex());
        auto document = config::loadConfigDocument(configPath());
        const int index = project::indexOfProject(document, projectName);
        if (index < 0) return callback(jsonError(404, "Project not found: " + projectName));
        auto& p = projectAt(document, index);
        if (!p.contains("projectScripts") || !p.at("projectScripts").is_array()) p["projectScripts"] = json::array();
        auto& scripts = p["projectScripts"];
        std::string oldDigest;
        std::string action = "PROJECT_SCRIPT_CREATE";
        if (auto at = project::findProjectScript(scripts, script)) {
            oldDigest = project::projectScriptDigest(scripts[*at]);
            scripts[*at] = body;
            action = "PROJECT_SCRIPT_UPDATE";
        } else {
            scripts.push_back(body);
        }
        if (auto refused = unstorableProjectsReply(document)) return callback(refused);
        const auto revision = project::stampRevision(p);
        config::saveConfigDocument(configPath(), document);
        announceProjectSaved(projectName, revision, claims.username);
        std::vector<std::string> warnings{syncProjectScripts(document)};
        spdlog::info("[ProjectController] Script '{}' upserted in project '{}'.", sanitizedForLog(script),
                     sanitizedForLog(projectName));
        warnings.push_back(auditChange(claims, action, projectName + "/" + script, oldDigest,
                                       project::projectScriptDigest(body), address));
        callback(savedReply(body, warnings));
    });
}

}  // namespace

void ProjectController::deleteProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                            const std::string& projectName, const std::string& script) {
    inTurn(ProjectLane::Writes, req, std::move(callback), [req, projectName, script](const Callback& callback) {
        deleteScriptNow(req, callback, projectName, script);
    });
}

namespace {

void deleteScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& projectName,
                     const std::string& script) {
    guarded(callback,
            [&] { return "DELETE /api/projects/" + sanitizedForLog(projectName) + "/scripts/" + sanitizedForLog(script); }, [&] {
                TokenClaims claims;
                if (auto error = requireCapability(auth(), req, Capability::DesignerAccess, &claims))
                    return callback(*error);
                const auto address = clientAddress(req);
                std::lock_guard lock(core::configWriteMutex());
                auto document = config::loadConfigDocument(configPath());
                const int index = project::indexOfProject(document, projectName);
                if (index < 0) return callback(jsonError(404, "Project not found: " + projectName));
                auto& p = projectAt(document, index);
                const auto scripts = p.find("projectScripts");
                const auto at = scripts == p.end() ? std::nullopt : project::findProjectScript(*scripts, script);
                if (!at) return callback(jsonError(404, "Script not found: " + script));
                const auto oldDigest = project::projectScriptDigest((*scripts)[*at]);
                scripts->erase(*at);
                if (auto refused = unstorableProjectsReply(document)) return callback(refused);
                const auto revision = project::stampRevision(p);
                config::saveConfigDocument(configPath(), document);
                announceProjectSaved(projectName, revision, claims.username);
                std::vector<std::string> warnings{syncProjectScripts(document)};
                spdlog::info("[ProjectController] Script '{}' deleted from project '{}'.", sanitizedForLog(script),
                             sanitizedForLog(projectName));
                warnings.push_back(
                    auditChange(claims, "PROJECT_SCRIPT_DELETE", projectName + "/" + script, oldDigest, "", address));
                auto resp = drogon::HttpResponse::newHttpResponse();
                for (const auto& w : warnings)
                    if (!w.empty()) resp->addHeader("X-Ostrel-Warning", sanitizedForLog(w));
                callback(resp);
            });
}

}  // namespace

}  // namespace ostrel::api
