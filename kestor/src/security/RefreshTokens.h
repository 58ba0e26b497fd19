#pragma once
// Refresh-token chains: one record per issued token, kept under the SHA-256
// of the token so the token itself is never stored.

#include <cstdint>
#include <string>

namespace ostrel::security {

// The auth source of a single sign-on account or token.
inline constexpr const char* kOidc = "oidc";

struct RefreshTokenRecord {
    std::string username;
    std::string role;
    std::string authSource = "local";  // anything but "oidc" is local
    std::string userBindingId;         // the local account's id when the chain started
    std::string chainId;
    std::int64_t chainIssuedAt = 0;  // 100-ns ticks since 1970 UTC
    std::int64_t issuedAt = 0;
    std::int64_t chainExpiresAt = 0;
    bool used = false;  // rotated (spent)
    std::string successorHash;
    std::int64_t usedAt = 0;  // first rotation; 0 until then
};

struct RefreshGrant {
    std::string accessToken;
    std::string refreshToken;
    std::string username;
    std::string role;
    std::int64_t expiresInSeconds = 0;
};

enum class RefreshFailure : std::int32_t {
    invalid = 0,        // empty, unknown, rebound or raced token, or no access token
    revoked = 1,        // chain expired, cut off, or the account changed meanwhile
    reuseDetected = 2,  // a spent token came back; its chain is gone
    reuseNotStored = 3,  // as reuseDetected, but the end is not on disk until a later save
    notStored = 4,       // the rotation could not be stored and was undone; the token still holds
};

}  // namespace ostrel::security
