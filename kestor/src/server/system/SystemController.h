#pragma once

#include <atomic>
#include <functional>

#include <drogon/HttpController.h>

#include "security/ITokenVerifier.h"
#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
class TagManager;
}  // namespace ostrel::core

namespace ostrel::api {

// Liveness, readiness, the status document, and the administrator's log,
// audit and shutdown routes.
class SystemController : public drogon::HttpController<SystemController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(SystemController::getHealth, "/health", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SystemController::getHealthReady, "/health/ready", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SystemController::getStatus, "/api/status", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SystemController::getLogs, "/api/logs", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SystemController::postLogLevel, "/api/logs/level", drogon::Post, drogon::Options);
    ADD_METHOD_TO(SystemController::getAuditLog, "/api/audit/log", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SystemController::getEsignChainVerify, "/api/audit/esign/verify", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SystemController::postShutdown, "/api/system/shutdown", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getHealth(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getHealthReady(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getLogs(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postLogLevel(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getAuditLog(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getEsignChainVerify(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postShutdown(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // The account side that verifies tokens; may stay unset.
    static void setTokenVerifier(const ITokenVerifier* verifier);
    // Whether the gateway still waits for its first administrator.
    static void setCommissioningCheck(std::function<bool()> needsCommissioning);
    // What a shutdown request sets off: the process-wide stop request.
    static void setStopRequester(std::function<void()> requestStop);
};

}  // namespace ostrel::api
