/*
 * Renders a report on request and returns it as an attachment. renderReport() checks the caller
 * and the body on the event loop, then submits the job to a shared worker pool, where the report
 * is rendered and the response sent. The details for the audit row are collected up front, so that
 * a refusal can be recorded too. wire() stores the services and creates the pool; stopRenders()
 * takes it away, after which requests that pass the checks get 503.
 */
#include <atomic>
#include <filesystem>
#include <memory>

#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "reporting/OnDemandRender.h"
#include "reporting/ReportNaming.h"
#include "reporting/ReportRenderPool.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/reports/ReportControllers.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// A render's request carries parameters only; the definition comes from the project.
constexpr std::size_t kRenderBodyLimit = 256 * 1024;
constexpr std::size_t kRenderBodyDepth = 128;

struct RenderWiring {
    security::AuthManager* auth = nullptr;
    reporting::RenderServices services;
};
RenderWiring g_renderWiring;

// Two renders at a time, a short queue: a render never runs on an event loop. One user
// runs one render at a time with two more waiting, so a thread is left for the others.
std::mutex g_renderPoolMutex;
std::shared_ptr<reporting::ReportRenderPool> g_renderPool;

// Returns a counted copy, so a pool that stopRenders() removes meanwhile stays alive until the
// caller is done with it. The result is null before wire() and after stopRenders().
std::shared_ptr<reporting::ReportRenderPool> renderPool() {
    std::lock_guard lock(g_renderPoolMutex);
    return g_renderPool;
}

drogon::HttpResponsePtr renderAnswer(const reporting::RenderAnswer& answer) {
    if (answer.status != 200) return jsonError(answer.status, answer.body);
    auto response = drogon::HttpResponse::newHttpResponse();
    response->setStatusCode(drogon::k200OK);
    response->setContentTypeString(answer.contentType);
    response->addHeader("Content-Disposition", "attachment; filename=\"" + answer.fileName + "\"");
    // What the run cut to stay within its limits; the document itself says so too where it can.
    if (!answer.notice.empty()) response->addHeader("X-Report-Notice", platform::sanitizedForLog(answer.notice, 1000));
    response->setBody(answer.body);
    return response;
}

// Relative history paths in the project file are read from the project's folder.
std::string historyDbPath(const ControllerConfig& config) {
    if (config.historianDbPath.empty()) return {};
    const std::filesystem::path p(config.historianDbPath);
    if (p.is_absolute()) return p.string();
    const std::filesystem::path project(config.configPath);
    // With the project file /srv/demo/project.json, data/history.db becomes
    // /srv/demo/data/history.db. A bare project.json has no parent folder, so "." stands in and
    // the result is ./data/history.db.
    return ((project.has_parent_path() ? project.parent_path() : std::filesystem::path(".")) / p).string();
}

}  // namespace

void ReportRenderController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_renderWiring.auth = services.authManager;
    g_renderWiring.services = reporting::RenderServices{services.tagManager, services.historian, services.auditLogger,
                                                        services.scriptEngine, services.reportRunStore,
                                                        config.configPath, historyDbPath(config)};
    std::lock_guard lock(g_renderPoolMutex);
    // perCaller counts the running render along with the waiting ones: 3 less the 1 running leaves
    // two waiting. A repeated wire() replaces the services above but keeps an existing pool and
    // its work.
    if (!g_renderPool) g_renderPool = std::make_shared<reporting::ReportRenderPool>(
            reporting::ReportRenderPool::Limits{.workers = 2, .queueLimit = 8, .perCaller = 3, .runningPerCaller = 1});
}

void ReportRenderController::stopRenders() {
    std::shared_ptr<reporting::ReportRenderPool> pool;
    {
        std::lock_guard lock(g_renderPoolMutex);
        // The pool is swapped out under the lock but stopped outside it, so renderPool() is not
        // blocked while stop() ends the work. A second call finds no pool and does nothing.
        pool.swap(g_renderPool);
    }
    if (pool) pool->stop();
}

