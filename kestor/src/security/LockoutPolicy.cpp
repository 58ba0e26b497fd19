/*
 * Keeps the limits of the lockout policy's numbers in one table and turns modes into text and
 * back. Validation and clamping both walk that table through member pointers, so they agree on the
 * ranges; neither looks at the mode.
 */
#include "security/LockoutPolicy.h"

#include <algorithm>
#include <array>

namespace ostrel::security {

namespace {

struct Range {
    const char* name;
    std::int32_t LockoutPolicy::*field;
    std::int32_t min;
    std::int32_t max;
};

// Both ends are allowed. Row order decides which field is named when several are out of range, and
// a new numeric field is neither checked nor clamped until it has a row here.
constexpr std::array<Range, 5> kRanges = {{
    {"maxFailures", &LockoutPolicy::maxFailures, 1, 1000},
    {"windowSeconds", &LockoutPolicy::windowSeconds, 10, 86400},
    {"addressBudget", &LockoutPolicy::addressBudget, 1, 10000},
    {"delayCapSeconds", &LockoutPolicy::delayCapSeconds, 0, 600},
    {"knownAddressDays", &LockoutPolicy::knownAddressDays, 0, 365},
}};

}  // namespace

std::optional<std::string> validateLockoutPolicy(const LockoutPolicy& policy) {
    for (const auto& r : kRanges) {
        const auto v = policy.*(r.field);
        if (v < r.min || v > r.max)
            return std::string(r.name) + " must be between " + std::to_string(r.min) + " and " + std::to_string(r.max);
    }
    return std::nullopt;
}

LockoutPolicy clampLockoutPolicy(LockoutPolicy policy) {
    // A windowSeconds of 5 becomes 10, and one of 100000 becomes 86400.
    for (const auto& r : kRanges) policy.*(r.field) = std::clamp(policy.*(r.field), r.min, r.max);
    return policy;
}

std::string lockoutModeName(LockoutMode mode) {
    // Switching on the number gives values outside the enumeration a name too, whereas
    // lockoutModeFromString refuses unknown text.
    switch (static_cast<std::int32_t>(mode)) {
        case 1: return "account";
        case 2: return "address";
        case 3: return "off";
        default: return "pair";
    }
}

std::optional<LockoutMode> lockoutModeFromString(std::string_view name) {
    if (name == "pair") return LockoutMode::pair;
    if (name == "account") return LockoutMode::account;
    if (name == "address") return LockoutMode::address;
    if (name == "off") return LockoutMode::off;
    return std::nullopt;
}

}  // namespace ostrel::security
