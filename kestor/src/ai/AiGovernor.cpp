/*
 * Decides whether an AI request may be sent, by token budgets, requests per minute and session
 * allowances, and books the tokens it used. The admit methods pass through holding() to
 * checkBudget or checkRate, which add the recorded usage to the tokens reserved for calls under
 * way. Recorded sums come from a cache that usageSince fills from the store and recordUsage keeps
 * current. cacheMutex_ guards that cache, reserveMutex_ the reservations, and rateMutex_ the
 * request windows and sessions. admissionMutex_ is taken before the others and makes check and
 * reservation one step.
 */
#include "ai/AiGovernor.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kWindow = 60s;
// Above this many keys checkRate drops the idle ones. It is a trigger for the sweep, not a cap:
// keys in use during the last minute stay.
constexpr std::size_t kWindowKeysBeforeSweep = 512;
constexpr auto kSessionPeriod = 24h;
constexpr std::size_t kMaxSessions = 4096;
// At this size usageSince empties the whole cache; the sums are read from the store again when
// next needed.
constexpr std::size_t kMaxCachedSums = 1024;

std::string tokensOf(std::uint64_t used, std::uint64_t limit) {
    return std::to_string(used) + " of " + std::to_string(limit) + " tokens";
}

AdmissionDecision refuse(const char* code, std::string message) { return {false, code, std::move(message), false}; }

json totalsJson(const UsageTotals& t) {
    return {{"calls", t.calls},
            {"promptTokens", t.promptTokens},
            {"completionTokens", t.completionTokens},
            {"tokens", t.promptTokens + t.completionTokens}};
}

}  // namespace

AiGovernor::AiGovernor(AiStore& store, Clock clock) : store_(store), clock_(std::move(clock)) {
    // A caller can pass its own clock to control time; an empty function means the system clock.
    // Windows, UTC days and session periods all follow it.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

// Counts keys, including those whose window has run empty but has not been swept.
std::size_t AiGovernor::windowCount() const {
    std::lock_guard lock(rateMutex_);
    return windows_.size();
}

// The caller holds rateMutex_. A limit of 0 means unlimited and creates no entry. Otherwise
// requests 60 seconds old or older are dropped first: with a limit of 3 and requests at 0, 10 and
// 20 s, a fourth is refused at 59 s and has room at 60 s. It does not count the new request;
// noteRequest does that once every check has passed.
bool AiGovernor::windowHasRoom(const std::string& key, std::uint32_t limit, TimePoint now) {
    if (limit == 0) return true;
    auto& q = windows_[key];
    while (!q.empty() && q.front() <= now - kWindow) q.pop_front();
    return q.size() < limit;
}

void AiGovernor::noteRequest(const std::string& key, TimePoint now) { windows_[key].push_back(now); }

// Has three outcomes: the totals; nothing with failed unset, when the sum is not cached and
// readStore forbids looking it up; nothing with failed set, when the store could not deliver. An
// empty providerId or label means all of them.
std::optional<UsageTotals> AiGovernor::usageSince(const std::string& sinceDay, const std::string& providerId,
                                                  const std::string& label, bool readStore, bool& failed) {
    // Principal, provider, start day: recordUsage unpacks the key in this same order.
    const CacheKey key{label, providerId, sinceDay};
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(cacheMutex_);
        if (const auto it = usageCache_.find(key); it != usageCache_.end()) return it->second;
        // Remembered before the unlocked store read, to tell afterwards whether usage was recorded
        // in the meantime.
        generation = generation_;
    }
    if (!readStore) return std::nullopt;
    const auto totals = store_.usageSums(sinceDay, providerId, label);
    if (!totals) {
        failed = true;
        return std::nullopt;
    }
    std::lock_guard lock(cacheMutex_);
    // If the generation moved, the sum may or may not include the newer call. It still serves this
    // caller but is not cached, since an error in the cache would last.
    if (generation == generation_) {
        if (usageCache_.size() >= kMaxCachedSums) usageCache_.clear();
        usageCache_[key] = *totals;
    }
    return totals;
}

