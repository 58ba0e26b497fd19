#pragma once
// First-administrator commissioning: the one-time token, the throttle of
// failed token attempts per address, and the decision for one request.
// Every address, the gateway's own included, must present the token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::api {

enum class CommissioningDecision : std::int32_t {
    Allowed = 0,
    Closed = 1,
    TokenRequired = 2,
    TokenInvalid = 3,
    TokenUnavailable = 4,
    TokenExpired = 5,
    TooManyAttempts = 6,
};

std::string commissioningCode(CommissioningDecision decision);
int commissioningStatus(CommissioningDecision decision);
std::string commissioningMessage(CommissioningDecision decision);

struct CommissioningAttempt {
    std::string presentedToken;
    std::int64_t tokenAgeSeconds = -1;  // -1 when no token is available
    std::int32_t recentFailures = 0;
};

constexpr std::int64_t kCommissioningTokenLifetimeSeconds = 86400;
constexpr std::int32_t kCommissioningMaxFailures = 5;

CommissioningDecision decideCommissioning(bool alreadyCommissioned, const CommissioningAttempt& attempt,
                                          const std::string& expectedToken);

// The refusal text for a first-admin request from another host over plain
// HTTP, which would carry the password and the token in clear; nothing for
// HTTPS or loopback. `httpsPort` 0: the gateway has no HTTPS listener.
std::optional<std::string> plainHttpCommissioningRefusal(bool overTls, bool peerIsLoopback, std::uint16_t httpsPort);
inline constexpr const char* kCommissioningHttpsRequired = "COMMISSIONING_HTTPS_REQUIRED";

// Process-wide token state.
void setCommissioningToken(const std::string& token);
void clearCommissioningToken();
std::string commissioningToken();
std::int64_t commissioningTokenAgeSeconds();

// Process-wide table of failed token attempts per client address. The
// clock is replaceable for tests.
using CommissioningClock = std::chrono::steady_clock::time_point (*)();
void setCommissioningClock(CommissioningClock clock);
std::int32_t recentCommissioningFailures(const std::string& address);
void recordCommissioningFailure(const std::string& address);
void resetCommissioningFailures();
std::size_t commissioningFailureEntries();

}  // namespace ostrel::api
