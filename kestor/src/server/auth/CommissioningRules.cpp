/*
 * Holds the one-time token and the failed attempts per address, and decides from them whether a
 * first-administrator request may go on. The caller gathers age, failure count and token into an
 * attempt, decideCommissioning judges it without touching shared state, and the caller then
 * records a failure or clears the token. Token and failure table each have their own mutex, and
 * both take the time from one replaceable clock. Codes, statuses and messages for the client are
 * derived from the decision.
 */
#include "server/auth/CommissioningRules.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "security/PasswordHash.h"

namespace ostrel::api {

namespace {

using Clock = std::chrono::steady_clock;
// Counted from the first failure of a run, not from the latest one.
constexpr std::chrono::seconds kFailureWindow{300};
// Longer than the failure window, so an entry dropped for idleness has already stopped counting.
constexpr std::chrono::seconds kIdleEntry{600};
constexpr std::size_t kMaxTableEntries = 10000;

Clock::time_point systemNow() {
    return Clock::now();
}

// Read at each use, so a replaced clock also applies to a token already issued and to entries
// already in the table.
std::atomic<CommissioningClock> g_clock{&systemNow};

// The mutex guards all the other members. issuedAt means something only while `available` is true.
struct TokenState {
    std::mutex mutex;
    std::string token;
    bool available = false;
    Clock::time_point issuedAt;
};

// A local static is built on first use, so the token can be set even while other static objects
// are still being initialized.
TokenState& tokenState() {
    static TokenState state;
    return state;
}

// windowStart decides when the count expires; lastFailure only decides what pruning removes.
struct FailureEntry {
    std::int32_t failures = 0;
    Clock::time_point windowStart;
    Clock::time_point lastFailure;
};

struct FailureTable {
    std::mutex mutex;
    std::unordered_map<std::string, FailureEntry> entries;
};

FailureTable& failureTable() {
    static FailureTable table;
    return table;
}

// The caller holds the table's mutex. Idle entries go first; if more than the limit remain, the
// quarter with the oldest last failure goes too. With 10001 entries left, 10001 / 4 = 2500 are
// dropped and 7501 stay. Dropping a quarter at once keeps the copy and sort from running on each
// call while the table is full.
void pruneLocked(FailureTable& table, Clock::time_point now) {
    std::erase_if(table.entries, [&](const auto& e) { return now - e.second.lastFailure > kIdleEntry; });
    if (table.entries.size() <= kMaxTableEntries) return;
    std::vector<std::pair<Clock::time_point, std::string>> order;
    order.reserve(table.entries.size());
    for (const auto& [address, entry] : table.entries) order.emplace_back(entry.lastFailure, address);
    std::ranges::sort(order);
    const std::size_t drop = order.size() / 4;
    for (std::size_t i = 0; i < drop; ++i) table.entries.erase(order[i].second);
}

}  // namespace

std::string commissioningCode(CommissioningDecision d) {
    switch (d) {
    case CommissioningDecision::Allowed: return "COMMISSIONING_ALLOWED";
    case CommissioningDecision::Closed: return "COMMISSIONING_CLOSED";
    case CommissioningDecision::TokenRequired: return "COMMISSIONING_TOKEN_REQUIRED";
    case CommissioningDecision::TokenInvalid: return "COMMISSIONING_TOKEN_INVALID";
    case CommissioningDecision::TokenUnavailable: return "COMMISSIONING_TOKEN_UNAVAILABLE";
    case CommissioningDecision::TokenExpired: return "COMMISSIONING_TOKEN_EXPIRED";
    case CommissioningDecision::TooManyAttempts: return "COMMISSIONING_TOO_MANY_ATTEMPTS";
    }
    // Reached only for a value outside the enumeration.
    return "COMMISSIONING_FAILED";
}

// These statuses must also be in the list of commissioningJsonReply, which sends an unlisted one
// as 500.
int commissioningStatus(CommissioningDecision d) {
    switch (d) {
    case CommissioningDecision::Allowed: return 200;
    case CommissioningDecision::Closed: return 409;
    case CommissioningDecision::TokenRequired:
    case CommissioningDecision::TokenInvalid:
    case CommissioningDecision::TokenExpired: return 401;
    case CommissioningDecision::TokenUnavailable: return 503;
    case CommissioningDecision::TooManyAttempts: return 429;
    }
    return 500;
}

std::string commissioningMessage(CommissioningDecision d) {
    switch (d) {
    case CommissioningDecision::Allowed: return "Commissioning permitted.";
    case CommissioningDecision::Closed:
        return "This Kestor has already been commissioned. Sign in instead; an administrator can create further "
               "accounts.";
    case CommissioningDecision::TokenRequired:
        return "Commissioning requires the one-time token from ostrel_first_boot.txt in Kestor's data directory.";
    case CommissioningDecision::TokenInvalid: return "The commissioning token is not valid.";
    case CommissioningDecision::TokenUnavailable:
        return "No commissioning token is available on this Kestor, so commissioning is refused. Restart Kestor to "
               "generate one in ostrel_first_boot.txt.";
    case CommissioningDecision::TokenExpired:
        return "The commissioning token has expired. Restart Kestor to generate a new one in ostrel_first_boot.txt.";
    case CommissioningDecision::TooManyAttempts:
        // The five minutes are written out here and have to follow kFailureWindow. They are the
        // longest wait, since the window began with the first failure.
        return "Too many failed commissioning attempts from this address. Try again in 5 minutes.";
    }
    return "Commissioning failed.";
}

// The order sets which answer wins. The failure count comes before the token tests, so after five
// failures even the right token is refused until the window ends. An empty expected token must be
// caught before the comparison, or an empty one could match it.
CommissioningDecision decideCommissioning(bool alreadyCommissioned, const CommissioningAttempt& attempt,
                                          const std::string& expected) {
    if (alreadyCommissioned) return CommissioningDecision::Closed;
    if (attempt.recentFailures >= kCommissioningMaxFailures) return CommissioningDecision::TooManyAttempts;
    if (expected.empty()) return CommissioningDecision::TokenUnavailable;
    if (attempt.presentedToken.empty()) return CommissioningDecision::TokenRequired;
    // Age 86399 still passes, 86400 is expired. Expiry is tested before the comparison, so an old
    // token gives TokenExpired whether it matches or not.
    if (attempt.tokenAgeSeconds >= kCommissioningTokenLifetimeSeconds) return CommissioningDecision::TokenExpired;
    return security::constantTimeEquals(attempt.presentedToken, expected) ? CommissioningDecision::Allowed
                                                                          : CommissioningDecision::TokenInvalid;
}

// Replaces the former token and starts its lifetime anew. An empty token makes commissioning
// unavailable, as clearCommissioningToken does.
void setCommissioningToken(const std::string& token) {
    auto& s = tokenState();
    std::lock_guard lock(s.mutex);
    s.token = token;
    s.available = !token.empty();
    if (s.available) s.issuedAt = g_clock.load()();
}

void clearCommissioningToken() {
    auto& s = tokenState();
    std::lock_guard lock(s.mutex);
    s.token.clear();
    s.available = false;
}

// Returns a copy, so the caller can compare it after the lock is released.
std::string commissioningToken() {
    auto& s = tokenState();
    std::lock_guard lock(s.mutex);
    return s.token;
}

std::int64_t commissioningTokenAgeSeconds() {
    auto& s = tokenState();
    std::lock_guard lock(s.mutex);
    if (!s.available) return -1;
    // Rounded down to whole seconds: 86399.9 seconds counts as 86399.
    return std::chrono::duration_cast<std::chrono::seconds>(g_clock.load()() - s.issuedAt).count();
}

// Null puts the steady clock back, so g_clock can be called without a null test.
void setCommissioningClock(CommissioningClock clock) {
    g_clock.store(clock ? clock : &systemNow);
}

// Also cleans up: it prunes the table and removes this address's entry once its window is over.
// With failures at 0, 10, 20, 30 and 40 seconds it returns 5 at 299 seconds and 0 at 300.
std::int32_t recentCommissioningFailures(const std::string& address) {
    const auto now = g_clock.load()();
    auto& table = failureTable();
    std::lock_guard lock(table.mutex);
    pruneLocked(table, now);
    const auto it = table.entries.find(address);
    if (it == table.entries.end()) return 0;
    if (now - it->second.windowStart >= kFailureWindow) {
        table.entries.erase(it);
        return 0;
    }
    return it->second.failures;
}

void recordCommissioningFailure(const std::string& address) {
    const auto now = g_clock.load()();
    auto& table = failureTable();
    std::lock_guard lock(table.mutex);
    pruneLocked(table, now);
    auto& entry = table.entries[address];
    // A new entry has zero failures and a default windowStart, the clock's epoch. That can lie
    // less than 300 seconds back, so the count is tested too and not the time alone.
    if (entry.failures == 0 || now - entry.windowStart >= kFailureWindow) {
        entry.windowStart = now;
        entry.failures = 0;
    }
    ++entry.failures;
    entry.lastFailure = now;
}

void resetCommissioningFailures() {
    auto& table = failureTable();
    std::lock_guard lock(table.mutex);
    table.entries.clear();
}

// Counts what is stored without pruning, so entries whose window is over are included.
std::size_t commissioningFailureEntries() {
    auto& table = failureTable();
    std::lock_guard lock(table.mutex);
    return table.entries.size();
}

// No value means the request may go on. Port 0 gets a text of its own, because there is no HTTPS
// address to send the caller to; with 8443 the text names "port 8443".
std::optional<std::string> plainHttpCommissioningRefusal(bool overTls, bool peerIsLoopback, std::uint16_t httpsPort) {
    if (overTls || peerIsLoopback) return std::nullopt;
    if (httpsPort == 0)
        return std::string("The first administrator cannot be created over plain HTTP from another computer, and this "
                           "Kestor has no HTTPS listener. Commission from Kestor host itself.");
    return "Create the first administrator over HTTPS (port " + std::to_string(httpsPort) +
           "): over plain HTTP the password and the token could be read on the way.";
}

}  // namespace ostrel::api
