// Two-step sign-in: enrolment from the account page, the challenge after a
// correct password, completing a sign-in with a code or a recovery code,
// turning the second factor off, new recovery codes and the throttle of
// code checks. The two-step state mutex guards challenges and pending
// enrolments; it is never held with the account lock or the throttle mutex.
#include <algorithm>
#include <thread>

#include <spdlog/spdlog.h>

#include "security/AccountNames.h"
#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "security/ISecretStore.h"
#include "security/PasswordHash.h"
#include "security/Totp.h"
#include "platform/LogText.h"

namespace ostrel::security {

namespace {

// Both lifetimes are added to monotonicNow, so a change of the wall clock neither shortens nor
// extends a pending step.
constexpr std::int64_t kChallengeLifetimeSeconds = 300;
constexpr std::int64_t kEnrollmentLifetimeSeconds = 600;
// Bounds the memory that unanswered sign-ins can take; pruneTwoStepState makes room by dropping
// the oldest.
constexpr std::size_t kMaxChallenges = 10000;
// The fifth wrong code ends the challenge, and the user has to start again with the password.
constexpr std::int32_t kCodesPerChallenge = 5;
constexpr const char* kTotpIssuer = "Ostrel";

// An `attemptsLeft` of -1 means that no count applies, while 0 means that the sign-in is over. The
// wait stays 0 here, since only checkTwoStepThrottle reports one.
TwoStepError failure(TwoStepOutcome outcome, const std::string& username, std::int32_t attemptsLeft = -1) {
    return TwoStepError{outcome, 0, attemptsLeft, username};
}

std::int64_t unixSeconds(std::int64_t wallTicks) {
    return wallTicks / kTicksPerSecond;
}

}  // namespace

// The caller holds twoStepMutex_ and passes monotonic time, the clock the expiry times were made
// with. Pending enrolments need no cap of their own because there is at most one per username.
void AuthManager::pruneTwoStepState(std::int64_t now) {
    std::erase_if(challenges_, [&](const auto& e) { return e.second.expiresAt <= now; });
    std::erase_if(pendingEnrollments_, [&](const auto& e) { return e.second.expiresAt <= now; });
    // Leaves room for one insertion: with 10000 live challenges one is dropped, and the new one
    // brings the map back to 10000. All challenges get the same lifetime, so the earliest expiry
    // belongs to the one started first.
    while (challenges_.size() >= kMaxChallenges) {
        auto oldest = std::ranges::min_element(challenges_, {}, [](const auto& e) { return e.second.expiresAt; });
        challenges_.erase(oldest);
    }
}

// Returns an error when the account or the address has to wait, and null when the check may go
// ahead. The callers ask before they look at the code, so a throttled request learns nothing about
// whether its code was right.
std::optional<TwoStepError> AuthManager::checkTwoStepThrottle(const std::string& username, const std::string& address) {
    // Lower-cased so that different spellings of a name share one count; clearTwoStepThrottle has
    // to build the same key.
    const std::string acct = "mfa|acct|" + lowerCaseName(username);
    const std::string addr = "mfa|addr|" + address;
    std::lock_guard lock(throttleMutex_);
    const std::int64_t now = monotonicNow();
    // Turning the lockout policy off does not lift the limit on code checks: fixed limits of 10
    // per account and 30 per address then replace the configured ones.
    const bool off = policy_.mode == LockoutMode::off;
    const std::int32_t acctLimit = off ? 10 : policy_.maxFailures;
    const std::int32_t addrLimit = off ? 30 : policy_.addressBudget;
    std::int32_t wait = 0;
    if (throttleTripped(acct, acctLimit, now)) wait = throttleRetryAfter(acct, now);
    // An empty address is skipped, or all requests of unknown origin would share one budget. If
    // both limits are hit the longer wait counts: 20 for the account and 45 for the address gives
    // 45.
    if (!address.empty() && throttleTripped(addr, addrLimit, now)) wait = std::max(wait, throttleRetryAfter(addr, now));
    if (wait == 0) return std::nullopt;
    spdlog::warn("[AuthManager] two-step code check refused for '{}' from {} (too many wrong codes)",
                 platform::sanitizedForLog(username), address.empty() ? std::string("unknown address") : address);
    return TwoStepError{TwoStepOutcome::throttled, std::max(wait, 1), -1, username};
}

// Forgets only the account's count. The address keeps its own, so a success on one account does
// not give the address a fresh budget for guessing at others.
void AuthManager::clearTwoStepThrottle(const std::string& username) {
    std::lock_guard lock(throttleMutex_);
    throttleEntries_.erase("mfa|acct|" + lowerCaseName(username));
}

// Creates a secret that lives only in memory until confirmTwoStepEnrollment proves that the user's
// app has it. The checks here just refuse early; activateTwoStep repeats them, because the account
// can change before the code arrives.
std::expected<EnrollmentStart, TwoStepError> AuthManager::beginTwoStepEnrollment(const std::string& username) {
    if (!secretStore_.load()) return std::unexpected(failure(TwoStepOutcome::unavailable, username));
    std::string userId;
    {
        std::shared_lock lock(accountMutex_);
        const auto it = users_.find(username);
        if (it == users_.end()) return std::unexpected(failure(TwoStepOutcome::noSuchUser, username));
        if (twoStep_.contains(username)) return std::unexpected(failure(TwoStepOutcome::alreadyEnrolled, username));
        // Kept with the pending secret so that an account recreated under the same name cannot
        // take over this enrolment.
        userId = it->second.id;
    }
    auto secret = Totp::generateSecret();
    EnrollmentStart start;
    start.secret = Totp::base32Encode(secret);
    start.otpauthUri = Totp::provisioningUri(kTotpIssuer, username, start.secret);
    start.expiresInSeconds = kEnrollmentLifetimeSeconds;
    {
        std::lock_guard lock(twoStepMutex_);
        const std::int64_t now = monotonicNow();
        pruneTwoStepState(now);
        // Starting again overwrites the earlier entry, so only the secret shown last can be
        // confirmed.
        pendingEnrollments_[username] =
            PendingEnrollment{std::move(secret), userId, now + kEnrollmentLifetimeSeconds * kNsPerSecond};
    }
    return start;
}

// Turns a pending enrolment into a stored one and returns the recovery codes in plain text. This
// is the caller's one chance to show them, since the record keeps only hashes.
std::expected<std::vector<std::string>, TwoStepError> AuthManager::confirmTwoStepEnrollment(const std::string& username,
                                                                                          const std::string& code,
                                                                                          const std::string& address) {
    if (auto refused = checkTwoStepThrottle(username, address)) return std::unexpected(*refused);
    std::string secret;
    std::string userId;
    {
        std::lock_guard lock(twoStepMutex_);
        pruneTwoStepState(monotonicNow());
        const auto it = pendingEnrollments_.find(username);
        if (it == pendingEnrollments_.end()) {
            return std::unexpected(failure(TwoStepOutcome::noPendingEnrollment, username));
        }
        // Copied, not moved: the entry stays in place, so after a mistyped code the user can try
        // again until the enrolment expires.
        secret = it->second.secret;
        userId = it->second.userId;
    }
    // No code has been accepted for this secret yet, so the last step is 0. The step found here is
    // stored as the record's `lastStep`, which later checks pass in its place.
    const auto step = Totp::verify(secret, code, unixSeconds(wallNow()), 0);
    if (!step) {
        recordSignInFailure(username, address);
        return std::unexpected(failure(TwoStepOutcome::wrongCode, username));
    }
    auto codes = activateTwoStep(username, userId, secret, *step);
    if (!codes) return std::unexpected(codes.error());
    clearTwoStepThrottle(username);
    {
        // Dropped only after activation has succeeded. twoStepMutex_ is taken afresh because
        // activateTwoStep uses the account lock, and the two must not be held together.
        std::lock_guard lock(twoStepMutex_);
        pendingEnrollments_.erase(username);
    }
    return codes;
}

// Shared by the account page and the enrolment during sign-in. It checks the account, writes the
// secret to the store with no lock held, then checks again under the exclusive lock before adding
// the record. The secret goes first so that a saved record does not name a secret that was never
// stored.
std::expected<std::vector<std::string>, TwoStepError> AuthManager::activateTwoStep(const std::string& username,
                                                                                 const std::string& expectedId,
                                                                                 const std::string& secret,
                                                                                 std::uint64_t confirmedStep) {
    auto* store = secretStore_.load();
    if (!store) return std::unexpected(failure(TwoStepOutcome::unavailable, username));
    {
        std::shared_lock lock(accountMutex_);
        const auto it = users_.find(username);
        if (it == users_.end() || it->second.id != expectedId) {
            return std::unexpected(failure(TwoStepOutcome::accountChanged, username));
        }
        if (twoStep_.contains(username)) return std::unexpected(failure(TwoStepOutcome::alreadyEnrolled, username));
    }
    TwoStepRecord record;
    record.recoverySalt = CryptoUtils::randomBytes(16);
    std::vector<std::string> codes;
    for (int i = 0; i < 10; ++i) {
        codes.push_back(Totp::generateRecoveryCode());
        // The normalized form is hashed because checkSecondFactor normalizes what the user types
        // before hashing it. The dereference relies on every generated code being one that
        // normalizeRecoveryCode accepts.
        record.recoveryHashes.push_back(hashRecoveryCode(*Totp::normalizeRecoveryCode(codes.back()), record.recoverySalt));
    }
    // The random suffix gives each enrolment its own name. Of two running at once, the loser
    // removes only its own secret, and checkSecondFactor can tell by the name that an account was
    // enrolled anew.
    record.secretName = "mfa-totp-" + username + "-" + CryptoUtils::randomBytes(4);
    record.enrolledAtMs = wallNow() / kTicksPerMs;
    record.lastStep = confirmedStep;
    try {
        store->put(record.secretName, Totp::base32Encode(secret));
    } catch (const std::exception& e) {
        spdlog::error("[AuthManager] the two-step secret for '{}' could not be stored: {}",
                      platform::sanitizedForLog(username), platform::sanitizedForLog(e.what()));
        return std::unexpected(failure(TwoStepOutcome::unavailable, username));
    }
    std::optional<TwoStepOutcome> refused;
    {
        std::unique_lock lock(accountMutex_);
        const auto it = users_.find(username);
        // The same tests as before the store was written: in the meantime the account may have
        // been replaced, or another request may have enrolled it.
        if (it == users_.end() || it->second.id != expectedId) {
            refused = TwoStepOutcome::accountChanged;
        } else if (twoStep_.contains(username)) {
            refused = TwoStepOutcome::alreadyEnrolled;
        } else if (refuseWhileCorrupt("enrolling two-step sign-in")) {
            refused = TwoStepOutcome::unavailable;
        } else {
            twoStep_[username] = record;
            if (!saveUsers()) {
                // The name had no record before, so erasing it restores the earlier state and
                // memory agrees with the file again.
                twoStep_.erase(username);
                refused = TwoStepOutcome::unavailable;
            }
        }
    }
    if (refused) {
        // A failure to clean up is swallowed so that the caller still gets the real reason for the
        // refusal. No record names the secret that is left behind.
        try {
            store->remove(record.secretName);
        } catch (...) {
        }
        return std::unexpected(failure(*refused, username));
    }
    spdlog::info("[AuthManager] two-step sign-in enrolled for '{}'", platform::sanitizedForLog(username));
    return codes;
}

// Called once the password has been accepted. A null value inside the result means that no second
// step is needed, a ChallengeStart means a code is awaited, and an error means the account is
// gone.
std::expected<std::optional<ChallengeStart>, TwoStepError> AuthManager::startTwoStepChallenge(
    const VerifiedAccount& account) {
    std::string userId;
    bool enrolled = false;
    {
        std::shared_lock lock(accountMutex_);
        const auto it = users_.find(account.username);
        if (it == users_.end()) return std::unexpected(failure(TwoStepOutcome::accountChanged, account.username));
        userId = it->second.id;
        enrolled = twoStep_.contains(account.username);
    }
    if (!enrolled && !requireForLocalAccounts_.load()) return std::nullopt;
    // Only an account that is not yet enrolled ends here, since its new secret would have nowhere
    // to go. An enrolled one still gets its challenge without a store, because recovery codes are
    // checked against the record.
    if (!enrolled && !secretStore_.load()) {
        spdlog::warn(
            "[AuthManager] two-step sign-in is required but no secret store is available; '{}' signs in with the "
            "password alone",
            platform::sanitizedForLog(account.username));
        return std::nullopt;
    }
    ChallengeStart start;
    SignInChallenge challenge;
    challenge.username = account.username;
    challenge.userId = userId;
    // mintAccessToken compares this with the stored hash at the end, so a password changed between
    // the two steps stops the sign-in.
    challenge.passwordHash = account.passwordHash;
    if (enrolled) {
        start.kind = challenge.kind = ChallengeKind::code;
    } else {
        start.kind = challenge.kind = ChallengeKind::enrollment;
        // The secret stays in the challenge and not in pendingEnrollments_, so an enrolment begun
        // on the account page and this one do not overwrite each other.
        challenge.pendingSecret = Totp::generateSecret();
        start.secret = Totp::base32Encode(challenge.pendingSecret);
        start.otpauthUri = Totp::provisioningUri(kTotpIssuer, account.username, start.secret);
    }
    start.challengeId = CryptoUtils::randomBytes(32);
    start.expiresInSeconds = kChallengeLifetimeSeconds;
    {
        std::lock_guard lock(twoStepMutex_);
        const std::int64_t now = monotonicNow();
        pruneTwoStepState(now);
        challenge.expiresAt = now + kChallengeLifetimeSeconds * kNsPerSecond;
        // The map is keyed by the hash of the id, and only the client receives the id itself, so
        // the contents of the map cannot be used to answer a challenge.
        challenges_[CryptoUtils::sha256Hex(start.challengeId)] = std::move(challenge);
    }
    spdlog::info("[AuthManager] password accepted for '{}'; two-step {} pending",
                 platform::sanitizedForLog(account.username), enrolled ? "code" : "enrollment");
    return start;
}

// Takes the challenge out of the map, checks the code and then mints the token. The challenge goes
// back only if the request was throttled or the code was wrong with attempts left; any other
// outcome uses it up.
std::expected<TwoStepSignIn, TwoStepError> AuthManager::completeTwoStepSignIn(const std::string& challengeId,
                                                                             const std::string& code,
                                                                             const std::string& address) {
    const std::string key = CryptoUtils::sha256Hex(challengeId);
    SignInChallenge challenge;
    {
        std::lock_guard lock(twoStepMutex_);
        pruneTwoStepState(monotonicNow());
        const auto it = challengeId.empty() ? challenges_.end() : challenges_.find(key);
        if (it == challenges_.end()) return std::unexpected(failure(TwoStepOutcome::unknownChallenge, "", 0));
        // Removed while the code is checked, so two requests with the same id cannot both use it;
        // the second gets unknownChallenge.
        challenge = std::move(it->second);
        challenges_.erase(it);
    }
    const std::string& username = challenge.username;
    if (auto refused = checkTwoStepThrottle(username, address)) {
        std::lock_guard lock(twoStepMutex_);
        // Put back without counting an attempt, as the code was not looked at. The expiry time is
        // unchanged, so waiting out the throttle does not prolong the challenge.
        challenges_[key] = std::move(challenge);
        return std::unexpected(*refused);
    }

    // For outcomes that another code cannot cure, such as a changed account. The challenge is not
    // put back, hence the 0 attempts left.
    auto ended = [&](TwoStepOutcome outcome) {
        spdlog::warn("[AuthManager] two-step sign-in for '{}' ended: {}", platform::sanitizedForLog(username),
                     authOutcomeText(outcome));
        return std::unexpected(failure(outcome, username, 0));
    };
    auto wrong = [&]() -> std::unexpected<TwoStepError> {
        recordSignInFailure(username, address);
        ++challenge.wrongAttempts;
        const std::int32_t left = kCodesPerChallenge - challenge.wrongAttempts;
        spdlog::warn("[AuthManager] wrong two-step code for '{}' ({} attempt(s) left on this sign-in)",
                     platform::sanitizedForLog(username), std::max(left, 0));
        // Built before the challenge is moved, because `username` refers to a string inside it.
        // After the first wrong code 4 attempts are left; after the fifth 0 are, and the challenge
        // is not returned to the map.
        TwoStepError error = failure(TwoStepOutcome::wrongCode, username, std::max(left, 0));
        if (left > 0) {
            std::lock_guard lock(twoStepMutex_);
            challenges_[key] = std::move(challenge);
        }
        return std::unexpected(error);
    };

    TwoStepSignIn done;
    if (challenge.kind == ChallengeKind::enrollment) {
        const auto step = Totp::verify(challenge.pendingSecret, code, unixSeconds(wallNow()), 0);
        if (!step) return wrong();
        // Enrolment happens before the token is minted, so a failure further down has to take it
        // back.
        auto codes = activateTwoStep(username, challenge.userId, challenge.pendingSecret, *step);
        if (!codes) return ended(codes.error().outcome);
        done.recoveryCodes = std::move(*codes);
        done.recoveryCodesRemaining = 10;
        done.enrolledNow = true;
    } else {
        const auto checked = checkSecondFactor(username, code, true, challenge.userId);
        if (!checked) {
            // Only a wrong code allows another try on this challenge.
            if (checked.error().outcome == TwoStepOutcome::wrongCode) return wrong();
            return ended(checked.error().outcome);
        }
        done.recoveryUsed = checked->recoveryUsed;
        done.recoveryCodesRemaining = checked->recoveryCodesRemaining;
    }
    clearTwoStepThrottle(username);
    if (done.enrolledNow) {
        // Tokens issued before the enrolment were obtained with the password alone, so they are
        // ended. This must precede minting, or the new token would fall under the cut-off too; the
        // short sleep puts its millisecond stamp past it. A failed save does not stop the sign-in
        // but is reported in `earlierTokensRevoked`.
        done.earlierTokensRevoked = revokeAllTokens(username);
        if (!done.earlierTokensRevoked)
            spdlog::error("[AuthManager] the earlier tokens of '{}' were not revoked at its enrolment: the users file "
                          "could not be saved",
                          platform::sanitizedForLog(username));
        clocks_.sleep(std::chrono::milliseconds(2));
    }
    std::string role;
    auto token = mintAccessToken(username, "", "local", &challenge.passwordHash, &role);
    if (!token) {
        // The recovery codes are lost with this error return, so an enrolment made a moment ago is
        // withdrawn and the user does not keep a second factor without them.
        if (done.enrolledNow) withdrawTwoStepEnrollment(username);
        return std::unexpected(failure(TwoStepOutcome::accountChanged, username, 0));
    }
    done.accessToken = std::move(*token);
    done.username = username;
    done.role = std::move(role);
    return done;
}

// Checks an authenticator code or, if allowed, a recovery code, and records its use before
// reporting success. `expectedId` is the account id held by a challenge; when empty, any account
// of that name will do. The caller does the throttling and the counting of wrong codes.
std::expected<SecondFactorResult, TwoStepError> AuthManager::checkSecondFactor(const std::string& username,
                                                                              const std::string& code,
                                                                              bool acceptRecovery,
                                                                              const std::string& expectedId) {
    std::string userId, secretName, salt;
    {
        std::shared_lock lock(accountMutex_);
        const auto it = users_.find(username);
        if (it == users_.end()) {
            return std::unexpected(failure(expectedId.empty() ? TwoStepOutcome::noSuchUser
                                                              : TwoStepOutcome::accountChanged,
                                           username));
        }
        if (!expectedId.empty() && it->second.id != expectedId) {
            return std::unexpected(failure(TwoStepOutcome::accountChanged, username));
        }
        const auto rec = twoStep_.find(username);
        if (rec == twoStep_.end()) return std::unexpected(failure(TwoStepOutcome::notEnrolled, username));
        userId = it->second.id;
        secretName = rec->second.secretName;
        salt = rec->second.recoverySalt;
    }

    // The form of the input decides the path: whatever normalizeCode accepts is treated as an
    // authenticator code and is never tried as a recovery code.
    if (Totp::normalizeCode(code)) {
        std::optional<std::string> secret;
        auto* store = secretStore_.load();
        if (store && !secretName.empty()) {
            // The store is read with no lock held, so accounts are not blocked meanwhile. The id
            // and the secret's name are therefore compared again below.
            if (auto text = store->get(secretName)) {
                secret = Totp::base32Decode(*text);
                if (secret && secret->empty()) secret.reset();
            }
        }
        if (!secret) {
            spdlog::error(
                "[AuthManager] the two-step secret of '{}' is not in the secret store; only a recovery code or an "
                "administrator reset can get this account in",
                platform::sanitizedForLog(username));
            // Reported as a wrong code so that a sign-in challenge survives and the user can still
            // enter a recovery code.
            return std::unexpected(failure(TwoStepOutcome::wrongCode, username));
        }
        std::unique_lock lock(accountMutex_);
        const auto it = users_.find(username);
        const auto rec = twoStep_.find(username);
        if (it == users_.end() || it->second.id != userId || rec == twoStep_.end() ||
            rec->second.secretName != secretName) {
            return std::unexpected(failure(TwoStepOutcome::accountChanged, username));
        }
        // `lastStep` is read, checked against and replaced under one exclusive lock, so two
        // requests arriving together cannot both be verified against the same old value.
        const auto step = Totp::verify(*secret, code, unixSeconds(wallNow()), rec->second.lastStep);
        if (!step) return std::unexpected(failure(TwoStepOutcome::wrongCode, username));
        const auto before = rec->second.lastStep;
        rec->second.lastStep = *step;
        if (!saveUsers()) {
            // A use that was not saved would be forgotten at restart, so the code is refused and
            // the previous step restored.
            rec->second.lastStep = before;
            spdlog::error("[AuthManager] two-step code for '{}' not accepted: the users file could not be saved",
                          platform::sanitizedForLog(username));
            return std::unexpected(failure(TwoStepOutcome::unavailable, username));
        }
        return SecondFactorResult{false, rec->second.recoveryHashes.size()};
    }

    const auto recovery = acceptRecovery ? Totp::normalizeRecoveryCode(code) : std::nullopt;
    // Also the way out for regenerateRecoveryCodes, which does not accept recovery codes and
    // passes false.
    if (!recovery || salt.empty()) return std::unexpected(failure(TwoStepOutcome::wrongCode, username));
    const std::string hash = hashRecoveryCode(*recovery, salt);
    std::unique_lock lock(accountMutex_);
    const auto it = users_.find(username);
    const auto rec = twoStep_.find(username);
    // The salt is compared as well because regenerateRecoveryCodes replaces it while keeping the
    // secret's name; a hash made with the old salt could not match the new set.
    if (it == users_.end() || it->second.id != userId || rec == twoStep_.end() ||
        rec->second.secretName != secretName || rec->second.recoverySalt != salt) {
        return std::unexpected(failure(TwoStepOutcome::accountChanged, username));
    }
    auto& hashes = rec->second.recoveryHashes;
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        // The comparison stands first in the condition and the loop has no break, so every hash is
        // compared and the time taken does not tell which one matched.
        if (constantTimeEquals(hashes[i], hash) && !match) match = i;
    }
    if (!match) return std::unexpected(failure(TwoStepOutcome::wrongCode, username));
    // Copied so that a failed save can put the hash back where it was. With ten hashes and a match
    // at index 3, nine remain after the erase, and the insert at 3 restores the old order.
    const std::string spent = hashes[*match];
    hashes.erase(hashes.begin() + static_cast<std::ptrdiff_t>(*match));
    if (!saveUsers()) {
        hashes.insert(hashes.begin() + static_cast<std::ptrdiff_t>(*match), spent);
        spdlog::error("[AuthManager] recovery code for '{}' not accepted: the users file could not be saved",
                      platform::sanitizedForLog(username));
        return std::unexpected(failure(TwoStepOutcome::unavailable, username));
    }
    return SecondFactorResult{true, hashes.size()};
}

