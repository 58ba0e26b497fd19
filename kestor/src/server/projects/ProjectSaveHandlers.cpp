// Saving, creating and deleting a project.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include <drogon/HttpRequest.h>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "config/ProjectProviders.h"
#include "config/SharedConfigDocument.h"
#include "core/NameLimits.h"
#include "core/TagConfigDocument.h"
#include "platform/BoundedJson.h"
#include "project/ProjectAssetStore.h"
#include "project/ProjectDocument.h"
#include "project/ProjectNames.h"
#include "project/ProjectRevision.h"
#include "project/ProjectScripts.h"
#include "reporting/ReportSaveRules.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/projects/ProjectAssetsController.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectControllerFrame.h"

namespace ostrel::api {

using namespace project_frame;
using nlohmann::json;

namespace {

constexpr const char* kNoContent =
    "Project payload must hold \"screens\" as an array: a save without the project's content would remove every "
    "screen";

void addWarning(json& warnings, const std::string& text) {
    if (!text.empty()) warnings.push_back(text);
}

void saveProjectNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name);
void deleteProjectNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name);

}  // namespace

void ProjectController::saveProject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    inTurn(ProjectLane::Writes, req, std::move(callback),
           [req, name](const Callback& callback) { saveProjectNow(req, callback, name); });
}

