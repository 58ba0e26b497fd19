#pragma once
// Which failures of sign-in are counted and how long they lock an account,
// an (account, address) pair or an address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::security {

enum class LockoutMode : std::int32_t { pair = 0, account = 1, address = 2, off = 3 };

struct LockoutPolicy {
    LockoutMode mode = LockoutMode::pair;
    std::int32_t maxFailures = 10;       // 1-1000
    std::int32_t windowSeconds = 300;    // 10-86400
    std::int32_t addressBudget = 30;     // 1-10000
    std::int32_t delayCapSeconds = 30;   // 0-600
    std::int32_t knownAddressDays = 30;  // 0-365
};

// "<field> must be between <min> and <max>" for the first field out of range.
std::optional<std::string> validateLockoutPolicy(const LockoutPolicy& policy);

// Every numeric field clamped into its range; the mode as given.
LockoutPolicy clampLockoutPolicy(LockoutPolicy policy);

// 1 "account", 2 "address", 3 "off", anything else "pair".
std::string lockoutModeName(LockoutMode mode);
std::optional<LockoutMode> lockoutModeFromString(std::string_view name);

}  // namespace ostrel::security
