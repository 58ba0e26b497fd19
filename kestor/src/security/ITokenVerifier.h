#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/TokenClaims.h"

namespace ostrel::api {

// The rights that roles grant.
enum class Capability : std::uint32_t {
    KestorConfig = 0,
    UserManagement = 1,
    AuditLogAccess = 2,
    DesignerAccess = 3,
    DeviceStatusRead = 4,
    TagWrite = 5,
    AdminTagWrite = 6,
    HistoryRead = 7,
    RuntimeAccess = 8,
    ReportView = 9,
    ReportManage = 10,
    SourceControl = 11,
    AiAdmin = 12,
    AiUse = 13,
    AiApprove = 14,
};

// What request authorisation needs of the account manager: checking an
// access token and asking whether the caller's current role holds a right.
class ITokenVerifier {
public:
    virtual ~ITokenVerifier() = default;
    virtual std::optional<TokenClaims> verifyToken(const std::string& token) const = 0;
    virtual bool hasCapability(const TokenClaims& claims, Capability capability) const = 0;
    // Whether a token verified earlier is no longer accepted (revoked, user
    // gone or changed); long-lived connections ask this again later.
    virtual bool isTokenRevoked(const TokenClaims& claims) const {
        (void)claims;
        return false;
    }
    // Grows whenever tokens may have stopped being accepted; read without a lock.
    virtual std::uint64_t revocationGeneration() const { return 0; }
    // Grows whenever what a token may do may have changed: a revocation, or a role's
    // capabilities changed. Read without a lock, after the change is in force.
    virtual std::uint64_t accessGeneration() const { return revocationGeneration(); }
};

}  // namespace ostrel::api