namespace {

void saveProjectNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name) {
    guarded(callback, [&] { return "POST /api/projects/" + sanitizedForLog(name); }, [&] {
        TokenClaims claims;
        if (auto error = requireAnyCapability(auth(), req, {Capability::DesignerAccess, Capability::KestorConfig},
                                              &claims))
            return callback(*error);
        const bool designer = holds(claims, Capability::DesignerAccess);
        const bool aiAdmin = holds(claims, Capability::AiAdmin);
        const auto address = clientAddress(req);

        auto body = platform::parseBoundedJson(req->body());
        if (body.is_discarded()) return callback(jsonError(400, "Invalid JSON in project payload"));
        if (!body.is_object()) return callback(jsonError(400, "Project payload must be a JSON object"));
        // Taken as "no revision", any other type would skip the check against a newer save.
        if (auto it = body.find("updatedAt"); it != body.end() && !it->is_string() && !it->is_null())
            return callback(jsonError(400, "\"updatedAt\" must be a string"));

        auto warnings = json::array();
        switch (project::translateLegacyPageConfigs(body)) {
            case project::LegacyPages::Moved:
                spdlog::info("[ProjectController] Project '{}': translated legacy \"pageConfigs\" to \"pages\".",
                             sanitizedForLog(name));
                warnings.push_back("Translated legacy \"pageConfigs\" to \"pages\".");
                break;
            case project::LegacyPages::Dropped:
                spdlog::info(
                    "[ProjectController] Project '{}': both \"pageConfigs\" and \"pages\" were present — kept "
                    "\"pages\", dropped \"pageConfigs\".",
                    sanitizedForLog(name));
                warnings.push_back(
                    "Both \"pageConfigs\" and \"pages\" were present — kept \"pages\", dropped \"pageConfigs\".");
                break;
            case project::LegacyPages::None:
                break;
        }
        body["name"] = name;
        body.erase("hasStylesheet");
        if (body.erase("stylesheet") > 0)
            spdlog::debug(
                "[ProjectController] Project '{}': ignoring a \"stylesheet\" key in a saveProject body — authored "
                "only via PUT .../stylesheet.",
                sanitizedForLog(name));
        config::stripInheritanceMarkers(body);
        // After the stylesheet is dropped: a save ignores the one in its body, whatever it holds.
        if (auto why = project::checkStoredMemberTypes(body); !why.empty()) return callback(jsonError(400, why));
        if (project::holdsOverlongScriptName(body))
            return callback(jsonError(400, core::nameTooLongMessage("A script name")));
        // Only designers change the reports; the others' saves keep the stored ones.
        if (designer)
            if (auto why = reporting::checkReportsForSave(body, secretResolver()); !why.empty())
                return callback(jsonError(400, why));
        // The revision the client read; the gateway stamps the new one.
        const auto base = project::baseRevision(body);
        body.erase("updatedAt");

        std::lock_guard lock(core::configWriteMutex());
        const auto storedDocument = config::sharedConfigDocument(configPath());
        json document = *storedDocument;
        const auto parent = body.contains("inheritsFrom") ? body.at("inheritsFrom").get<std::string>() : std::string();
        if (auto message = config::validateInheritsFrom(document, name, parent); !message.empty())
            return callback(jsonError(400, message));
        config::stripInheritedContent(body, document);
        if (!document.contains("projects") || !document.at("projects").is_array())
            document["projects"] = json::array();
        auto& projects = document["projects"];

        const int index = project::indexOfProject(document, name);
        std::optional<std::string> previousRevision;
        if (index >= 0) {
            const auto& stored = projects[static_cast<std::size_t>(index)];
            if (auto current = project::staleAgainst(stored, base)) {
                spdlog::info("[ProjectController] Refused a save of project '{}' based on revision {}: it is at {}.",
                             sanitizedForLog(name), sanitizedForLog(*base),
                             current->empty() ? std::string("none") : sanitizedForLog(*current));
                json reply = {{"error", "Project '" + name +
                                            "' was saved by someone else after this copy was read; reload it and "
                                            "apply the changes again"},
                              {"code", "PROJECT_CHANGED"}};
                if (!current->empty()) reply["updatedAt"] = *current;
                return callback(jsonBody(409, reply));
            }
            if (stored.is_object())
                if (auto it = stored.find("updatedAt"); it != stored.end() && it->is_string())
                    previousRevision = it->get<std::string>();
        }
        std::string revision;
        if (index < 0) {
            std::vector<std::string> existing;
            for (const auto& p : projects)
                existing.push_back(p.is_object() ? p.value("name", std::string()) : std::string());
            auto check = project::checkNewProjectName(name, existing);
            if (!check.ok) {
                spdlog::info("[ProjectController] Refused new project name '{}': {}", sanitizedForLog(name), check.message);
                return callback(
                    jsonErrorWithCode(check.code == "PROJECT_NAME_TAKEN" ? 409 : 422, check.message, check.code));
            }
            // A copy read before someone deleted the project must not bring it back unasked; one read
            // from a project that is still there is a copy saved under a new name.
            // Only a base worked out from content is worth working out again for every project.
            const bool workedOut = base && base->starts_with("unstamped-");
            if (base && std::ranges::none_of(projects, [&](const json& p) {
                    if (!p.is_object()) return false;
                    if (workedOut) return project::currentRevision(p) == *base;
                    const auto stamped = p.find("updatedAt");
                    return stamped != p.end() && stamped->is_string() && stamped->get_ref<const std::string&>() == *base;
                })) {
                spdlog::info("[ProjectController] Refused a save of project '{}' based on revision {}: it was deleted.",
                             sanitizedForLog(name), sanitizedForLog(*base));
                return callback(jsonErrorWithCode(
                    409, "Project '" + name + "' was deleted by someone else after this copy was read",
                    "PROJECT_CHANGED"));
            }
            if (!designer) project::stripProjectSubresources(body);
            if (aiAdmin) {
                if (auto error = project::validateProjectAgents(body, nullptr, agentValidatorFor(claims));
                    !error.empty())
                    return callback(jsonError(403, error));
            } else {
                body.erase("agents");
                project::keepProposeClassTools(body, nullptr);
            }
            // A new project may start empty; only a replacement must carry its content.
            if (!body.contains("screens")) body["screens"] = json::array();
            if (!project::hasProjectContent(body))
                return callback(jsonError(400, kNoContent));
            revision = project::nextRevision(std::nullopt);
            body["updatedAt"] = revision;
            projects.push_back(std::move(body));
        } else {
            auto& stored = projects[static_cast<std::size_t>(index)];
            if (stored.contains("stylesheet")) body["stylesheet"] = stored.at("stylesheet");
            if (!designer) {
                for (auto key : project::kProjectSubresourceKeys) {
                    const std::string k(key);
                    body.erase(k);
                    if (stored.contains(k)) body[k] = stored.at(k);
                }
            }
            if (aiAdmin) {
                const json* storedAgents = stored.contains("agents") ? &stored.at("agents") : nullptr;
                if (auto error = project::validateProjectAgents(body, storedAgents, agentValidatorFor(claims));
                    !error.empty())
                    return callback(jsonError(403, error));
            } else {
                body.erase("agents");
                if (stored.contains("agents")) body["agents"] = stored.at("agents");
                project::keepProposeClassTools(body, stored.contains("mcpTools") ? &stored.at("mcpTools") : nullptr);
            }
            if (req->getParameter("createOnly") == "true")
                return callback(jsonErrorWithCode(409, "A project named '" + name + "' already exists",
                                                  "PROJECT_NAME_TAKEN"));
            if (!project::hasProjectContent(body))
                return callback(jsonError(400, kNoContent));
            revision = project::nextRevision(previousRevision);
            body["updatedAt"] = revision;
            stored = std::move(body);
        }

        if (auto refused = unstorableProjectsReply(document)) return callback(refused);
        config::saveConfigDocument(configPath(), document);
        // Saved: from here on nothing may turn the answer into a failure.
        spdlog::info("[ProjectController] Broadcasting reload signal for project '{}'", sanitizedForLog(name));
        addWarning(warnings, applyLiveOrWarn(document, "project '" + name + "'"));
        // Other designers with the project open hear who saved it, so none saves over it unasked.
        announceProjectSaved(name, revision, claims.username);
        addWarning(warnings, audit(claims, "PROJECT_SAVE", name, "success", address));
        spdlog::info("[ProjectController] Project '{}' saved/updated by admin.", sanitizedForLog(name));
        json reply = {{"updatedAt", revision}};
        // The tag engine takes up the providers a project declares only at the start.
        if (!config::projectsWithChangedProviders(*storedDocument, document).empty()) {
            addWarning(warnings, config::providersRestartNotice(name));
            reply["restartRequired"] = true;
        }
        if (!warnings.empty()) reply["warnings"] = std::move(warnings);
        callback(jsonBody(200, reply));
    });
}

}  // namespace

