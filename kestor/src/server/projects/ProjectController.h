#pragma once

#include <functional>
#include <string>
#include <utility>

#include <drogon/HttpController.h>
#include <nlohmann/json_fwd.hpp>

#include "project/ProjectDocument.h"
#include "security/ITokenVerifier.h"
#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::scripting {
class IScriptEngine;
}

namespace ostrel::api {

// Checks one agent definition for the caller who saves it: true and the normalised agent,
// or false and the error text.
using ProjectAgentValidator =
    std::function<std::pair<bool, nlohmann::json>(const nlohmann::json& agent, const TokenClaims& claims)>;

// Projects as the HMI, the kiosk and the designer read and save them, their style
// sheets, their scripts and the runs of those scripts.
class ProjectController : public drogon::HttpController<ProjectController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ProjectController::getProjects, "/api/projects", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProjectController::getProject, "/api/projects/{1}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProjectController::saveProject, "/api/projects/{1}", drogon::Post);
    ADD_METHOD_TO(ProjectController::deleteProject, "/api/projects/{1}", drogon::Delete);
    ADD_METHOD_TO(ProjectController::getProjectStylesheet, "/api/projects/{1}/stylesheet", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectController::putProjectStylesheet, "/api/projects/{1}/stylesheet", drogon::Put);
    ADD_METHOD_TO(ProjectController::listProjectScripts, "/api/projects/{1}/scripts", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProjectController::upsertProjectScript, "/api/projects/{1}/scripts", drogon::Post);
    ADD_METHOD_TO(ProjectController::getProjectScript, "/api/projects/{1}/scripts/{2}", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectController::updateProjectScript, "/api/projects/{1}/scripts/{2}", drogon::Put);
    ADD_METHOD_TO(ProjectController::deleteProjectScript, "/api/projects/{1}/scripts/{2}", drogon::Delete);
    ADD_METHOD_TO(ProjectController::runNamedScript, "/api/scripts/{1}/run", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ProjectController::runComponentEventScript,
                  "/api/projects/{1}/screens/{2}/components/{3}/events/{4}/{5}/run", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ProjectController::runComponentMessageHandlerScript,
                  "/api/projects/{1}/screens/{2}/components/{3}/message-handlers/{4}/actions/{5}/run", drogon::Post,
                  drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getProjects(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getProject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void saveProject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void deleteProject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void getProjectStylesheet(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void putProjectStylesheet(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void listProjectScripts(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project);
    void upsertProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project);
    void getProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                          const std::string& script);
    void updateProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                             const std::string& script);
    void deleteProjectScript(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                             const std::string& script);
    void runNamedScript(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& reference);
    void runComponentEventScript(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                                 const std::string& screen, const std::string& component, const std::string& event,
                                 const std::string& index);
    void runComponentMessageHandlerScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                          const std::string& project, const std::string& screen,
                                          const std::string& component, const std::string& handler,
                                          const std::string& index);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // The engine is wired apart, once it exists; null leaves script runs answering 503.
    static void setScriptEngine(scripting::IScriptEngine* engine);
    // Installed by the AI API when its agent service runs.
    static void setProjectAgentValidator(ProjectAgentValidator validator);

    // Makes a saved project document take effect without a restart: project scripts and
    // event scripts to the engine, bindings and access policy reloaded, clients told to
    // reload. The caller has saved the document and may hold configWriteMutex. Throws on
    // failure; the document stays saved.
    static void applyProjectChangesLive(const nlohmann::json& document);
};

}  // namespace ostrel::api
