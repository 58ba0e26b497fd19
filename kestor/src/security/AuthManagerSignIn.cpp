// Password sign-in and the failure throttle shared by every sign-in path.
#include <algorithm>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "security/AccountNames.h"
#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "security/PasswordHash.h"

namespace ostrel::security {

namespace {

// Size at which the throttle and known-address maps start to lose their oldest entries.
constexpr std::size_t kMapBound = 10'000;
constexpr std::int64_t kSweepInterval = 30 * kNsPerSecond;

// Rounds up and returns at least 1, so that a caller told to wait does not come back too early:
// 2.1 s becomes 3, and 0 or a negative rest becomes 1.
std::int32_t ceilSeconds(std::int64_t ns) {
    const std::int64_t s = (ns + kNsPerSecond - 1) / kNsPerSecond;
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, s));
}

// Drops the n/4 entries with the oldest times, ties ordered by key.
template <typename Map, typename TimeOf>
void evictOldestQuarter(Map& map, TimeOf timeOf) {
    std::vector<std::pair<std::int64_t, std::string>> order;
    order.reserve(map.size());
    for (const auto& [key, value] : map) order.emplace_back(timeOf(value), key);
    // Dropping a quarter at once spreads the cost of sorting over many insertions: from 10,001
    // entries 2,500 go and 7,501 stay. A map with fewer than 4 entries loses none.
    const std::size_t drop = map.size() / 4;
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop), order.end());
    for (std::size_t i = 0; i < drop; ++i) map.erase(order[i].second);
}

// The name under which failures are counted. No account name is this long,
// and a sender must not make the table hold whatever it sends: longer names
// are counted under their digest.
constexpr std::size_t kMaxThrottleName = 128;
std::string throttleName(const std::string& username) {
    // Folding comes first, so that differently cased spellings of a name share one count, also
    // when the digest is used.
    std::string folded = lowerCaseName(username);
    if (folded.size() <= kMaxThrottleName) return folded;
    return "#" + CryptoUtils::sha256Hex(folded);
}

// A name as it may appear in a log line.
std::string loggedName(const std::string& username) { return platform::sanitizedForLog(username, 128); }

// Built once, on first need, by the same hashPassword routine, so that checking against it takes
// work comparable to a real check. call_once makes parallel first callers wait for the value.
const std::string& dummyPasswordForm() {
    static std::once_flag once;
    static std::string form;
    std::call_once(once, [] { form = hashPassword("qo7vkz_wemplx_ybn41hs_8cpe"); });
    return form;
}

}  // namespace

// The salt is decoded from hex before use; the same code and salt give the same result, so a
// stored hash can be compared with a newly computed one.
std::string AuthManager::hashRecoveryCode(std::string_view code, std::string_view saltHex) {
    return hexEncode(pbkdf2Sha256(code, hexDecode(saltHex)));
}

// The window starts at the first failure and does not slide. With a window of 900 s and a limit of
// 5, five failures from second 100 on block the key until second 1000. The caller must hold
// throttleMutex_.
bool AuthManager::throttleTripped(const std::string& key, std::int32_t limit, std::int64_t now) const {
    auto it = throttleEntries_.find(key);
    return it != throttleEntries_.end() &&
           now - it->second.firstFailureAt < std::int64_t{policy_.windowSeconds} * kNsPerSecond &&
           it->second.failures >= limit;
}

// Returns what is left of the window: with a window of 900 s, a first failure at 100 and now at
// 400, that is 600. A key with no entry gives 1.
std::int32_t AuthManager::throttleRetryAfter(const std::string& key, std::int64_t now) const {
    auto it = throttleEntries_.find(key);
    if (it == throttleEntries_.end()) return 1;
    return ceilSeconds(it->second.firstFailureAt + std::int64_t{policy_.windowSeconds} * kNsPerSecond - now);
}

void AuthManager::countThrottleFailure(const std::string& key, std::int64_t now) {
    ThrottleEntry& e = throttleEntries_[key];
    // An elapsed window is not extended: the failure that arrives after it starts a new one with a
    // count of 1.
    if (e.failures > 0 && now - e.firstFailureAt < std::int64_t{policy_.windowSeconds} * kNsPerSecond) {
        ++e.failures;
        e.lastFailureAt = now;
    } else {
        e = ThrottleEntry{1, now, now};
    }
}

// The mode decides which counters move. Address mode counts only the address, account mode the
// account and the address, and pair mode those two and their combination. The keys must be built
// exactly as in verifyPassword, or the counts would never be found there.
void AuthManager::countPasswordFailure(const std::string& folded, const std::string& address, std::int64_t now) {
    if (policy_.mode == LockoutMode::off) return;
    if (policy_.mode != LockoutMode::address) countThrottleFailure("acct|" + folded, now);
    if (policy_.mode == LockoutMode::pair) countThrottleFailure("pair|" + folded + "|" + address, now);
    if (!address.empty()) countThrottleFailure("addr|" + address, now);
}