void ProjectController::deleteProject(const drogon::HttpRequestPtr& req, Callback&& callback,
                                      const std::string& name) {
    inTurn(ProjectLane::Writes, req, std::move(callback),
           [req, name](const Callback& callback) { deleteProjectNow(req, callback, name); });
}

namespace {

void deleteProjectNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name) {
    guarded(callback, [&] { return "DELETE /api/projects/" + sanitizedForLog(name); }, [&] {
        TokenClaims claims;
        if (auto error = requireCapability(auth(), req, Capability::KestorConfig, &claims)) return callback(*error);
        const auto address = clientAddress(req);
        std::lock_guard lock(core::configWriteMutex());
        auto document = config::loadConfigDocument(configPath());
        const int index = project::indexOfProject(document, name);
        if (index < 0) return callback(jsonError(404, "Project not found: " + name));
        if (auto children = project::childProjectsOf(document, name); !children.empty())
            return callback(jsonBody(409, {{"error", "Project '" + name +
                                                         "' is inherited by other projects; delete or re-parent "
                                                         "them first"},
                                           {"children", children}}));
        const auto& gone = document["projects"][static_cast<std::size_t>(index)];
        const auto providers = gone.is_object() ? gone.find("providers") : gone.end();
        const bool hadProviders = gone.is_object() && providers != gone.end() && providers->is_array() &&
                                  !providers->empty();
        document["projects"].erase(static_cast<std::size_t>(index));
        config::saveConfigDocument(configPath(), document);
        json warnings = json::array();
        // Its providers stay in the running tag engine until the restart.
        if (hadProviders) addWarning(warnings, config::providersRestartNotice(name));
        addWarning(warnings, applyLiveOrWarn(document, "deletion of project '" + name + "'"));
        const bool assetsRemoved = ProjectAssetsController::removeProjectAssets(name);
        addWarning(warnings, audit(claims, "PROJECT_DELETE", name, "success", address));
        spdlog::info("[ProjectController] Project '{}' deleted by {}.", sanitizedForLog(name), sanitizedForLog(claims.username));
        json reply = {{"deleted", name}, {"assetsRemoved", assetsRemoved}};
        if (hadProviders) reply["restartRequired"] = true;
        if (!warnings.empty()) reply["warnings"] = std::move(warnings);
        callback(jsonBody(200, reply));
    });
}

}  // namespace

}  // namespace ostrel::api
