#pragma once
// The security page's work: the profile, the hardened apply and the five
// switches. Each operation loads the configuration document under the config
// write lock, saves through the one save path and answers a status with a
// JSON body; the REST controller only authorises and frames the request.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/SecurityProfile.h"
#include "admin/SecuritySettings.h"
#include "security/ITokenVerifier.h"

namespace ostrel::security {
class AuthManager;
class AuditLogger;
class AuditChain;
class ISecretStore;
}  // namespace ostrel::security
namespace ostrel::historian {
class Historian;
}
namespace ostrel::opcua_server {
class OpcUaServerEngine;
}

namespace ostrel::configapi {
class ILiveAccess;
}

namespace ostrel::admin {

struct AdminReply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();

    static AdminReply ok(nlohmann::json body) { return {200, std::move(body)}; }
    static AdminReply error(int status, std::string message) {
        return {status, nlohmann::json{{"error", std::move(message)}}};
    }
};

struct AdminCaller {
    api::TokenClaims claims;
    std::string address;
};

struct SecurityAdminContext {
    security::AuthManager* authManager = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    configapi::ILiveAccess* liveAccess = nullptr;
    historian::Historian* historian = nullptr;
    security::ISecretStore* secretStore = nullptr;
    opcua_server::OpcUaServerEngine* opcUaServer = nullptr;
    std::string configPath;
    // The web server's HTTPS-only switch and its bound HTTPS port (0 = none).
    std::function<void(bool)> setHttpsOnly;
    std::function<std::uint16_t()> boundHttpsPort;
    // The assistant's rule that another person approves its proposals: read
    // (nothing without an assistant) and switched on (false when not saved).
    std::function<std::optional<bool>()> separateApprover;
    std::function<bool()> requireSeparateApprover;
};

inline constexpr const char* kAdminOnlyText = "Only an Admin can change this setting. Nothing was changed.";

bool isAdminRole(const api::TokenClaims& claims);

// Puts the stored switches into the running components.
void applySecuritySettings(const SecurityAdminContext& ctx, const nlohmann::json& document);
void applyAnonymousAccessLive(const SecurityAdminContext& ctx);

// The e-signature chain the gateway runs, shared so that a verification
// still walking it keeps it alive through teardown.
void setAuditChain(std::shared_ptr<security::AuditChain> chain);
std::shared_ptr<security::AuditChain> registeredAuditChain();
void recordAuditChainVerification(bool ok, std::uint64_t recordsChecked);
std::optional<AuditChainCheck> lastAuditChainCheck();
SecurityRuntimeStatus securityRuntimeStatus(const SecurityAdminContext& ctx);

AdminReply getSecurityProfile(const SecurityAdminContext& ctx);
AdminReply applyHardenedProfile(const SecurityAdminContext& ctx, const AdminCaller& caller, const nlohmann::json& body);
AdminReply getHttpsOnly(const SecurityAdminContext& ctx);
AdminReply putHttpsOnly(const SecurityAdminContext& ctx, const AdminCaller& caller, const nlohmann::json& body);
AdminReply getAnonymousAccess(const SecurityAdminContext& ctx);
AdminReply putAnonymousAccess(const SecurityAdminContext& ctx, const AdminCaller& caller, const nlohmann::json& body);
AdminReply getAuditChain(const SecurityAdminContext& ctx);
AdminReply putAuditChain(const SecurityAdminContext& ctx, const AdminCaller& caller, const nlohmann::json& body);
// Walks the whole chain: call it off the web server's event loops.
AdminReply verifyAuditChain(const SecurityAdminContext& ctx, const AdminCaller& caller);
AdminReply getReportLimits(const SecurityAdminContext& ctx);
AdminReply putReportLimits(const SecurityAdminContext& ctx, const AdminCaller& caller, const nlohmann::json& body);
// Told the limits after each successful change; the report delivery sets it at start-up.
void setReportLimitsListener(std::function<void(const ReportDeliveryLimits&)> listener);
AdminReply getMfaPolicy(const SecurityAdminContext& ctx);
AdminReply putMfaPolicy(const SecurityAdminContext& ctx, const AdminCaller& caller, const nlohmann::json& body);

nlohmann::json anonymousAccessView(const nlohmann::json& document);

}  // namespace ostrel::admin