void AuthManager::sweepThrottle(std::int64_t now) {
    // Costs little on most calls: the maps are walked only if the table is over its bound, no
    // sweep has run yet, or the last one is 30 seconds old.
    if (throttleEntries_.size() <= kMapBound && lastSweep_ && now - *lastSweep_ < kSweepInterval) return;
    lastSweep_ = now;
    const std::int64_t knownAge = std::int64_t{std::max(1, policy_.knownAddressDays)} * 86'400 * kNsPerSecond;
    std::erase_if(knownAddresses_, [&](const auto& e) { return now - e.second >= knownAge; });
    // Entries are kept for two windows after their last failure, so none is dropped while its
    // window still counts.
    const std::int64_t idle = 2 * std::int64_t{policy_.windowSeconds} * kNsPerSecond;
    std::erase_if(throttleEntries_, [&](const auto& e) { return now - e.second.lastFailureAt > idle; });
    if (throttleEntries_.size() > kMapBound)
        evictOldestQuarter(throttleEntries_, [](const ThrottleEntry& e) { return e.lastFailureAt; });
}

void AuthManager::rememberAddressLocked(const std::string& key, std::int64_t now) {
    if (policy_.knownAddressDays <= 0) return;
    sweepThrottle(now);
    // Updating a known key does not make the map grow, so only a new one forces others out.
    if (knownAddresses_.size() >= kMapBound && !knownAddresses_.contains(key))
        evictOldestQuarter(knownAddresses_, [](std::int64_t t) { return t; });
    knownAddresses_[key] = now;
}

// Checks the throttle, then the password, then records the outcome. throttleMutex_ is released
// during the password check and is never held together with accountMutex_ here, so a slow hash
// does not block other sign-ins.
std::expected<VerifiedAccount, SignInFailure> AuthManager::verifyPassword(const std::string& username,
                                                                          const std::string& password,
                                                                          const std::string& address,
                                                                          std::int32_t* retryAfter) {
    const std::string u = throttleName(username);
    const std::string acct = "acct|" + u;
    const std::string addr = "addr|" + address;
    const std::string pair = "pair|" + u + "|" + address;
    const std::string known = u + "|" + address;

    bool waived = false;
    {
        std::lock_guard lock(throttleMutex_);
        const std::int64_t now = monotonicNow();
        const std::int64_t window = std::int64_t{policy_.windowSeconds} * kNsPerSecond;
        // Collects the longest wait that any of the checks below demands; 0 lets the attempt
        // through.
        std::int32_t wait = 0;
        if (policy_.mode == LockoutMode::pair) {
            if (throttleTripped(pair, policy_.maxFailures, now)) wait = throttleRetryAfter(pair, now);
            auto it = throttleEntries_.find(acct);
            if (policy_.delayCapSeconds > 0 && it != throttleEntries_.end() && it->second.failures > 0 &&
                now - it->second.firstFailureAt < window) {
                // An address from which this account signed in recently skips the account-wide
                // delay, so failures from elsewhere do not slow down its owner. The pair and
                // address limits still apply.
                auto k = knownAddresses_.find(known);
                if (!address.empty() && policy_.knownAddressDays > 0 && k != knownAddresses_.end() &&
                    now - k->second < std::int64_t{policy_.knownAddressDays} * 86'400 * kNsPerSecond) {
                    waived = true;
                } else {
                    const std::int32_t n = it->second.failures;
                    // The delay doubles with each failure up to the cap: 1, 2, 4, 8, 16 seconds,
                    // and with a cap of 10 the fifth failure gives 10. Above 20 failures the cap
                    // is used directly, which keeps the shift small. The delay runs from the last
                    // failure.
                    const std::int64_t step = n <= 20 ? std::min<std::int64_t>(std::int64_t{1} << (n - 1),
                                                                                 policy_.delayCapSeconds)
                                                      : policy_.delayCapSeconds;
                    const std::int64_t heldUntil = it->second.lastFailureAt + step * kNsPerSecond;
                    if (heldUntil > now) wait = std::max(wait, ceilSeconds(heldUntil - now));
                }
            }
        } else if (policy_.mode == LockoutMode::account) {
            if (throttleTripped(acct, policy_.maxFailures, now)) wait = throttleRetryAfter(acct, now);
        }
        if (policy_.mode != LockoutMode::off && !address.empty() &&
            throttleTripped(addr, policy_.addressBudget, now))
            wait = std::max(wait, throttleRetryAfter(addr, now));
        if (wait > 0) {
            spdlog::warn("[AuthManager] password check refused for '{}' from {} (too many recent failures)",
                         loggedName(username),
                         address.empty() ? std::string("unknown address") : address);
            // A refused attempt is not counted, so trying again during the wait does not prolong
            // it.
            if (retryAfter) *retryAfter = wait;
            return std::unexpected(SignInFailure::throttled);
        }
    }

    std::optional<VerifiedAccount> account;
    {
        std::shared_lock lock(accountMutex_);
        // Copies the record so the lock can go before hashing. The lookup uses the name as typed,
        // while the throttle counts its folded form.
        if (auto it = users_.find(username); it != users_.end())
            account = VerifiedAccount{username, it->second.role, it->second.passwordHash};
    }
    bool matched = false;
    if (account)
        matched = verifyPasswordHash(password, account->passwordHash);
    else
        verifyPasswordHash(password, dummyPasswordForm());  // an unknown name costs as much as a known one

    std::lock_guard lock(throttleMutex_);
    const std::int64_t now = monotonicNow();
    if (account && matched) {
        // A success that was let through by the waiver leaves the account counter alone; clearing
        // it would also lift the delay for the other addresses that caused it. The address counter
        // is not cleared by any success.
        if (!waived) throttleEntries_.erase(acct);
        throttleEntries_.erase(pair);
        if (!address.empty()) rememberAddressLocked(known, now);
        return *account;
    }
    if (policy_.mode != LockoutMode::off) {
        sweepThrottle(now);
        countPasswordFailure(u, address, now);
    }
    // Only the log tells a wrong password from an unknown name; the caller gets the same failure
    // for both.
    spdlog::warn("[AuthManager] {} for '{}'", account ? "incorrect password" : "login attempt for unknown user",
                 loggedName(username));
    return std::unexpected(SignInFailure::invalidCredentials);
}

