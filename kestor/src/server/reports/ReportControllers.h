#pragma once
// The report REST routes: render on demand, the report list, the run history,
// and the file-transfer sign-ins that scheduled deliveries use.

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// Before routing: a request for a report whose name holds "/" is routed with
// that segment still encoded, and its handler reads the name from the request.
void routeFolderReport(const drogon::HttpRequestPtr& req);
// The report name of the request: a folder report's whole name, else the route's segment.
std::string routedReportName(const drogon::HttpRequestPtr& req, std::string segment);

class ReportRenderController : public drogon::HttpController<ReportRenderController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ReportRenderController::renderReport, "/api/reports/{1}/{2}/render", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void renderReport(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project, std::string report);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Ends running renders' waits and answers queued ones; called when the server stops.
    static void stopRenders();
};

class ReportListController : public drogon::HttpController<ReportListController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ReportListController::listReports, "/api/reports/{1}", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listReports(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

class ReportRunController : public drogon::HttpController<ReportRunController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ReportRunController::listRuns, "/api/reports/{1}/{2}/runs", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ReportRunController::downloadRun, "/api/reports/{1}/{2}/runs/{3}/download", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ReportRunController::deleteRun, "/api/reports/{1}/{2}/runs/{3}", drogon::Delete, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listRuns(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project, std::string report);
    void downloadRun(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project, std::string report,
                     std::string runId);
    void deleteRun(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project, std::string report,
                   std::string runId);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

// Sign-ins stay in the secret store: they are listed by name and never read back.
class ReportFtpCredentialController : public drogon::HttpController<ReportFtpCredentialController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ReportFtpCredentialController::listCredentials, "/api/config/report-ftp-credentials", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ReportFtpCredentialController::putCredential, "/api/config/report-ftp-credentials/{1}", drogon::Put,
                  drogon::Options);
    ADD_METHOD_TO(ReportFtpCredentialController::deleteCredential, "/api/config/report-ftp-credentials/{1}",
                  drogon::Delete, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listCredentials(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putCredential(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void deleteCredential(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