// Needs a valid code even from a signed-in user, and a recovery code will do. While policy
// requires the second factor it is refused before any code is examined, so none is spent.
std::expected<SecondFactorResult, TwoStepError> AuthManager::disableTwoStep(const std::string& username,
                                                                           const std::string& code,
                                                                           const std::string& address) {
    if (requireForLocalAccounts_.load()) return std::unexpected(failure(TwoStepOutcome::requiredByPolicy, username));
    if (auto refused = checkTwoStepThrottle(username, address)) return std::unexpected(*refused);
    auto checked = checkSecondFactor(username, code, true, {});
    if (!checked) {
        // Only wrong codes count against the user; an account that is not enrolled or a failed
        // save does not.
        if (checked.error().outcome == TwoStepOutcome::wrongCode) recordSignInFailure(username, address);
        return std::unexpected(failure(checked.error().outcome, username));
    }
    clearTwoStepThrottle(username);
    clearTwoStep(username);
    return checked;
}

// Replaces the whole set, so the earlier codes stop working even if unused. Only an authenticator
// code is accepted; input of any other form is counted as wrong at once.
std::expected<std::vector<std::string>, TwoStepError> AuthManager::regenerateRecoveryCodes(const std::string& username,
                                                                                         const std::string& code,
                                                                                         const std::string& address) {
    if (auto refused = checkTwoStepThrottle(username, address)) return std::unexpected(*refused);
    if (!Totp::normalizeCode(code)) {
        recordSignInFailure(username, address);
        return std::unexpected(failure(TwoStepOutcome::wrongCode, username));
    }
    {
        std::shared_lock lock(accountMutex_);
        if (!users_.contains(username)) return std::unexpected(failure(TwoStepOutcome::noSuchUser, username));
        if (!twoStep_.contains(username)) return std::unexpected(failure(TwoStepOutcome::notEnrolled, username));
    }
    const std::string salt = CryptoUtils::randomBytes(16);
    std::vector<std::string> codes;
    std::vector<std::string> hashes;
    // Made before the exclusive lock is taken, which then covers only the exchange and the save.
    for (int i = 0; i < 10; ++i) {
        codes.push_back(Totp::generateRecoveryCode());
        hashes.push_back(hashRecoveryCode(*Totp::normalizeRecoveryCode(codes.back()), salt));
    }
    const auto checked = checkSecondFactor(username, code, false, {});
    if (!checked) {
        if (checked.error().outcome == TwoStepOutcome::wrongCode) recordSignInFailure(username, address);
        return std::unexpected(checked.error());
    }
    clearTwoStepThrottle(username);
    std::unique_lock lock(accountMutex_);
    const auto rec = twoStep_.find(username);
    // checkSecondFactor has released the lock in between, so the record may be gone although the
    // code was right.
    if (rec == twoStep_.end()) return std::unexpected(failure(TwoStepOutcome::notEnrolled, username));
    // Salt and hashes belong together, so the whole record is kept and restored as one if the save
    // fails.
    const TwoStepRecord before = rec->second;
    rec->second.recoverySalt = salt;
    rec->second.recoveryHashes = std::move(hashes);
    // A set that did not reach the file would vanish at restart: report it.
    if (!saveUsers()) {
        rec->second = before;
        spdlog::error("[AuthManager] new recovery codes for '{}' not kept: the users file could not be saved",
                      platform::sanitizedForLog(username));
        return std::unexpected(failure(TwoStepOutcome::unavailable, username));
    }
    return codes;
}

