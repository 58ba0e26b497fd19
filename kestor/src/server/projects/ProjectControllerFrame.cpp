/*
 * Keeps the project controller's wired services and gives its handlers the shared steps around a
 * request: running on a lane, catching exceptions, building replies, auditing and announcing a
 * save. The wiring functions fill the file-level state and the accessors read it afresh on each
 * call, so handlers see the latest value. Steps that follow a save return a warning text or just
 * log when they fail, because the document is already stored. Applying a saved document live hands
 * it to the script engine, the WebSocket server, the access policy and the notifications.
 */
#include "server/projects/ProjectControllerFrame.h"

#include <atomic>
#include <functional>
#include <string_view>
#include <mutex>

#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/ProjectTreeWriter.h"
#include "core/KestorServices.h"
#include "loader/ScriptEntries.h"
#include "platform/LogText.h"
#include "project/ProjectScripts.h"
#include "scriptdefs/IScriptEngine.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/notifications/NotificationController.h"
#include "server/projects/ProjectController.h"
#include "server/RequestLanes.h"
#include "tagapi/TagAccessPolicy.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

// Services owned elsewhere, which must outlive their use here. Each is null until it is wired, so
// users have to test what they load.
std::atomic<const ITokenVerifier*> g_projectControllerAuth{nullptr};
std::atomic<security::AuditLogger*> g_projectControllerAudit{nullptr};
std::atomic<scripting::IScriptEngine*> g_projectControllerEngine{nullptr};
std::atomic<WebSocketServer*> g_projectControllerWs{nullptr};
std::atomic<security::ISecretStore*> g_projectControllerSecrets{nullptr};
// Guards the path and the validator below, which cannot be atomics.
std::mutex g_settingsLock;
std::string g_projectControllerConfigPath;
ProjectAgentValidator g_agentValidator;

}  // namespace

namespace project_frame {

// Null before wiring. A handler should load the pointer once and test that copy, since a second
// call may give another value.
const ITokenVerifier* auth() { return g_projectControllerAuth.load(); }
security::AuditLogger* auditLogger() { return g_projectControllerAudit.load(); }
scripting::IScriptEngine* scriptEngine() { return g_projectControllerEngine.load(); }
WebSocketServer* webSocketServer() { return g_projectControllerWs.load(); }

security::SecretResolver secretResolver() {
    auto* store = g_projectControllerSecrets.load();
    // Answers every name with "not found", so callers can use the resolver without testing for a
    // missing store.
    if (store == nullptr) return [](std::string_view) { return std::optional<std::string>(); };
    return store->resolver();
}

std::filesystem::path configPath() {
    std::lock_guard l(g_settingsLock);
    return std::filesystem::path(g_projectControllerConfigPath);
}

// Binds the caller's claims by value, so the returned check may outlive the request data it was
// made from. It also keeps its own copy of the hook: replacing the validator later affects checks
// made after that.
project::AgentValidator agentValidatorFor(const TokenClaims& claims) {
    ProjectAgentValidator hook;
    {
        // The hook is copied under the lock and called outside it. A hook that ran under the lock
        // would block the other settings readers, and would deadlock if it called back into them.
        std::lock_guard l(g_settingsLock);
        hook = g_agentValidator;
    }
    if (!hook) return {};
    return [hook = std::move(hook), claims](const nlohmann::json& agent) { return hook(agent, claims); };
}

// The route is a function, so its text is built when something has gone wrong and costs nothing on
// the normal path. Handlers are tried in order: the unstorable project comes first and gets a 400
// with its reason, everything else a 500.
void guarded(const Callback& callback, const std::function<std::string()>& route, const std::function<void()>& work) {
    try {
        work();
    } catch (const config::UnstorableProjects& e) {
        // Found by the save itself, in what the request left of a stored project.
        spdlog::warn("[ProjectController] {} refused: {}", route(), sanitizedForLog(e.what()));
        // The reply leaves out the first four characters of the exception text; the log line above
        // keeps the whole text.
        if (callback) callback(jsonError(400, "The project cannot be saved: " + std::string(e.what()).substr(4)));
    } catch (const std::exception& e) {
        spdlog::error("[ProjectController] {} error: {}", route(), sanitizedForLog(e.what()));
        // A handler that already handed its reply on has nothing left to answer with.
        if (callback) callback(jsonError(500, "Internal server error"));
    } catch (...) {
        // Something thrown that is not a standard exception has no text to log, so the route is
        // all there is.
        spdlog::error("[ProjectController] {} error: unknown exception", route());
        if (callback) callback(jsonError(500, "Internal server error"));
    }
}

// Passes the verifier as it is at the moment of the call. The callback is moved on, so the caller
// must answer through the one its work receives.
void inTurn(ProjectLane lane, const drogon::HttpRequestPtr& req, Callback&& callback,
            std::function<void(const Callback&)> work) {
    api::inTurn(lane, auth(), req, std::move(callback), std::move(work));
}

drogon::HttpResponsePtr jsonBody(int status, const nlohmann::json& body) { return nlohmannReply(status, body); }

// For a client that has to tell errors apart by code: the message "Changed" with the code
// "conflict" gives an object with "error" set to "Changed" and "code" set to "conflict".
drogon::HttpResponsePtr jsonErrorWithCode(int status, const std::string& message, const std::string& code) {
    return jsonBody(status, {{"error", message}, {"code", code}});
}

// Without a wired verifier nobody holds a capability.
bool holds(const TokenClaims& claims, Capability capability) {
    const auto* a = auth();
    return a && a->hasCapability(claims, capability);
}

// An empty result means there is nothing to warn about, which covers both a written row and no
// logger being wired.
std::string audit(const TokenClaims& claims, const std::string& action, const std::string& target,
                  const std::string& result, const std::string& address) {
    try {
        if (auto* logger = auditLogger()) logger->log(claims.username, claims.role, action, target, result, address);
        return {};
    } catch (const std::exception& e) {
        spdlog::error("[ProjectController] audit record {} for '{}' failed: {}", action, sanitizedForLog(target),
                      sanitizedForLog(e.what()));
        return "saved, but the audit record failed (the gateway log has the details)";
    }
}

// The result column is fixed to "success", so this is for changes that have been made. The logger
// takes the address before the old and new values, while this function takes it last; all are
// strings, so the compiler would not notice a swap.
std::string auditChange(const TokenClaims& claims, const std::string& action, const std::string& target,
                        const std::string& oldValue, const std::string& newValue, const std::string& address) {
    try {
        if (auto* logger = auditLogger())
            logger->logChange(claims.username, claims.role, action, target, "success", address, oldValue, newValue);
        return {};
    } catch (const std::exception& e) {
        spdlog::error("[ProjectController] audit record {} for '{}' failed: {}", action, sanitizedForLog(target),
                      sanitizedForLog(e.what()));
        return "saved, but the audit record failed (the gateway log has the details)";
    }
}

// Takes the place of a direct call where the reply must still report the save: the exception
// becomes a text to add to it.
std::string applyLiveOrWarn(const nlohmann::json& document, std::string_view what) {
    try {
        ProjectController::applyProjectChangesLive(document);
        return {};
    } catch (const std::exception& e) {
        spdlog::error("[ProjectController] {} saved, but applying it live failed: {}", sanitizedForLog(what),
                      sanitizedForLog(e.what()));
        return "saved, but applying it live failed (the gateway log has the details)";
    }
}

drogon::HttpResponsePtr unstorableProjectsReply(const nlohmann::json& document) {
    const std::string problems = config::projectTreeProblems(document);
    // Null is the good case here: the caller goes on with the save. A non-empty result must be at
    // least four characters long, as substr throws on a shorter one.
    if (problems.empty()) return nullptr;
    return jsonError(400, "The project cannot be saved: " + problems.substr(4));
}

void announceProjectSaved(const std::string& project, const std::string& revision, const std::string& savedBy) {
    auto* ws = webSocketServer();
    if (!ws) return;
    try {
        // The write generation is read at the time of the call and not handed in by the caller.
        ws->broadcastProjectSaved(config::configWriteGeneration(), project, revision, savedBy);
    } catch (const std::exception& e) {
        spdlog::warn("[ProjectController] Project '{}' saved; telling the other designers failed: {}",
                     sanitizedForLog(project), sanitizedForLog(e.what()));
    }
}

}  // namespace project_frame