// Tokens set aside here count against the budgets until release() is called with the returned id.
// An id of 0 means nothing was reserved, and release ignores it.
std::uint64_t AiGovernor::reserve(const std::string& providerId, const std::string& label, std::uint64_t tokens) {
    if (tokens == 0) return 0;
    std::lock_guard lock(reserveMutex_);
    const std::uint64_t id = nextReservation_++;
    reservations_[id] = Reservation{providerId, label, std::min(tokens, kMaxCallTokens)};
    return id;
}

void AiGovernor::release(std::uint64_t reservation) {
    if (reservation == 0) return;
    std::lock_guard lock(reserveMutex_);
    reservations_.erase(reservation);
}

// An empty filter matches every reservation, in step with usageSince, so both halves of a budget
// check cover the same calls.
std::uint64_t AiGovernor::reservedTokens(const std::string& providerId, const std::string& label) const {
    std::lock_guard lock(reserveMutex_);
    std::uint64_t sum = 0;
    for (const auto& [id, r] : reservations_)
        if ((providerId.empty() || r.providerId == providerId) && (label.empty() || r.label == label)) sum += r.tokens;
    return sum;
}

// Tests up to four limits in order: provider per day, provider per month, principal per day,
// principal per month. The first one exhausted gives the refusal.
AdmissionDecision AiGovernor::checkBudget(const ProviderConfig& provider, const AiSettings& settings,
                                          const std::string& label, bool readStore) {
    const auto now = clock_();
    const std::string day = formatUtcDay(now), month = formatUtcMonthStart(now);
    const BudgetLimits limits = settings.budgetFor(label);
    AdmissionDecision ok;
    struct Check {
        std::uint64_t limit;
        // A reference to day or month above, so these entries must not outlive this call.
        const std::string& since;
        std::string providerId;
        std::string principal;
        std::string (*message)(const std::string& providerName, const std::string& t);
    };
    const Check checks[] = {
        {provider.budget.dailyTokens, day, provider.id, "",
         [](const std::string& n, const std::string& t) {
             return "The daily token budget for provider '" + n + "' is used up (" + t + "). It resets at 00:00 UTC.";
         }},
        {provider.budget.monthlyTokens, month, provider.id, "",
         [](const std::string& n, const std::string& t) {
             return "The monthly token budget for provider '" + n + "' is used up (" + t +
                    "). It resets on the 1st, 00:00 UTC.";
         }},
        {limits.dailyTokens, day, "", label,
         [](const std::string&, const std::string& t) {
             return "Your daily Ondira token budget is used up (" + t + "). It resets at 00:00 UTC.";
         }},
        {limits.monthlyTokens, month, "", label,
         [](const std::string&, const std::string& t) {
             return "Your monthly Ondira token budget is used up (" + t + "). It resets on the 1st, 00:00 UTC.";
         }},
    };
    for (const auto& c : checks) {
        // Zero means no limit, and then no sum is looked up either.
        if (c.limit == 0) continue;
        bool failed = false;
        const auto totals = usageSince(c.since, c.providerId, c.principal, readStore, failed);
        // A budget that cannot be read refuses rather than counting as unused.
        if (failed)
            return refuse("UNAVAILABLE", "Ondira cannot read its usage records, so its token budgets cannot be "
                                         "checked; nothing was sent to the provider. The gateway log has the detail.");
        if (!totals) {
            // The sum is not in memory and the store may not be read: the request is not refused
            // for it, but the decision says that a budget went unchecked. The remaining limits are
            // still tested.
            ok.budgetUnchecked = true;
            continue;
        }
        // A negative sum is raised to 0 before the unsigned cast, which would otherwise turn -5
        // into a huge number and refuse the call.
        const auto recorded = std::max<std::int64_t>(0, totals->promptTokens + totals->completionTokens);
        const auto used = static_cast<std::uint64_t>(recorded) + reservedTokens(c.providerId, c.principal);
        // With a limit of 1000, 700 recorded and 300 reserved refuse the call, while 999 in total
        // admit it. The size of the call being checked is not part of the sum.
        if (used >= c.limit) return refuse("BUDGET_EXCEEDED", c.message(provider.name, tokensOf(used, c.limit)));
    }
    return ok;
}

