#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <drogon/HttpController.h>

namespace ostrel::security {
class AuthManager;
class AuditLogger;
}  // namespace ostrel::security

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

struct ControllerConfig;

// Sign-in with a local account: password sign-in, refresh, logout and the
// account's own second factor. Every decision is the AuthManager's; this
// turns its results into answers, log lines and audit rows.
class AuthController : public drogon::HttpController<AuthController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(AuthController::login, "/api/auth/login", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::refresh, "/api/auth/refresh", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::logout, "/api/auth/logout", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::mfaVerify, "/api/auth/mfa/verify", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::mfaEnroll, "/api/auth/mfa/enroll", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::mfaEnrollConfirm, "/api/auth/mfa/enroll/confirm", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::mfaDisable, "/api/auth/mfa/disable", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::mfaRecoveryCodes, "/api/auth/mfa/recovery-codes", drogon::Post, drogon::Options);
    ADD_METHOD_TO(AuthController::mfaStatus, "/api/auth/mfa", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void login(const drogon::HttpRequestPtr& req, Callback&& callback);
    void refresh(const drogon::HttpRequestPtr& req, Callback&& callback);
    void logout(const drogon::HttpRequestPtr& req, Callback&& callback);
    void mfaVerify(const drogon::HttpRequestPtr& req, Callback&& callback);
    void mfaStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void mfaEnroll(const drogon::HttpRequestPtr& req, Callback&& callback);
    void mfaEnrollConfirm(const drogon::HttpRequestPtr& req, Callback&& callback);
    void mfaDisable(const drogon::HttpRequestPtr& req, Callback&& callback);
    void mfaRecoveryCodes(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Row of the controller registry: the AuthManager and the AuditLogger of
    // the services; the AuthManager also gets the secret store.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    static void setServices(security::AuthManager* authManager, security::AuditLogger* auditLogger);
};

// "45 seconds", "1 second", "3 minutes" (minutes rounded up from 120 s on).
std::string formatWaitDuration(std::int64_t seconds);

}  // namespace ostrel::api
