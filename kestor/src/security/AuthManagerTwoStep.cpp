// The second step after a correct password.
#include <spdlog/spdlog.h>

#include "security/AuthManager.h"

namespace ostrel::security {

std::expected<std::optional<ChallengeStart>, TwoStepError> AuthManager::startTwoStepChallenge(
    const VerifiedAccount& account) {
    bool enrolled = false;
    {
        std::shared_lock lock(accountMutex_);
        if (!users_.contains(account.username))
            return std::unexpected(TwoStepError{TwoStepOutcome::accountChanged, 0, -1, account.username});
        enrolled = twoStep_.contains(account.username);
    }
    if (!enrolled && !requireForLocalAccounts_.load()) return std::nullopt;
    // Code challenges are not served by this build: an account that needs a
    // second factor is never let in on its password alone.
    spdlog::warn("[AuthManager] two-step sign-in for '{}' is not available", account.username);
    return std::unexpected(TwoStepError{TwoStepOutcome::unavailable, 0, -1, account.username});
}

}  // namespace ostrel::security
