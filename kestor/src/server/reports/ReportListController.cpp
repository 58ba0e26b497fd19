/*
 * Answers the report list of one project: the capability is checked first, then a job on the Reads
 * lane loads the shared configuration document and picks out the project's reports. wire() must
 * have set the configuration path before that.
 */
#include <filesystem>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "reporting/ReportList.h"
#include "security/AuthManager.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/reports/ReportControllers.h"

namespace ostrel::api {

namespace {

struct ListWiring {
    const ITokenVerifier* auth = nullptr;
    std::string configPath;
};
ListWiring g_reportListWiring;

}  // namespace

void ReportListController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_reportListWiring = ListWiring{services.authManager, config.configPath};
}

// The document is read on the read lane, from the readers' shared copy.
void ReportListController::listReports(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project) {
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireCapability(g_reportListWiring.auth, req, Capability::ReportView)) return callback(*denied);
    inTurn(ProjectLane::Reads, g_reportListWiring.auth, req, std::move(callback),
           [project = std::move(project)](const LaneCallback& callback) {
        // The callback used from here on is the lane's own; the outer one was moved into inTurn().
        std::shared_ptr<const nlohmann::json> document;
        try {
            std::error_code ec;
            // With ec given, exists() reports a file system error as false instead of throwing, so
            // an unreachable path gets the same 500 as a missing file.
            if (!std::filesystem::exists(g_reportListWiring.configPath, ec))
                return callback(jsonError(500, "Cannot open config file"));
            // The shared pointer keeps this copy alive while the list is built, and const keeps it
            // unchanged for the other readers.
            document = config::sharedConfigDocument(g_reportListWiring.configPath);
        } catch (const std::exception& e) {
            spdlog::error("[ReportListController] Config read failed: {}", platform::sanitizedForLog(e.what(), 500));
            return callback(jsonError(500, "Configuration read failed"));
        }
        try {
            // Reading has its own try block above, so a fault here is logged as a listing failure
            // and not as a failed config read.
            const auto list = reporting::listProjectReports(*document, project);
            if (!list) return callback(jsonError(404, "Project not found: " + project));
            callback(nlohmannReply(200, *list));
        } catch (const std::exception& e) {
            spdlog::error("[ReportListController] Listing failed: {}", platform::sanitizedForLog(e.what(), 500));
            callback(jsonError(500, "Internal server error"));
        }
    });
}

}  // namespace ostrel::api
