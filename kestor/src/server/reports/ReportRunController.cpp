/*
 * Lists, downloads and deletes the stored runs of a report. Each handler keeps the same order:
 * answer an OPTIONS request, settle the report name, check the caller's capability, check that a
 * store is wired, then queue a task on the query lane that does the store work and sends the
 * answer. Downloads and deletes both look the run up through runUnder before they touch anything.
 */
#include <filesystem>
#include <optional>

#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "reporting/ReportRunStore.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/reports/ReportControllers.h"

namespace ostrel::api {

namespace {

// Plain pointers that are not owned: the services have to outlive the handlers and the tasks still
// queued. A null runStore makes the handlers answer 503, while a null auditLogger lets a delete go
// through without an audit row.
struct RunWiring {
    const ITokenVerifier* auth = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    reporting::ReportRunStore* runStore = nullptr;
};
RunWiring g_reportRunWiring;

constexpr std::int32_t kRunListLimit = 50;

// A run answers only under its own project and report.
std::optional<reporting::ReportRun> runUnder(reporting::ReportRunStore& store, const std::string& project,
                                             const std::string& report, const std::string& runId) {
    // An unknown id and an id that belongs elsewhere both give an empty result, so callers answer
    // the same 404. A run stored for project "a" and report "x" is not found when asked for under
    // "a" and "y".
    auto run = store.get(runId);
    if (!run || run->project != project || run->reportName != report) return std::nullopt;
    return run;
}


void sendRun(reporting::ReportRunStore& store, const std::string& project, const std::string& report,
             const std::string& runId, const LaneCallback& callback) {
    const auto run = runUnder(store, project, report, runId);
    if (!run) return callback(jsonError(404, "Run not found: " + runId));
    // With an error code, is_regular_file returns false instead of throwing when the path cannot
    // be examined. A missing file, a directory and a failed check thus all end in the 404 below.
    // The path goes to the log and not to the client.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(run->artifactPath, ec)) {
        spdlog::error("[ReportRunController] Artifact missing on disk for run '{}': '{}'",
                      platform::sanitizedForLog(run->id), platform::sanitizedForLog(run->artifactPath));
        return callback(jsonError(404, "Artifact file missing"));
    }
    // The server sends the file from disk: a large artifact is neither read on the loop nor held in memory.
    auto response = drogon::HttpResponse::newFileResponse(run->artifactPath, "", drogon::CT_CUSTOM,
                                                          reporting::reportArtifactContentType(run->ext));
    response->addHeader("Content-Disposition", "attachment; filename=\"" + reporting::reportRunDownloadName(*run) + "\"");
    callback(response);
}

// The lookup comes first and short-circuits, so remove is not called for a run of another report.
// A false from remove gets the same 404 and writes no audit row.
void removeRun(reporting::ReportRunStore& store, const TokenClaims& claims, const std::string& address,
               const std::string& project, const std::string& report, const std::string& runId,
               const LaneCallback& callback) {
    // A failing store throws: the lane task answers it 500, not as a run that is not there.
    if (!runUnder(store, project, report, runId) || !store.remove(runId))
        return callback(jsonError(404, "Run not found: " + runId));
    if (auto* audit = g_reportRunWiring.auditLogger) {
        // The run is already gone at this point, so a failed audit write is logged and the client
        // still gets the success reply.
        try {
            audit->log(claims.username, claims.role, "REPORT_RUN_DELETE", "run=" + runId, "success", address);
        } catch (const std::exception& e) {
            spdlog::error("[ReportRunController] Audit write failed: {}", platform::sanitizedForLog(e.what()));
        }
    }
    callback(emptyOk());
}

}  // namespace

// Replaces all three pointers in one assignment without a lock, so it has to run before requests
// reach the handlers.
void ReportRunController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_reportRunWiring = RunWiring{services.authManager, services.auditLogger, services.reportRunStore};
}

// The run store is a database on disk: its reads and deletes run on the query lane, off the event loops.
void ReportRunController::listRuns(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project,
                                   std::string report) {
    if (answeredOptions(req, callback)) return;
    // Done before the report is captured below, so that the store is asked for the decoded name,
    // such as "a/b", and not for the segment the router matched.
    report = routedReportName(req, std::move(report));
    if (auto denied = requireCapability(g_reportRunWiring.auth, req, Capability::ReportView)) return callback(*denied);
    auto* store = g_reportRunWiring.runStore;
    if (store == nullptr) return callback(jsonError(503, "ReportRunStore not configured"));
    // The task may run after this handler has returned, so it holds its own strings and no
    // reference to the locals. It answers through its own callback parameter, as the handler's
    // callback has been moved away.
    inTurn(ProjectLane::Queries, g_reportRunWiring.auth, req, std::move(callback),
           [store, project = std::move(project), report = std::move(report)](const LaneCallback& callback) {
        // Nothing is sent until the list is complete, so a throw halfway gives a single 500 and no
        // partial list.
        try {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& run : store->list(project, report, kRunListLimit))
                list.push_back(reporting::reportRunJson(run));
            callback(nlohmannReply(200, list));
        } catch (const std::exception& e) {
            spdlog::error("[ReportRunController] Run list failed: {}", platform::sanitizedForLog(e.what(), 500));
            callback(jsonError(500, "Internal server error"));
        }
    });
}

void ReportRunController::downloadRun(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project,
                                      std::string report, std::string runId) {
    if (answeredOptions(req, callback)) return;
    report = routedReportName(req, std::move(report));
    if (auto denied = requireCapability(g_reportRunWiring.auth, req, Capability::ReportView)) return callback(*denied);
    auto* store = g_reportRunWiring.runStore;
    if (store == nullptr) return callback(jsonError(503, "ReportRunStore not configured"));
    inTurn(ProjectLane::Queries, g_reportRunWiring.auth, req, std::move(callback),
           [store, project = std::move(project), report = std::move(report),
            runId = std::move(runId)](const LaneCallback& callback) {
        // sendRun answers its two 404 cases itself; the catch is for a store or a file response
        // that throws.
        try {
            sendRun(*store, project, report, runId, callback);
        } catch (const std::exception& e) {
            spdlog::error("[ReportRunController] Run download failed: {}", platform::sanitizedForLog(e.what(), 500));
            callback(jsonError(500, "Internal server error"));
        }
    });
}

void ReportRunController::deleteRun(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project,
                                    std::string report, std::string runId) {
    if (answeredOptions(req, callback)) return;
    report = routedReportName(req, std::move(report));
    TokenClaims claims;
    // Deleting needs ReportManage, not the ReportView of the other two handlers. The claims are
    // filled here because the audit row names the user and role.
    if (auto denied = requireCapability(g_reportRunWiring.auth, req, Capability::ReportManage, &claims))
        return callback(*denied);
    auto* store = g_reportRunWiring.runStore;
    if (store == nullptr) return callback(jsonError(503, "ReportRunStore not configured"));
    // The client address is read from the request now, since the task does not capture the
    // request.
    inTurn(ProjectLane::Queries, g_reportRunWiring.auth, req, std::move(callback),
           [store, claims = std::move(claims), address = clientAddress(req), project = std::move(project),
            report = std::move(report), runId = std::move(runId)](const LaneCallback& callback) {
        try {
            removeRun(*store, claims, address, project, report, runId, callback);
        } catch (const std::exception& e) {
            spdlog::error("[ReportRunController] Run delete failed: {}", platform::sanitizedForLog(e.what(), 500));
            callback(jsonError(500, "Internal server error"));
        }
    });
}

}  // namespace ostrel::api