void ReportRenderController::renderReport(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project,
                                          std::string report) {
    if (answeredOptions(req, callback)) return;
    report = routedReportName(req, std::move(report));
    auto request = std::make_shared<reporting::RenderRequest>();
    request->audit.startedAt = reporting::isoUtcNow();
    request->audit.project = project;
    request->audit.report = report;
    request->audit.clientAddress = clientAddress(req);
    auto* audit = g_renderWiring.services.auditLogger;
    // Refusals are answered here, on the event loop: their rows are queued, not waited for.
    auto refuse = [&](int status, const std::string& message) {
        // Works on callback through a reference, so it must be called before callback is moved
        // into shared further down; the refusals after that point write their rows themselves.
        reporting::auditReportRender(audit, request->audit, request->user, request->role, "failure", 0, 0, status, 0,
                                     "", false);
        callback(jsonError(status, message));
    };

    if (g_renderWiring.auth == nullptr) return callback(jsonError(503, "AuthManager not configured"));
    TokenClaims claims;
    if (auto denied = requireAuthenticated(g_renderWiring.auth, req, &claims)) {
        // The user is not known yet, so the row says anonymous, and the answer is the one the
        // check prepared.
        reporting::auditReportRender(audit, request->audit, "anonymous", "anonymous", "failure", 0, 0, 401, 0, "",
                                     false);
        return callback(*denied);
    }
    // Set before the first refuse(), which puts them in its row; the user is also the caller name
    // given to the pool.
    request->user = claims.username;
    request->role = claims.role;
    if (!g_renderWiring.auth->hasCapability(claims, Capability::ReportView))
        return refuse(403, "Capability 'reports.render' required");
    if (req->body().size() > kRenderBodyLimit) return refuse(413, "Request body too large");

    json body;
    if (!req->body().empty()) {
        // Copying a deeply nested value recurses once per level.
        if (platform::nestsDeeperThan(req->body(), kRenderBodyDepth))
            return refuse(400, "Invalid JSON body: nests arrays and objects deeper than " +
                                   std::to_string(kRenderBodyDepth) + " levels");
        try {
            body = json::parse(req->body(), nullptr, true, false);
        } catch (const json::exception& e) {
            return refuse(400, std::string("Invalid JSON body: ") + e.what());
        }
    }
    if (!body.is_object()) return refuse(400, "Request body must be a JSON object");
    if (const auto it = body.find("parameters"); it != body.end()) {
        if (!it->is_object()) return refuse(400, "'parameters' must be a JSON object");
        request->parameters = *it;
    }
    // An absent key leaves the request's default. Only the type is checked here: a pageSize of 4
    // gets 400, while any string is passed on to the render.
    for (const auto& [key, target] : {std::pair{"format", &request->format}, {"pageSize", &request->pageSize},
                                      {"orientation", &request->orientation}}) {
        const auto it = body.find(key);
        if (it == body.end()) continue;
        if (!it->is_string()) return refuse(400, std::string("'") + key + "' must be a string");
        *target = it->get<std::string>();
    }

    auto pool = renderPool();
    // Both closures and the refused case below need the one callback, so they share it, and one of
    // them calls it.
    auto shared = std::make_shared<Callback>(std::move(callback));
    const bool queued =
        pool && pool->submit(
                    request->user,
                    [shared, request](std::stop_token stop) {
                        reporting::RenderAnswer answer;
                        // An exception becomes a 500 answer here, so the caller still gets a
                        // response when the render fails unexpectedly.
                        try {
                            answer = reporting::renderReportOnDemand(g_renderWiring.services, *request, stop);
                        } catch (const std::exception& e) {
                            spdlog::error("[ReportRenderController] Unexpected: {}",
                                          platform::sanitizedForLog(e.what(), 500));
                            answer = reporting::RenderAnswer{500, "Internal server error", {}, {}, {}};
                        }
                        (*shared)(renderAnswer(answer));
                    },
                    [shared, request] {
                        // The second closure answers for a render that is dropped while it waits
                        // in the queue. It leaves the last argument at its default, unlike the
                        // rows written on the event loop, which pass false so as not to wait.
                        reporting::auditReportRender(g_renderWiring.services.auditLogger, request->audit,
                                                     request->user, request->role, "failure", 0, 0, 503, 0, "");
                        (*shared)(jsonError(503, "The gateway is busy; try again shortly"));
                    });
    // The answer is given here, so this relies on submit() calling neither closure when it returns
    // false.
    if (!queued) {
        reporting::auditReportRender(audit, request->audit, request->user, request->role, "failure", 0, 0, 503, 0, "",
                                     false);
        (*shared)(jsonError(503, "The gateway is busy; try again shortly"));
    }
}

}  // namespace ostrel::api
