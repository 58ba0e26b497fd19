/*
 * Shows which workspaces are installed and lets an administrator withhold some of them or drop
 * that choice again. A change is checked in full, written to the install state in the
 * configuration folder, and then loaded into WorkspaceGate by reloadGate, which also tells
 * WebSocket clients. gate() asks the same WorkspaceGate and gives the refusal for a withheld
 * workspace. Changes run on the audited lane, while the list is answered directly. wire() must run
 * first, as the handlers share the pointers and folder it sets.
 */
#include "server/workspaces/WorkspaceController.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "websocket/WebSocketServer.h"
#include "workspaces/Workspaces.h"

namespace ostrel::api {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace workspaces;

namespace {

std::atomic<const ITokenVerifier*> g_workspaceAuth{nullptr};
std::atomic<security::AuditLogger*> g_workspaceAudit{nullptr};
std::atomic<WebSocketServer*> g_workspaceWs{nullptr};
// Guards g_folder, which unlike the pointers above cannot be a std::atomic because a path is not
// trivially copyable.
std::mutex g_workspaceLock;
fs::path g_folder;

// Returns a copy, so the lock is not held while a caller does file work.
fs::path folder() {
    std::lock_guard l(g_workspaceLock);
    return g_folder;
}

// Gives the ids separated by ", " for logs and audit records, as in "a, b"; an empty set gives an
// empty string, which callers replace with a readable phrase.
std::string joined(const WithheldSet& set) {
    std::string out;
    for (const auto& id : set) out += (out.empty() ? "" : ", ") + id;
    return out;
}

// Works out the withheld set from the folder again and puts it in force. Call it after the new
// state has been written, or the old selection would be loaded. The gate is set before the
// broadcast, so a client that reacts by asking for the list gets the new one.
void reloadGate() {
    const auto f = folder();
    if (f.empty()) return;
    std::vector<std::string> warnings;
    auto set = resolveWithheldWorkspaces(f, warnings);
    for (const auto& w : warnings) spdlog::warn("[WorkspaceController] {}", sanitizedForLog(w, 400));
    WorkspaceGate::setWithheld(std::move(set));
    if (auto* ws = g_workspaceWs.load()) ws->broadcastWorkspacesChanged();
}

// By the time this runs the change is already on disk and in force, so a failing audit record is
// logged and swallowed; the client is still told that its change was made.
void auditWorkspace(const TokenClaims& claims, const std::string& action, const std::string& target,
           const std::string& address) {
    try {
        if (auto* logger = g_workspaceAudit.load()) logger->log(claims.username, claims.role, action, target, "success", address);
    } catch (const std::exception& e) {
        spdlog::error("[WorkspaceController] audit record {} failed: {}", action, sanitizedForLog(e.what()));
    }
}

template <typename Work>
void guardedWorkspace(const LaneCallback& callback, const char* route, Work&& work) {
    // Turns an exception from a route into a logged error and a plain 500, without its text in the
    // reply. The exception is caught here because the work may run on a lane, outside the method
    // that queued it.
    try {
        work();
    } catch (const std::exception& e) {
        spdlog::error("[WorkspaceController] {} error: {}", route, sanitizedForLog(e.what()));
        if (callback) callback(jsonError(500, "Internal server error"));
    }
}

}  // namespace

void WorkspaceController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_workspaceAuth.store(services.authManager);
    g_workspaceAudit.store(services.auditLogger);
    g_workspaceWs.store(services.webSocketServer);
    std::lock_guard l(g_workspaceLock);
    g_folder = fs::path(config.configPath).parent_path();
}

std::optional<drogon::HttpResponsePtr> WorkspaceController::gate(std::string_view workspace) {
    // An empty result means the route may go on; otherwise the caller should send the response and
    // stop.
    if (!WorkspaceGate::refuses(workspace)) return std::nullopt;
    return nlohmannReply(501, {{"error", "WORKSPACE_NOT_INSTALLED"}, {"workspace", std::string(workspace)}});
}

void WorkspaceController::listWorkspaces(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    guardedWorkspace(callback, "GET /api/workspaces", [&] {
        if (auto error = requireAuthenticated(g_workspaceAuth.load(), req)) return callback(*error);
        auto list = json::array();
        for (const auto& w : describeWorkspaces(WorkspaceGate::withheld()))
            list.push_back({{"id", w.id}, {"name", w.name}, {"installed", w.installed}, {"available", w.installed},
                            {"core", w.core}});
        const auto path = installStatePath(folder());
        std::error_code ec;
        // symlink_status looks at the link itself, so an install state that is a link to a missing
        // file still counts as an active override. The error code overload keeps a failed lookup
        // from throwing.
        const bool overrideActive = !path.empty() && fs::exists(fs::symlink_status(path, ec));
        callback(nlohmannReply(200, {{"workspaces", list}, {"overrideActive", overrideActive}}));
    });
}

