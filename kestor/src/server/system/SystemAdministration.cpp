/*
 * Serves the gateway's administration requests: reading the log tail, setting the log level,
 * querying the audit log, checking the audit chain and shutting down. Each handler answers an
 * OPTIONS request first and then checks a capability. Work that waits on disk or on the audit
 * store moves to a blocking lane or the query lane, and the reply is sent from there.
 * wireAdministration supplies the services and the log path, and setStopRequester the function
 * that postShutdown calls in the end.
 */
#include "server/system/SystemAdministration.h"

#include <atomic>
#include <mutex>

#include <drogon/drogon.h>
#include <json/json.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/SystemAdmin.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/system/SystemController.h"

namespace ostrel::api {

namespace {

// The two service pointers are atomics, so handlers on several threads read them without a lock.
// They are not owned, so the services have to outlive queued work.
std::atomic<security::AuthManager*> g_systemAdministrationAuth{nullptr};
std::atomic<security::AuditLogger*> g_systemAdministrationAudit{nullptr};
// Guards g_logPath and g_requestStop, which are not atomic. Both are copied out under the lock and
// used after it is released.
std::mutex g_stateMutex;
std::string g_logPath = "logs/ostrel_kestor.log";
std::function<void()> g_requestStop;

std::string logPath() {
    std::lock_guard lock(g_stateMutex);
    return g_logPath;
}

}  // namespace

void wireAdministration(const core::KestorServices& services, const ControllerConfig& config) {
    g_systemAdministrationAuth.store(services.authManager);
    g_systemAdministrationAudit.store(services.auditLogger);
    std::lock_guard lock(g_stateMutex);
    // An empty path in the configuration keeps the value already set, at first the default above.
    if (!config.logPath.empty()) g_logPath = config.logPath;
}

void SystemController::setStopRequester(std::function<void()> requestStop) {
    std::lock_guard lock(g_stateMutex);
    g_requestStop = std::move(requestStop);
}

void SystemController::getLogs(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    TokenClaims claims;
    if (auto denied = requireCapability(g_systemAdministrationAuth.load(), req, Capability::KestorConfig, &claims))
        return callback(*denied);
    const auto limit = admin::parseLimit(req->getParameter("limit"), admin::kLogTailDefault, admin::kLogTailMax);
    // Both the queued task and the busy refusal need the callback, so they share it through one
    // pointer.
    auto shared = std::make_shared<Callback>(std::move(callback));
    // File reads wait on the disk: never on an event loop, and in the user's turn.
    const auto busy = [shared] { (*shared)(jsonError(503, "The gateway is busy; try again shortly")); };
    // The log path is read now, on the handler's thread, and the task keeps that copy even if the
    // path is wired anew before it runs.
    const bool queued = runBlocking([shared, limit, path = logPath()] {
        try {
            const auto lines = admin::readLogTail(path, limit);
            // No value means there is no log to read and gives 404; a log without lines has a
            // value and gives 200 with an empty list.
            if (!lines) return (*shared)(jsonError(404, "Log file not found"));
            nlohmann::json entries = nlohmann::json::array();
            // The double braces make each entry an object, {"raw": line}, and not a two-element
            // array.
            for (const auto& line : *lines) entries.push_back({{"raw", line}});
            (*shared)(nlohmannReply(200, {{"entries", std::move(entries)}}));
        } catch (const std::exception& e) {
            spdlog::error("[SystemController] Reading the log tail failed: {}", platform::sanitizedForLog(e.what()));
            (*shared)(jsonError(500, "Could not read the log"));
        } catch (...) {
            spdlog::error("[SystemController] Reading the log tail failed");
            (*shared)(jsonError(500, "Could not read the log"));
        }
    }, BlockingLane::General, busy, userCaller(claims.username));
    // When the task was not queued it will not answer, so the refusal is sent from here.
    if (!queued) busy();
}

void SystemController::postLogLevel(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireCapability(g_systemAdministrationAuth.load(), req, Capability::KestorConfig)) return callback(*denied);
    if (auto tooLarge = refuseLargeBody(req)) return callback(tooLarge);
    const auto body = parseRequestJson(req);
    if (!body || !body->isObject() || !body->isMember("level"))
        return callback(jsonError(400, "Required: level (debug|info|warn|error)"));
    const Json::Value& value = (*body)["level"];
    // Refused before the conversion below, so that just single values are turned into text.
    if (value.isArray() || value.isObject() || value.isNull())
        return callback(jsonError(400, "Invalid level: level must be a text"));
    // A number or boolean is taken as its JSON text, so 3 becomes "3" and true becomes "true".
    // Whether that names a level is left to setLogFileLevel, and its refusal gives the 400.
    const std::string level = value.isString() ? value.asString() : compactJson(value);
    if (!admin::setLogFileLevel(level)) return callback(jsonError(400, "Invalid level: " + level));
    spdlog::info("[SystemController] Log level set to '{}' by admin request.", level);
    Json::Value reply(Json::objectValue);
    reply["level"] = level;
    callback(jsonReply(200, reply));
}

