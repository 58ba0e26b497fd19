#pragma once
// Results of the two-step sign-in that the password sign-in hands on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::security {

enum class TwoStepOutcome : std::int32_t {
    unavailable = 0,
    notEnrolled = 1,
    alreadyEnrolled = 2,
    noPendingEnrollment = 3,
    wrongCode = 4,
    unknownChallenge = 5,
    throttled = 6,
    accountChanged = 7,
    requiredByPolicy = 8,
    noSuchUser = 9,
};

// Log text of an outcome; "error" for any other value.
std::string authOutcomeText(TwoStepOutcome outcome);

struct TwoStepError {
    TwoStepOutcome outcome = TwoStepOutcome::unavailable;
    std::int32_t retryAfterSeconds = 0;
    std::int32_t attemptsLeft = -1;
    std::string username;
};

enum class ChallengeKind : std::int32_t { code = 0, enrollment = 1 };

struct ChallengeStart {
    std::string challengeId;  // 64 hex digits
    ChallengeKind kind = ChallengeKind::code;
    std::int64_t expiresInSeconds = 300;
    std::string secret;      // Base32, enrolment only
    std::string otpauthUri;  // enrolment only
};

// An enrolment started from the account page.
struct EnrollmentStart {
    std::string secret;  // Base32
    std::string otpauthUri;
    std::int64_t expiresInSeconds = 600;
};

// An accepted second factor.
struct SecondFactorResult {
    bool recoveryUsed = false;
    std::size_t recoveryCodesRemaining = 0;
};

// A sign-in completed by its second step.
struct TwoStepSignIn {
    std::string accessToken;
    std::string username;
    std::string role;
    bool recoveryUsed = false;
    std::size_t recoveryCodesRemaining = 0;
    std::vector<std::string> recoveryCodes;  // the new codes when the sign-in enrolled the account
    bool enrolledNow = false;
    // With an enrolment: whether the account's earlier tokens were revoked (the revocation stored).
    bool earlierTokensRevoked = false;
};

}  // namespace ostrel::security
