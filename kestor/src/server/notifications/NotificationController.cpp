/*
 * Serves the "notification" section of the project configuration, saves a new one and applies it
 * to the running alarm notification service. The wiring functions fill file-level pointers and a
 * path, which the handlers load again for each request. Reads run on the read lane against a
 * shared copy of the document. Saves run on the write lane: the capability, the body, the settings
 * and their references are checked first, then the section is replaced in the file under the
 * shared write mutex, and the document just saved goes to validateNotificationSection.
 */
#include "server/notifications/NotificationController.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "notify/AlarmNotificationService.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/notifications/NotificationReplies.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

using nlohmann::json;
namespace notify = core::notify;

// These pointers are borrowed, not owned, and stay null until wire or setService stores them. The
// objects behind them must outlive the requests that load them.
std::atomic<const ITokenVerifier*> g_notificationAuth{nullptr};
std::atomic<security::AuditLogger*> g_notificationAudit{nullptr};
std::atomic<notify::AlarmNotificationService*> g_notificationService{nullptr};
// A std::string cannot be swapped atomically like the pointers above, so the path has a mutex of
// its own.
std::mutex g_notificationPathMutex;
std::string g_notificationConfigPath;

// Returns a copy, so the lock is released before the caller starts any file work.
std::string configPathNotification() {
    std::lock_guard lock(g_notificationPathMutex);
    return g_notificationConfigPath;
}

// Does nothing when no audit logger is wired. Exceptions from the logger are swallowed: putConfig
// calls this inside its try block after the save, where a throw would turn a completed save into
// an error reply.
void auditNotification(const TokenClaims& claims, const std::string& result, const std::string& address) {
    if (auto* logger = g_notificationAudit.load()) {
        try {
            logger->log(claims.username, claims.role, "NOTIFICATION_CONFIG_SAVE", "notification", result, address);
        } catch (...) {
        }
    }
}

}  // namespace

void NotificationController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_notificationAuth.store(services.authManager);
    g_notificationAudit.store(services.auditLogger);
    std::lock_guard lock(g_notificationPathMutex);
    g_notificationConfigPath = config.configPath;
}

void NotificationController::setService(notify::AlarmNotificationService* service) { g_notificationService.store(service); }

// Does more than check: when the section parses, the service is reconfigured before this returns
// true. Parsing comes first, so a section with problems leaves the running configuration as it
// was.
bool validateNotificationSection(const json& document) {
    auto* service = g_notificationService.load();
    if (!service) return false;
    // The settings parser gets an object holding just this one key, or an empty object when the
    // document lacks the section or is not an object.
    const json section = document.is_object() && document.contains("notification")
                             ? json{{"notification", document["notification"]}}
                             : json::object();
    auto settings = notify::parseNotificationSettings(section);
    if (!settings.problems.empty()) {
        spdlog::warn("[NotificationController] The notification section did not parse ({} problem(s)); the live "
                     "notification config is unchanged.",
                     settings.problems.size());
        return false;
    }
    // The alarm pipelines are derived from the whole document and not from the section alone, so
    // callers must pass a full project document. Moving settings in the same call is fine because
    // the other argument does not read it.
    service->applyConfig(notify::parseAlarmPipelines(notify::runnablePipelinesDocument(document.is_object() ? document : json::object())),
                         std::move(settings));
    return true;
}

// Read on the read lane from the readers' shared copy; saves run on the write lane.
void NotificationController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Must come before inTurn, which takes the callback by move; after that the outer callback can
    // no longer be used to reply.
    if (answeredOptions(req, callback)) return;
    // The lambda holds its own copy of the request pointer, which keeps the request alive until
    // the lane runs it. Replies inside go through the LaneCallback parameter, which hides the
    // outer callback of the same name.
    inTurn(ProjectLane::Reads, g_notificationAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        // Reading needs DesignerAccess, whereas putConfig asks for KestorConfig.
        if (auto denied = requireCapability(g_notificationAuth.load(), req, Capability::DesignerAccess)) return callback(*denied);
        try {
            json section = json::object();
            {
                // The section is copied out, so the inner scope can let go of the shared document
                // before the reply is built.
                const auto shared = config::sharedConfigDocument(configPathNotification());
                const json& document = *shared;
                if (document.is_object() && document.contains("notification")) section = document["notification"];
            }
            callback(jsonValueResponse(json{{"notification", section}}));
        } catch (const std::exception& e) {
            callback(internalError("[NotificationController] getConfig failed", e.what()));
        }
    });
}

void NotificationController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Writes, g_notificationAuth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        TokenClaims claims;
        if (auto denied = requireCapability(g_notificationAuth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);
        const auto body = parseConfigBody(std::string(req->body()));
        if (!body) return callback(jsonErrorResponse(400, "Body must be valid JSON"));
        const std::string address = clientAddress(req);
        // Both a wrapped body, {"notification": {...}}, and the bare section are accepted. The
        // result is wrapped again below because the parser expects the key.
        const json submitted = body->is_object() && body->contains("notification") ? (*body)["notification"] : *body;
        const auto settings = notify::parseNotificationSettings(json{{"notification", submitted}});
        if (!settings.problems.empty()) {
            auditNotification(claims, "failure", address);
            return callback(problemsErrorResponse("Invalid notification configuration", settings.problems));
        }
        // Reached only when parsing found no problems. Errors among the references refuse the
        // save, while lesser findings let it through and return to the client as "warnings".
        const auto checks = notify::checkNotificationReferences(settings);
        if (notify::hasErrorProblems(checks)) {
            auditNotification(claims, "failure", address);
            return callback(problemsErrorResponse("Notification configuration has dangling references", checks));
        }
        try {
            // The lock covers the read, the change and the write. Without it, two saves could
            // start from the same document and the later one would undo the earlier one's section;
            // the SMS and SMTP saves take the same mutex.
            std::lock_guard lock(core::configWriteMutex());
            const std::string path = configPathNotification();
            json document = readConfigJsonAt(path);
            // Stores the form rebuilt from the parsed settings, not the JSON as submitted, and
            // leaves the document's other sections as they were read.
            document["notification"] = notify::notificationSettingsToJson(settings);
            config::saveConfigDocument(path, document);
            // The file is already written at this point, so a false result changes only the log
            // line and not the reply.
            if (validateNotificationSection(document))
                spdlog::info("[NotificationController] Live config re-applied after save.");
            else
                spdlog::warn("[NotificationController] Saved, but no AlarmNotificationService wired — change will not take "
                             "effect until restart.");
            auditNotification(claims, "success", address);
            for (const auto& p : checks)
                spdlog::warn("[NotificationController] Saved with a warning at {}: {}", sanitizedForLog(p.path),
                             sanitizedForLog(p.message));
            callback(jsonValueResponse(json{{"notification", document["notification"]}, {"warnings", problemsJson(checks)}}));
        } catch (const std::exception& e) {
            auditNotification(claims, "failure", address);
            callback(internalError("[NotificationController] putConfig failed", e.what()));
        }
    });
}

}  // namespace ostrel::api
