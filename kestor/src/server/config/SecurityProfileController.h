/*
 * Maps the security page's URLs to handlers and declares the wiring step that gives them their
 * collaborators. A GET and PUT pair shares one path for each switch, while the two actions, apply
 * and verify, are POSTs on paths of their own. Replies go through the callback, possibly after the
 * handler has returned.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The security page: the profile, the hardened apply and five switches. The
// work lives in the admin area; handlers authorise and frame the request.
class SecurityProfileController : public drogon::HttpController<SecurityProfileController> {
public:
    // Each route also lists Options, so that a preflight request reaches the handler, which
    // answers it before any permission check.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(SecurityProfileController::getProfile, "/api/config/security-profile", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::applyProfile, "/api/config/security-profile/apply", drogon::Post,
                  drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::getHttpsOnly, "/api/config/https-only", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::putHttpsOnly, "/api/config/https-only", drogon::Put, drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::getAnonymousAccess, "/api/config/anonymous-access", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::putAnonymousAccess, "/api/config/anonymous-access", drogon::Put,
                  drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::getAuditChain, "/api/config/audit-chain", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::putAuditChain, "/api/config/audit-chain", drogon::Put, drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::verifyAuditChain, "/api/config/audit-chain/verify", drogon::Post,
                  drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::getReportLimits, "/api/config/report-limits", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::putReportLimits, "/api/config/report-limits", drogon::Put,
                  drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::getMfaPolicy, "/api/config/mfa-policy", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SecurityProfileController::putMfaPolicy, "/api/config/mfa-policy", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Req = drogon::HttpRequestPtr;
    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getProfile(const Req& req, Callback&& callback);
    // adminOnly is not set for this route, so a KestorConfig holder without the Admin role gets as
    // far as the work, which gives the refusal.
    void applyProfile(const Req& req, Callback&& callback);
    void getHttpsOnly(const Req& req, Callback&& callback);
    // As for the anonymous access, audit chain and report limit setters, the Admin role is checked
    // before the body is parsed.
    void putHttpsOnly(const Req& req, Callback&& callback);
    void getAnonymousAccess(const Req& req, Callback&& callback);
    void putAnonymousAccess(const Req& req, Callback&& callback);
    void getAuditChain(const Req& req, Callback&& callback);
    void putAuditChain(const Req& req, Callback&& callback);
    // Queued like getProfile and applyProfile; if the queue does not accept it, the caller gets a
    // 503.
    void verifyAuditChain(const Req& req, Callback&& callback);
    void getReportLimits(const Req& req, Callback&& callback);
    void putReportLimits(const Req& req, Callback&& callback);
    void getMfaPolicy(const Req& req, Callback&& callback);
    // Needs UserManagement, not KestorConfig, and has no Admin check in front of the work.
    void putMfaPolicy(const Req& req, Callback&& callback);

    // Keeps the collaborators and puts the stored switches into force.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
