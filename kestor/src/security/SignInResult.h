#pragma once
// Answers of the password check and of password sign-in.

#include <cstdint>
#include <optional>
#include <string>

#include "security/TwoStep.h"

namespace ostrel::security {

// A password that matched: the account as it was read for the check.
struct VerifiedAccount {
    std::string username;
    std::string role;
    std::string passwordHash;
};

enum class SignInFailure : std::int32_t {
    invalidCredentials = 0,
    throttled = 1,
    twoStepRequired = 2,
    twoStepUnavailable = 3,
};

struct SignInResult {
    std::string accessToken;  // only when ok
    bool ok = false;
    std::optional<SignInFailure> failure;  // exactly when not ok
    std::string role;
    std::int32_t retryAfterSeconds = 0;  // with throttled, at least 1
    std::optional<ChallengeStart> challenge;  // with twoStepRequired
};

}  // namespace ostrel::security