// Leaves the script engine and the agent validator alone; their own setters below install them,
// before or after this call.
void ProjectController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_projectControllerAuth.store(services.authManager);
    g_projectControllerAudit.store(services.auditLogger);
    g_projectControllerWs.store(services.webSocketServer);
    g_projectControllerSecrets.store(services.secretStore);
    std::lock_guard l(g_settingsLock);
    g_projectControllerConfigPath = config.configPath;
}

void ProjectController::setScriptEngine(scripting::IScriptEngine* engine) { g_projectControllerEngine.store(engine); }

// An empty function takes the check away again, as agentValidatorFor then returns an empty one.
void ProjectController::setProjectAgentValidator(ProjectAgentValidator validator) {
    std::lock_guard l(g_settingsLock);
    g_agentValidator = std::move(validator);
}

// The steps run in order and none is undone: if one throws, those before it stay in effect and
// those after it do not run. Engine and WebSocket server are each skipped when not wired.
void ProjectController::applyProjectChangesLive(const nlohmann::json& document) {
    if (auto* engine = g_projectControllerEngine.load()) {
        // The project scripts are queued ahead of the sync request for the event scripts, so they
        // are already with the engine when it is asked to sync.
        engine->queueProjectScripts(project::projectScriptSet(document));
        engine->requestSync(loader::loadScripts(document));
    }
    if (auto* ws = g_projectControllerWs.load()) {
        // Bindings and policy are replaced before the clients are told to reload, so a client that
        // comes back at once meets the new ones.
        ws->loadBindingRegistry(document);
        ws->reloadPolicy(document);
        ws->broadcastReloadClient();
    } else {
        // Without a WebSocket server the access policy must still follow the document, so it is
        // reloaded directly.
        reloadTagAccessPolicy(document);
    }
    // The projects' alarm pipelines run as saved, without a restart.
    validateNotificationSection(document);
}

}  // namespace ostrel::api
