#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::api {

// The caller identity from a verified access token.
struct TokenClaims {
    std::string username;
    std::string role;
    std::int64_t expiresAt = 0;  // 100-ns ticks since 1970 UTC
    std::string authSource = "local";
    std::int64_t issuedAt = 0;
    std::string tokenId;
    std::string credentialStamp;
};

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
};

}  // namespace ostrel::api
