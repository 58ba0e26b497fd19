#pragma once
// The stored forms of the lockout and password policies, their checks and
// their replies.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "security/LockoutPolicy.h"

namespace ostrel::configapi {

inline constexpr std::int64_t kDefaultMinPasswordLength = 8;
inline constexpr std::int64_t kMaxMinPasswordLength = 128;

nlohmann::json lockoutPolicyToJson(const security::LockoutPolicy& policy);
// The policy with "defaults", "limits" and "restartRequired" false.
nlohmann::json lockoutPolicyReply(const security::LockoutPolicy& policy);
// Merges the members of `value` into `policy` (only when all of them pass);
// the first problem, or nothing.
std::optional<std::string> mergeLockoutPolicy(const nlohmann::json& value, security::LockoutPolicy& policy);
// The document's lockoutPolicy over the defaults; the defaults as a whole
// when it is absent or invalid (the problem in *problem when given).
security::LockoutPolicy parseLockoutPolicy(const nlohmann::json& document, std::string* problem = nullptr);

std::optional<std::string> validatePasswordMinLength(const nlohmann::json& value);
std::optional<std::string> validatePasswordPolicySection(const nlohmann::json& value);
// passwordPolicy.minLength when it is an integer from 1 to 128.
std::optional<std::int64_t> savedMinPasswordLength(const nlohmann::json& document);

}  // namespace ostrel::configapi
