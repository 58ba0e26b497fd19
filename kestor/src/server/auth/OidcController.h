#pragma once

#include <functional>

#include <drogon/HttpController.h>

namespace ostrel::security {
class AuthManager;
class AuditLogger;
}  // namespace ostrel::security

namespace ostrel::api {

class OidcService;

// Single sign-on over REST: whether it is offered, the start of a login, the
// identity provider's callback, the exchange of a one-time handoff code for
// the gateway's own tokens, and ending every single-sign-on session.
class OidcController : public drogon::HttpController<OidcController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(OidcController::status, "/api/auth/oidc/status", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OidcController::login, "/api/auth/oidc/login", drogon::Get);
    ADD_METHOD_TO(OidcController::callback, "/api/auth/oidc/callback", drogon::Get);
    ADD_METHOD_TO(OidcController::redeem, "/api/auth/oidc/redeem", drogon::Post, drogon::Options);
    ADD_METHOD_TO(OidcController::revokeAll, "/api/auth/oidc/revoke-all", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void status(const drogon::HttpRequestPtr& req, Callback&& callback);
    void login(const drogon::HttpRequestPtr& req, Callback&& callback);
    void callback(const drogon::HttpRequestPtr& req, Callback&& callback);
    void redeem(const drogon::HttpRequestPtr& req, Callback&& callback);
    void revokeAll(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Set once when the API layer starts; any may be null.
    static void setServices(OidcService* service, security::AuthManager* authManager,
                            security::AuditLogger* auditLogger);
};

// Base-10 signed 32-bit integer: leading white space and a sign allowed,
// nothing after the digits.
std::optional<std::int32_t> parsePortParameter(std::string_view text);

// "/login#sso=..." style redirect targets of the callback.
std::string oidcRedirectTarget(bool tessan, std::int32_t tessanPort, const std::string& publicBaseUrl,
                               bool success, const std::string& value, const std::string& tessanState = {});

}  // namespace ostrel::api
