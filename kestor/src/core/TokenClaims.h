#pragma once

#include <cstdint>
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

}  // namespace ostrel::api