// The file's sync and the audit row's commit are waited for on the audited lane, off the event loops.
void WorkspaceController::setWorkspaces(const drogon::HttpRequestPtr& req, Callback&& answer) {
    inTurn(ProjectLane::Audited, g_workspaceAuth.load(), req, std::move(answer), [req](const LaneCallback& callback) {
        guardedWorkspace(callback, "PUT /api/workspaces", [&] {
            TokenClaims claims;
            if (auto error = requireCapability(g_workspaceAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*error);
            const auto f = folder();
            if (f.empty())
                return callback(jsonError(
                    503, "This Kestor has no data directory configured, so workspace selection cannot be persisted."));
            // A body that does not parse comes back as a discarded value, so it is tested before
            // the members are looked at.
            const auto body = platform::parseBoundedJson(req->body());
            if (body.is_discarded() || !body.is_object() || !body.contains("workspaces") ||
                !body.at("workspaces").is_object())
                return callback(jsonError(400, "Body must be {\"workspaces\": {\"<id>\": true|false, ...}}"));
            // Begins empty and not from the current selection, so an id that the body leaves out
            // is not withheld. With {"a": true, "b": false} the set becomes {"b"}. Every entry is
            // checked before anything is written, so one bad entry leaves the saved selection as
            // it was.
            WithheldSet withheld;
            for (const auto& [id, flag] : body.at("workspaces").items()) {
                const auto* module = findWorkspaceModule(id);
                if (!module) return callback(jsonError(400, "Unknown workspace '" + id + "'"));
                if (!flag.is_boolean()) return callback(jsonError(400, "Workspace '" + id + "' must be true or false"));
                if (flag.get<bool>()) continue;
                // Reached only for false, so naming a core workspace with true is accepted.
                if (module->core)
                    return callback(jsonError(
                        400, "'" + id + "' is core and cannot be withheld - the script engine is on the tag write path."));
                withheld.insert(id);
            }
            std::string error;
            if (!writeInstallState(installStatePath(f), withheld, false, error)) {
                spdlog::error("[WorkspaceController] could not persist workspace selection: {}", sanitizedForLog(error));
                return callback(jsonError(500, "Could not save workspace selection: " + error));
            }
            // Runs only after a successful write, so the gate does not move away from what is on
            // disk.
            reloadGate();
            const auto ids = joined(withheld);
            spdlog::warn("[WorkspaceController] workspace selection changed by '{}' - withholding: {}",
                         sanitizedForLog(claims.username), ids.empty() ? "(nothing)" : ids);
            auditWorkspace(claims, "WORKSPACE_SELECTION_CHANGED", ids.empty() ? "(nothing withheld)" : ids, clientAddress(req));
            callback(nlohmannReply(200, {{"saved", true}}));
        });
    });
}

void WorkspaceController::clearOverride(const drogon::HttpRequestPtr& req, Callback&& answer) {
    if (req->method() == drogon::Options) return answer(emptyOk());
    inTurn(ProjectLane::Audited, g_workspaceAuth.load(), req, std::move(answer), [req](const LaneCallback& callback) {
        guardedWorkspace(callback, "DELETE /api/workspaces/override", [&] {
            TokenClaims claims;
            if (auto error = requireCapability(g_workspaceAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*error);
            const auto f = folder();
            if (f.empty()) return callback(jsonError(503, "No data directory configured."));
            std::string error;
            // The true is what marks this as clearing the override: setWorkspaces may also pass an
            // empty set, when nothing is withheld, but with false.
            if (!writeInstallState(installStatePath(f), {}, true, error))
                return callback(jsonError(500, "Could not clear the override: " + error));
            reloadGate();
            spdlog::info(
                "[WorkspaceController] workspace override cleared by '{}' - the installer's own selection applies again.",
                sanitizedForLog(claims.username));
            auditWorkspace(claims, "WORKSPACE_OVERRIDE_CLEARED", "", clientAddress(req));
            callback(nlohmannReply(200, {{"cleared", true}}));
        });
    });
}

}  // namespace ostrel::api