AdmissionDecision AiGovernor::checkRate(const ProviderConfig& provider, const AiSettings& settings,
                                        const std::string& label, bool readStore) {
    // Budgets come first, so a request they refuse takes no place in a rate window. The decision
    // is also what is returned at the end, to keep its budgetUnchecked flag.
    AdmissionDecision decision = checkBudget(provider, settings, label, readStore);
    if (!decision.allowed) return decision;
    const auto now = clock_();
    const BudgetLimits limits = settings.budgetFor(label);
    std::lock_guard lock(rateMutex_);
    // The prefixes keep a provider and a principal with the same text apart in the shared map;
    // sessions use "s:".
    const std::string providerKey = "p:" + provider.id, userKey = "u:" + label;
    if (!windowHasRoom(providerKey, provider.budget.requestsPerMinute, now))
        return refuse("RATE_LIMITED", "Provider '" + provider.name + "' is limited to " +
                                          std::to_string(provider.budget.requestsPerMinute) +
                                          " requests per minute. Try again in a moment.");
    if (!windowHasRoom(userKey, limits.requestsPerMinute, now))
        return refuse("RATE_LIMITED", "You are limited to " + std::to_string(limits.requestsPerMinute) +
                                          " Ondira requests per minute. Try again in a moment.");
    // Noted only after both windows had room, so a refusal for the principal costs the provider
    // nothing. Unlimited keys are skipped because windowHasRoom returns early for them and would
    // not trim their queues.
    if (provider.budget.requestsPerMinute != 0) noteRequest(providerKey, now);
    if (limits.requestsPerMinute != 0) noteRequest(userKey, now);
    if (windows_.size() > kWindowKeysBeforeSweep)
        std::erase_if(windows_, [&](const auto& e) { return e.second.empty() || e.second.back() <= now - kWindow; });
    return decision;
}

// Runs the check and, when the caller passes a hold, reserves its tokens in the same step.
AdmissionDecision AiGovernor::holding(TokenHold* hold, const ProviderConfig& provider, const AiSettings& settings,
                                      const std::string& label, bool readStore,
                                      const std::function<AdmissionDecision(bool readStore)>& check) {
    if (!hold) return check(readStore);
    // The sums are read first, unlocked; the check from memory and the reservation are then one step.
    if (readStore) {
        // Loads the sums into the cache before admissionMutex_ is taken, so other admissions do
        // not wait on the store. A refusal at this point needs no lock at all.
        AdmissionDecision warm = checkBudget(provider, settings, label, true);
        if (!warm.allowed) return warm;
    }
    // Without this lock two calls could both pass before either had reserved. With a limit of 1000
    // and 900 used, the first of two 200-token calls is admitted and lifts the total to 1100; the
    // second then sees that and is refused.
    std::lock_guard lock(admissionMutex_);
    AdmissionDecision d = check(false);
    // Set only on admission; the caller has to release it, or the tokens stay counted.
    if (d.allowed) hold->reservation = reserve(provider.id, label, hold->tokens);
    return d;
}

// Budgets and rate limits, with sums read from the store where the cache lacks them, so it can
// block on the store.
AdmissionDecision AiGovernor::admitRequest(const ProviderConfig& provider, const AiSettings& settings,
                                           const std::string& label, TokenHold* hold) {
    return holding(hold, provider, settings, label, true,
                   [&](bool readStore) { return checkRate(provider, settings, label, readStore); });
}

// Works from memory alone, for callers that must not wait on the store. A budget whose sum is not
// cached is let through with budgetUnchecked set.
AdmissionDecision AiGovernor::admitRequestCached(const ProviderConfig& provider, const AiSettings& settings,
                                                 const std::string& label, TokenHold* hold) {
    return holding(hold, provider, settings, label, false,
                   [&](bool readStore) { return checkRate(provider, settings, label, readStore); });
}

// Budgets only: it neither tests nor uses up the requests per minute.
AdmissionDecision AiGovernor::admitTokens(const ProviderConfig& provider, const AiSettings& settings,
                                          const std::string& label, TokenHold* hold) {
    return holding(hold, provider, settings, label, true,
                   [&](bool readStore) { return checkBudget(provider, settings, label, readStore); });
}