void SystemController::getAuditLog(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireCapability(g_systemAdministrationAuth.load(), req, Capability::KestorConfig)) return callback(*denied);
    // Checked before queueing, so a gateway without an audit log answers 503 at once and takes no
    // turn on the lane.
    auto* audit = g_systemAdministrationAudit.load();
    if (!audit) return callback(jsonError(503, "Audit log not available"));
    // The limit and the filters are taken from the request here, as the task captures no request.
    const auto limit = admin::parseLimit(req->getParameter("limit"), admin::kAuditQueryDefault, admin::kAuditQueryMax);
    // The query waits on the audit store, which a commit holds for as long as the disk takes:
    // never on an event loop, and on the query lane, where one caller runs at most half.
    inTurn(ProjectLane::Queries, g_systemAdministrationAuth.load(), req, std::move(callback),
           [audit, limit, from = req->getParameter("from"), to = req->getParameter("to"),
            user = req->getParameter("user")](const LaneCallback& answer) {
               answer(nlohmannReply(200, admin::auditLogReply(*audit, from, to, user, limit)));
           });
}

void SystemController::getEsignChainVerify(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    // The caller's claims and address travel into the task by value, so the check knows who asked
    // after this handler has returned. This handler asks for AuditLogAccess, where the others ask
    // for KestorConfig.
    admin::AdminCaller caller;
    if (auto denied = requireCapability(g_systemAdministrationAuth.load(), req, Capability::AuditLogAccess, &caller.claims))
        return callback(*denied);
    caller.address = clientAddress(req);
    // Just the exact text "true" asks for a refresh; "1", "TRUE" or a missing parameter does not.
    const bool refresh = req->getParameter("refresh") == "true";
    // The walk reads the whole chain and waits on the audit store, as the audit query does:
    // never on an event loop, and on the query lane, where no device browse waits.
    inTurn(ProjectLane::Queries, g_systemAdministrationAuth.load(), req, std::move(callback),
           [caller, refresh](const LaneCallback& answer) {
               try {
                   const auto reply = admin::checkChainOnDemand(g_systemAdministrationAudit.load(), caller, refresh);
                   // The check picks the HTTP status along with the body, so a refusal it returns
                   // passes through as it is. A thrown exception becomes the 500 below.
                   answer(nlohmannReply(reply.status, reply.body));
               } catch (const std::exception& e) {
                   spdlog::error("[SystemController] The chain check failed: {}", platform::sanitizedForLog(e.what()));
                   answer(jsonError(500, "Could not verify the chain"));
               }
           });
}

void SystemController::postShutdown(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    TokenClaims claims;
    if (auto denied = requireCapability(g_systemAdministrationAuth.load(), req, Capability::KestorConfig, &claims)) return callback(*denied);
    const std::string address = clientAddress(req);
    spdlog::warn("[SystemController] Shutdown requested by '{}' ({}) from {}.", platform::sanitizedForLog(claims.username),
                 platform::sanitizedForLog(claims.role), address);
    auto shared = std::make_shared<Callback>(std::move(callback));
    // The answer waits for the audit row's commit: never on an event loop.
    const auto busy = [shared] { (*shared)(jsonError(503, "The gateway is busy; try again shortly")); };
    // The order in the task matters: the audit row first, then the answer, then the stop. Stopping
    // earlier could lose the row or the reply.
    const bool queued = runBlocking([shared, claims, address] {
        try {
            // An audit write that throws is logged and does not hold up the shutdown, so the
            // gateway can still be stopped while the audit store fails.
            if (auto* audit = g_systemAdministrationAudit.load())
                audit->log(claims.username, claims.role, "SYSTEM_SHUTDOWN", "kestor", "success", address);
        } catch (const std::exception& e) {
            spdlog::error("[SystemController] The shutdown could not be audited: {}", platform::sanitizedForLog(e.what()));
        }
        Json::Value reply(Json::objectValue);
        reply["status"] = "accepted";
        reply["message"] = "Kestor shutdown initiated. The service will exit gracefully.";
        (*shared)(jsonReply(202, reply));
        std::function<void()> requestStop;
        {
            // The function is copied out so that it does not run under the lock; setStopRequester
            // can then be called meanwhile without a deadlock.
            std::lock_guard lock(g_stateMutex);
            requestStop = g_requestStop;
        }
        if (!requestStop) return;
        // The stop runs a quarter of a second later on the main event loop, which gives the 202
        // time to go out. The timer holds its own copy of the function, since this task has ended
        // by then.
        drogon::app().getLoop()->runAfter(0.25, [requestStop] { requestStop(); });
    }, BlockingLane::Configuration, busy);
    if (!queued) busy();
}

}  // namespace ostrel::api
