#pragma once
// Whether a provider call may go ahead (token budgets, request windows, the
// session allowance), and what every call used.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "ai/AiSettings.h"
#include "ai/AiStore.h"
#include "ai/ProviderTypes.h"

namespace ostrel::ai {

struct AdmissionDecision {
    bool allowed = true;
    std::string code;
    std::string message;
    bool budgetUnchecked = false;
};

// Tokens to hold against the budgets when a call is admitted: the check and
// the reservation are one step, so concurrent calls cannot pass on the same room.
struct TokenHold {
    std::uint64_t tokens = 0;
    std::uint64_t reservation = 0;  // set when admitted; give it back with AiGovernor::release
};

class AiGovernor {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    AiGovernor(AiStore& store, Clock clock);

    AdmissionDecision admitRequest(const ProviderConfig& provider, const AiSettings& settings, const std::string& label,
                                   TokenHold* hold = nullptr);
    AdmissionDecision admitRequestCached(const ProviderConfig& provider, const AiSettings& settings,
                                         const std::string& label, TokenHold* hold = nullptr);
    AdmissionDecision admitTokens(const ProviderConfig& provider, const AiSettings& settings, const std::string& label,
                                  TokenHold* hold = nullptr);
    AdmissionDecision admitSessionRequest(const AiSettings& settings, const std::string& sessionKey);
    AdmissionDecision checkSessionAllowance(const AiSettings& settings, const std::string& sessionKey,
                                            std::uint64_t estimatedTokens);
    void recordUsage(const std::string& providerId, const std::string& label, const std::string& feature,
                     const TokenUsage& usage);
    // Holds `tokens` against every budget of the provider and the principal
    // from a call's admission until it is released (once the call is charged),
    // so concurrent calls cannot all pass on the same room. 0 reserves nothing.
    std::uint64_t reserve(const std::string& providerId, const std::string& label, std::uint64_t tokens);
    void release(std::uint64_t reservation);
    std::uint64_t reservedTokens(const std::string& providerId, const std::string& label) const;
    void chargeSession(const std::string& sessionKey, const TokenUsage& usage);
    nlohmann::json usageReport(const AiSettings& settings, int days);

    // For tests: how many request-window keys are held.
    std::size_t windowCount() const;

private:
    using TimePoint = std::chrono::system_clock::time_point;
    struct Session {
        TimePoint firstAt;
        std::uint64_t tokens = 0;
    };
    using CacheKey = std::tuple<std::string, std::string, std::string>;  // label, provider, since-day

    AdmissionDecision checkRate(const ProviderConfig& provider, const AiSettings& settings, const std::string& label,
                                bool readStore);
    AdmissionDecision holding(TokenHold* hold, const ProviderConfig& provider, const AiSettings& settings,
                              const std::string& label, bool readStore,
                              const std::function<AdmissionDecision(bool readStore)>& check);
    AdmissionDecision checkBudget(const ProviderConfig& provider, const AiSettings& settings, const std::string& label,
                                  bool readStore);
    // Nothing when the sum is not cached and the store is not read, or when
    // the store could not answer (`failed` is then set).
    std::optional<UsageTotals> usageSince(const std::string& sinceDay, const std::string& providerId,
                                          const std::string& label, bool readStore, bool& failed);
    bool windowHasRoom(const std::string& key, std::uint32_t limit, TimePoint now);
    void noteRequest(const std::string& key, TimePoint now);
    AdmissionDecision sessionAllowanceLocked(const AiSettings& settings, const std::string& sessionKey,
                                             std::uint64_t estimate, TimePoint now);

    AiStore& store_;
    Clock clock_;
    mutable std::mutex rateMutex_;
    std::unordered_map<std::string, std::deque<TimePoint>> windows_;
    std::map<std::string, Session> sessions_;
    std::string lastPruneDay_;
    std::mutex cacheMutex_;
    std::map<CacheKey, UsageTotals> usageCache_;
    std::uint64_t generation_ = 0;
    struct Reservation {
        std::string providerId, label;
        std::uint64_t tokens = 0;
    };
    mutable std::mutex reserveMutex_;
    std::mutex admissionMutex_;
    std::map<std::uint64_t, Reservation> reservations_;
    std::uint64_t nextReservation_ = 1;
};

}  // namespace ostrel::ai