// The caller holds rateMutex_. A cap of 0, an unknown session and an expired one all pass.
AdmissionDecision AiGovernor::sessionAllowanceLocked(const AiSettings& settings, const std::string& sessionKey,
                                                     std::uint64_t estimate, TimePoint now) {
    if (settings.sessionTokenCap == 0) return {};
    const auto it = sessions_.find(sessionKey);
    if (it == sessions_.end()) return {};
    // The 24 hours run from the first charge and end for the whole count at once; this is not a
    // sliding window.
    if (it->second.firstAt <= now - kSessionPeriod) {
        sessions_.erase(it);
        return {};
    }
    const std::uint64_t tokens = it->second.tokens, cap = settings.sessionTokenCap;
    // With a cap of 10000, 3000 used plus an estimate of 7000 passes and 4000 plus 7000 does not.
    // A session that has used nothing passes even with an estimate of 12000, so one large question
    // is not blocked outright.
    if (tokens >= cap || (tokens > 0 && tokens + estimate > cap))
        return refuse("BUDGET_EXCEEDED", "This session has used its Ondira allowance (" + tokensOf(tokens, cap) +
                                             "). It starts again 24 hours after the session's first question, or an "
                                             "administrator can raise it in Vestrin > Ondira AI.");
    return {};
}

// Asks without using up a request; an expired session is dropped on the way.
AdmissionDecision AiGovernor::checkSessionAllowance(const AiSettings& settings, const std::string& sessionKey,
                                                    std::uint64_t estimatedTokens) {
    std::lock_guard lock(rateMutex_);
    return sessionAllowanceLocked(settings, sessionKey, estimatedTokens, clock_());
}

AdmissionDecision AiGovernor::admitSessionRequest(const AiSettings& settings, const std::string& sessionKey) {
    const auto now = clock_();
    std::lock_guard lock(rateMutex_);
    // With an estimate of 0 only an allowance already used up refuses. Tokens are not booked here
    // but in chargeSession.
    if (auto d = sessionAllowanceLocked(settings, sessionKey, 0, now); !d.allowed) return d;
    const std::string key = "s:" + sessionKey;
    if (!windowHasRoom(key, settings.sessionRequestsPerMinute, now))
        return refuse("RATE_LIMITED", "This session is limited to " + std::to_string(settings.sessionRequestsPerMinute) +
                                          " Ondira requests per minute. Try again in a moment.");
    if (settings.sessionRequestsPerMinute != 0) noteRequest(key, now);
    return {};
}

void AiGovernor::chargeSession(const std::string& sessionKey, const TokenUsage& usage) {
    const auto now = clock_();
    std::lock_guard lock(rateMutex_);
    // Only a new session needs space. Expired sessions go first; if the map is still full, the
    // entry at its beginning is dropped, whatever its age, and that session's count starts afresh.
    if (sessions_.size() >= kMaxSessions && !sessions_.contains(sessionKey)) {
        std::erase_if(sessions_, [&](const auto& e) { return e.second.firstAt <= now - kSessionPeriod; });
        if (sessions_.size() >= kMaxSessions) sessions_.erase(sessions_.begin());
    }
    auto it = sessions_.find(sessionKey);
    // A first charge and a charge after the period has ended both open a new 24 hours from now
    // with a count of 0.
    if (it == sessions_.end() || it->second.firstAt <= now - kSessionPeriod)
        it = sessions_.insert_or_assign(sessionKey, Session{now, 0}).first;
    // Each count is capped, so one absurd report from a provider adds at most twice
    // kMaxCallTokens.
    it->second.tokens += std::min(usage.promptTokens, kMaxCallTokens) + std::min(usage.completionTokens, kMaxCallTokens);
}

