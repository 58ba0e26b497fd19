/*
 * Answers the liveness, readiness and status routes and holds the state they read. The setters and
 * wire fill file-level slots: two atomic pointers, plus a callback guarded by a mutex. Liveness
 * reads none of them, readiness joins the startup gate with the stored tag manager, and the status
 * reply grows when the caller's token is accepted. Wiring also passes the same services and config
 * on to the administration routes. Each handler here answers OPTIONS with an empty 200 before
 * doing anything else.
 */
#include "server/system/SystemController.h"

#include <mutex>

#include <json/json.h>

#include "core/KestorServices.h"
#include "platform/Version.h"
#include "server/RequestAuthorization.h"
#include "server/StartupGate.h"
#include "server/system/GatewayStatus.h"
#include "server/system/SystemAdministration.h"

namespace ostrel::api {

namespace {

// Written once while wiring, read by handlers that may already run (the
// health routes pass the closed gate), so kept in atomics.
std::atomic<core::TagManager*> g_tagManager{nullptr};
// Null until setTokenVerifier runs; getStatus passes on whatever it finds here, null included.
std::atomic<const ITokenVerifier*> g_systemVerifier{nullptr};
// Guards both replacing the std::function below and calling it, since it cannot be swapped
// atomically like the pointers above.
std::mutex g_commissioningMutex;
std::function<bool()> g_needsCommissioning;

bool isOptions(const drogon::HttpRequestPtr& req) {
    return req->method() == drogon::Options;
}

void answerEmpty(SystemController::Callback& callback) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(drogon::k200OK);
    callback(resp);
}

// The no-store header keeps a cache from answering a later probe with an old state.
drogon::HttpResponsePtr statusReply(drogon::HttpStatusCode code, const char* status) {
    Json::Value body(Json::objectValue);
    body["status"] = status;
    auto resp = drogon::HttpResponse::newHttpJsonResponse(body);
    resp->setStatusCode(code);
    resp->addHeader("Cache-Control", "no-store");
    return resp;
}

}  // namespace

void SystemController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_tagManager.store(services.tagManager);
    wireAdministration(services, config);
}

void SystemController::setTokenVerifier(const ITokenVerifier* verifier) {
    g_systemVerifier.store(verifier);
}

// Blocks while a status request is running the previous check.
void SystemController::setCommissioningCheck(std::function<bool()> needsCommissioning) {
    std::lock_guard lock(g_commissioningMutex);
    g_needsCommissioning = std::move(needsCommissioning);
}

void SystemController::getHealth(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (isOptions(req)) return answerEmpty(callback);
    callback(statusReply(drogon::k200OK, "ok"));
}

void SystemController::getHealthReady(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (isOptions(req)) return answerEmpty(callback);
    // Both conditions are needed: an open gate with no tag manager stored still gives 503
    // "not_ready".
    const bool ready = isStartupGateOpen() && g_tagManager.load() != nullptr;
    callback(ready ? statusReply(drogon::k200OK, "ready") : statusReply(drogon::k503ServiceUnavailable, "not_ready"));
}

void SystemController::getStatus(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (isOptions(req)) return answerEmpty(callback);
    const GatewayStatus s = currentGatewayStatus();
    // The token decides how much is shown, not whether there is an answer: without an accepted one
    // the reply is still 200, with only detail, name and commissioned.
    const bool full = isAuthenticated(g_systemVerifier.load(), req);
    Json::Value body(Json::objectValue);
    body["detail"] = full ? "full" : "summary";
    body["name"] = s.name;
    if (full) {
        body["version"] = platform::kVersionText;
        body["uptimeSeconds"] = Json::Int64(s.uptimeSeconds);
        body["tagCount"] = s.tagCount;
        body["devicesConnected"] = s.devicesConnected;
        body["deviceTotal"] = s.deviceTotal;
        body["memoryMb"] = s.memoryMb;
        body["threadCount"] = s.threadCount;
        body["processId"] = s.processId;
        body["handleCount"] = s.handleCount;
        body["memoryTrendWindowMin"] = s.memoryTrendWindowMin;
        body["historianRunning"] = s.historianRunning;
        body["scriptEngineRunning"] = s.scriptEngineRunning;
        body["scriptEngineWedged"] = s.scriptEngineWedged;
        body["cpuPercent"] = s.cpuPercent;
        body["memoryTrendMbPerHour"] = s.memoryTrendMbPerHour;
        body["memoryFloorMb"] = s.memoryFloorMb;
        body["memoryBaselineMb"] = s.memoryBaselineMb;
        body["memoryTrendFit"] = s.memoryTrendFit;
        body["osName"] = s.osName;
        body["resourceHealth"] = s.resourceHealth;
        body["memoryGrowthState"] = s.memoryGrowthState;
        body["memoryGrowthNote"] = s.memoryGrowthNote;
        // Starting from an object makes an empty connection map appear as {} and not as null.
        Json::Value conns(Json::objectValue);
        for (const auto& [name, up] : s.historianConnections) conns[name] = up;
        body["historianConnections"] = conns;
    }
    // Stays true when no check has been set.
    bool commissioned = true;
    {
        // The check runs with the mutex held, so it must not call setCommissioningCheck, and other
        // status requests wait until it returns.
        std::lock_guard lock(g_commissioningMutex);
        if (g_needsCommissioning) commissioned = !g_needsCommissioning();
    }
    body["commissioned"] = commissioned;
    callback(drogon::HttpResponse::newHttpJsonResponse(body));
}

}  // namespace ostrel::api