// Counts under separate mfa keys in each lockout mode, even off, and then also as a password
// failure, which does follow the mode.
void AuthManager::recordSignInFailure(const std::string& username, const std::string& address) {
    const std::string u = throttleName(username);
    std::lock_guard lock(throttleMutex_);
    const std::int64_t now = monotonicNow();
    sweepThrottle(now);
    countThrottleFailure("mfa|acct|" + u, now);
    if (!address.empty()) countThrottleFailure("mfa|addr|" + address, now);
    countPasswordFailure(u, address, now);
}

// The key goes unchanged into the table that the sign-in counters share, so callers need a prefix
// of their own.
void AuthManager::recordThrottleFailure(const std::string& key) {
    std::lock_guard lock(throttleMutex_);
    const std::int64_t now = monotonicNow();
    sweepThrottle(now);
    countThrottleFailure(key, now);
}

bool AuthManager::isThrottled(const std::string& key, std::int32_t limit) const {
    std::lock_guard lock(throttleMutex_);
    return throttleTripped(key, limit, monotonicNow());
}

// Meaningful after isThrottled has returned true, since a key without an entry also gives 1.
std::int32_t AuthManager::throttleRetryAfterSeconds(const std::string& key) const {
    std::lock_guard lock(throttleMutex_);
    return throttleRetryAfter(key, monotonicNow());
}

void AuthManager::clearThrottleKey(const std::string& key) {
    std::lock_guard lock(throttleMutex_);
    throttleEntries_.erase(key);
}

void AuthManager::rememberKnownAddress(const std::string& username, const std::string& address) {
    if (address.empty()) return;
    std::lock_guard lock(throttleMutex_);
    rememberAddressLocked(lowerCaseName(username) + "|" + address, monotonicNow());
}

LockoutPolicy AuthManager::lockoutPolicy() const {
    std::lock_guard lock(throttleMutex_);
    return policy_;
}

void AuthManager::setLockoutPolicy(const LockoutPolicy& policy) {
    std::lock_guard lock(throttleMutex_);
    // Counts already held are kept and judged by the new window and limits at the next check.
    policy_ = clampLockoutPolicy(policy);
}

}  // namespace ostrel::security

namespace ostrel::security {

// Runs the password check, then the second step, then the minting, and stops at the first one that
// does not pass. An access token is set only together with ok.
SignInResult AuthManager::signIn(const std::string& username, const std::string& password,
                                 const std::string& address) {
    SignInResult result;
    std::int32_t retry = 0;
    auto verified = verifyPassword(username, password, address, &retry);
    if (!verified) {
        result.failure = verified.error();
        result.retryAfterSeconds = retry;
        return result;
    }
    auto step = startTwoStepChallenge(*verified);
    // The answer has three forms: an error, a challenge the user must still answer, or an empty
    // value, which means no second step is needed and a token can be minted.
    if (!step) {
        // Only an unavailable second step gets its own failure; other errors look like a wrong
        // password to the caller.
        result.failure = step.error().outcome == TwoStepOutcome::unavailable ? SignInFailure::twoStepUnavailable
                                                                              : SignInFailure::invalidCredentials;
        return result;
    }
    if (*step) {
        result.failure = SignInFailure::twoStepRequired;
        result.role = verified->role;
        result.challenge = std::move(**step);
        return result;
    }
    std::string role;
    // Hands over the password form that was just verified, where a refresh rotation passes null.
    // The role in the result is the one minting reports, not the one read earlier.
    auto token = mintAccessToken(verified->username, verified->role, "local", &verified->passwordHash, &role);
    if (!token) {
        result.failure = SignInFailure::invalidCredentials;
        return result;
    }
    result.ok = true;
    result.accessToken = std::move(*token);
    result.role = std::move(role);
    return result;
}

}  // namespace ostrel::security