void AiGovernor::recordUsage(const std::string& providerId, const std::string& label, const std::string& feature,
                             const TokenUsage& usage) {
    const auto now = clock_();
    const std::string day = formatUtcDay(now);
    {
        std::lock_guard lock(cacheMutex_);
        // Before the store write, so that a sum whose read began earlier is not cached: it might
        // already contain this call, which the loop below would add again.
        ++generation_;
    }
    const auto prompt = static_cast<std::int64_t>(std::min(usage.promptTokens, kMaxCallTokens));
    const auto completion = static_cast<std::int64_t>(std::min(usage.completionTokens, kMaxCallTokens));
    store_.addUsage(day, providerId, label, feature, {prompt, completion});
    {
        std::lock_guard lock(cacheMutex_);
        for (auto& [key, totals] : usageCache_) {
            const auto& [principal, provider, since] = key;
            // Adds the call to each cached sum that covers it, for example today's and this
            // month's for the provider and for the principal. Days are compared as text, which
            // works as long as formatUtcDay gives texts that sort by date.
            if (since <= day && (provider.empty() || provider == providerId) && (principal.empty() || principal == label)) {
                totals.calls += 1;
                totals.promptTokens += prompt;
                totals.completionTokens += completion;
            }
        }
        // Moved again so that a sum read before the write cannot enter the cache after this loop
        // and miss the call.
        ++generation_;
    }
    std::lock_guard lock(rateMutex_);
    // The first usage recorded on a new UTC day purges the store's rows from more than 400 days
    // back. rateMutex_ guards lastPruneDay_ and stays held during the purge.
    if (day != lastPruneDay_) {
        lastPruneDay_ = day;
        store_.purgeUsageBefore(formatUtcDay(now - std::chrono::hours(24 * 400)));
    }
}

// Reads the store directly, not the cache, and throws when the rows cannot be read, so callers
// must handle that.
json AiGovernor::usageReport(const AiSettings& settings, int days) {
    const auto now = clock_();
    days = std::clamp(days, 1, 90);
    const std::string today = formatUtcDay(now), month = formatUtcMonthStart(now);
    // Today is one of the days: 7 goes back 6 days, and 1 gives today alone.
    const std::string from = formatUtcDay(now - std::chrono::hours(24 * (days - 1)));
    json report = {{"asOf", formatIsoUtc(now)}, {"days", days}};
    json providers = json::array();
    for (const auto& p : settings.providers)
        providers.push_back({{"id", p.id},
                             {"name", p.name},
                             {"today", totalsJson(store_.usageSums(today, p.id, "").value_or(UsageTotals{}))},
                             {"month", totalsJson(store_.usageSums(month, p.id, "").value_or(UsageTotals{}))},
                             {"budget", budgetLimitsToJson(p.budget)}});
    report["providers"] = std::move(providers);
    bool unread = false;
    // Starts at the earlier of the two dates, as one read serves both lists. On the 20th with 7
    // days that is the 1st of the month; on the 3rd it is a day of the previous month.
    const auto rows = store_.usageRows(std::min(from, month), &unread);
    // Usage that could not be read is not none; the store has logged why.
    if (unread) throw std::runtime_error("the usage rows could not be read");
    std::map<std::string, std::pair<UsageTotals, UsageTotals>> principals;  // today, month
    json daily = json::array();
    for (const auto& r : rows) {
        if (r.day >= month) {
            // Creates the entry on first sight, so the list holds just the principals with usage
            // this month. A row of today counts in both totals.
            auto& [t, m] = principals[r.principal];
            m.calls += r.calls;
            m.promptTokens += r.promptTokens;
            m.completionTokens += r.completionTokens;
            if (r.day == today) {
                t.calls += r.calls;
                t.promptTokens += r.promptTokens;
                t.completionTokens += r.completionTokens;
            }
        }
        // Independent of the month test above: a row of last month can appear here without adding
        // to a principal's totals.
        if (r.day >= from)
            daily.push_back({{"day", r.day},
                             {"provider", r.provider},
                             {"principal", r.principal},
                             {"feature", r.feature},
                             {"usage", totalsJson({r.calls, r.promptTokens, r.completionTokens})}});
    }
    json list = json::array();
    for (const auto& [label, totals] : principals)
        list.push_back({{"principal", label},
                        {"today", totalsJson(totals.first)},
                        {"month", totalsJson(totals.second)},
                        {"budget", budgetLimitsToJson(settings.budgetFor(label))}});
    report["principals"] = std::move(list);
    report["daily"] = std::move(daily);
    report["note"] =
        "Tokens come from the provider's own report, or are estimated (characters / 4) when a provider sends none. A "
        "call is admitted while a budget has room, so the last call can overshoot by its own size.";
    return report;
}

}  // namespace ostrel::ai