// Returns true when no enrolment remains, including when there was none left to withdraw.
bool AuthManager::withdrawTwoStepEnrollment(const std::string& username) {
    {
        // An account removed meanwhile took its record with it: nothing stands to take back.
        std::shared_lock lock(accountMutex_);
        if (!twoStep_.contains(username)) return true;
    }
    // Runs after the shared lock above has ended, because clearTwoStep takes the same mutex
    // exclusively and would otherwise block forever.
    if (clearTwoStep(username)) {
        spdlog::warn("[AuthManager] two-step enrollment of '{}' taken back: the sign-in that made it could not be "
                     "completed, so its recovery codes were never shown; the next sign-in enrolls again",
                     platform::sanitizedForLog(username));
        return true;
    }
    spdlog::error("[AuthManager] two-step enrollment of '{}' could not be taken back after its sign-in failed; its "
                  "recovery codes were never shown (new ones can be made once signed in with the authenticator app)",
                  platform::sanitizedForLog(username));
    return false;
}

// Removes the saved record first, then the pending state, then the secret, taking one lock at a
// time. False means that nothing was cleared: there was no record, saving failed, or
// refuseWhileCorrupt objected.
bool AuthManager::clearTwoStep(const std::string& username) {
    std::string secretName;
    {
        std::unique_lock lock(accountMutex_);
        if (refuseWhileCorrupt("clearing two-step sign-in")) return false;
        const auto rec = twoStep_.find(username);
        if (rec == twoStep_.end()) return false;
        const TwoStepRecord before = rec->second;
        secretName = before.secretName;
        twoStep_.erase(rec);
        if (!saveUsers()) {
            twoStep_[username] = before;
            spdlog::error("[AuthManager] two-step sign-in for '{}' not cleared: the users file could not be saved",
                          platform::sanitizedForLog(username));
            return false;
        }
    }
    {
        std::lock_guard lock(twoStepMutex_);
        pendingEnrollments_.erase(username);
        // Open challenges were made for the enrolment that has just gone, so those sign-ins have
        // to start again from the password.
        std::erase_if(challenges_, [&](const auto& e) { return e.second.username == username; });
    }
    if (auto* store = secretStore_.load(); store && !secretName.empty()) {
        try {
            // Comes last, once the record is gone from the file: erasing it sooner would leave an
            // enrolled account without its secret if the save failed. An error here is only
            // logged, since no record refers to the secret any more.
            store->remove(secretName);
        } catch (const std::exception& e) {
            spdlog::warn("[AuthManager] the two-step secret of '{}' could not be erased: {}",
                         platform::sanitizedForLog(username), platform::sanitizedForLog(e.what()));
        }
    }
    spdlog::info("[AuthManager] two-step sign-in cleared for '{}'", platform::sanitizedForLog(username));
    return true;
}

}  // namespace ostrel::security
