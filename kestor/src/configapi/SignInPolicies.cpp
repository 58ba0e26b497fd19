/*
 * Converts the lockout policy and the minimum password length between JSON and checked values. One
 * table of keys and struct fields drives both writing and reading of the numeric lockout settings,
 * so the two directions stay in step. Checks return a problem text, or nullopt when the value is
 * acceptable, while the functions that read a saved document fall back to defaults or to no value.
 */
#include "configapi/SignInPolicies.h"

#include <nlohmann/json.hpp>

namespace ostrel::configapi {

namespace {

using nlohmann::json;
using security::LockoutPolicy;

// The member pointer lets a loop read or write the matching policy field without a branch for each
// key.
struct Limit {
    const char* key;
    std::int32_t LockoutPolicy::*field;
    int min;
    int max;
};

constexpr Limit kPolicyLimits[] = {{"maxFailures", &LockoutPolicy::maxFailures, 1, 1000},
                             {"windowSeconds", &LockoutPolicy::windowSeconds, 10, 86400},
                             {"addressBudget", &LockoutPolicy::addressBudget, 1, 10000},
                             {"delayCapSeconds", &LockoutPolicy::delayCapSeconds, 0, 600},
                             {"knownAddressDays", &LockoutPolicy::knownAddressDays, 0, 365}};

}  // namespace

json lockoutPolicyToJson(const LockoutPolicy& policy) {
    json out = {{"mode", security::lockoutModeName(policy.mode)}};
    for (const auto& l : kPolicyLimits) out[l.key] = policy.*l.field;
    return out;
}

json lockoutPolicyReply(const LockoutPolicy& policy) {
    json out = lockoutPolicyToJson(policy);
    out["defaults"] = lockoutPolicyToJson(LockoutPolicy{});
    json limits = json::object();
    for (const auto& l : kPolicyLimits) limits[l.key] = {{"min", l.min}, {"max", l.max}};
    out["limits"] = limits;
    out["restartRequired"] = false;
    return out;
}

// Works on a copy, so `policy` is untouched when any key is refused. Keys not sent keep their
// current value: {"maxFailures": 7} changes that field alone.
std::optional<std::string> mergeLockoutPolicy(const json& value, LockoutPolicy& policy) {
    if (!value.is_object()) return std::string("lockoutPolicy must be an object");
    LockoutPolicy copy = policy;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "mode") {
            auto mode = it->is_string() ? security::lockoutModeFromString(it->get<std::string>()) : std::nullopt;
            if (!mode) return std::string("mode must be one of pair, account, address, off");
            copy.mode = *mode;
            continue;
        }
        const Limit* limit = nullptr;
        for (const auto& l : kPolicyLimits)
            if (key == l.key) limit = &l;
        if (!limit) return "unknown field '" + key + "'";
        if (!it->is_number_integer()) return key + " must be a whole number";
        // A coarse bound ahead of the narrowing cast: 4294967301 would otherwise become 5 in 32
        // bits. Unsigned values are compared as such, because a huge one could turn negative when
        // read as signed.
        if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 1000000000ull
                                     : (it->get<std::int64_t>() < -1000000 || it->get<std::int64_t>() > 1000000000))
            return key + " is out of range";
        copy.*limit->field = static_cast<std::int32_t>(it->get<std::int64_t>());
    }
    // The finished copy is judged as a whole; the table's min and max are only reported in the
    // reply, not compared in this loop.
    if (auto problem = security::validateLockoutPolicy(copy)) return problem;
    policy = copy;
    return std::nullopt;
}

// One bad field discards the entire saved section, so the result is never a mix of saved and
// default values. `problem` may be null and is written only on failure.
LockoutPolicy parseLockoutPolicy(const json& document, std::string* problem) {
    LockoutPolicy policy;
    if (!document.is_object() || !document.contains("lockoutPolicy")) return policy;
    if (auto error = mergeLockoutPolicy(document["lockoutPolicy"], policy)) {
        if (problem) *problem = *error;
        return LockoutPolicy{};
    }
    return policy;
}

std::optional<std::string> validatePasswordMinLength(const json& value) {
    if (!value.is_number_integer()) return std::string("minLength must be a whole number");
    // Parsed non-negative numbers are unsigned, so 0 passes this test and is caught by the next
    // one, while -3 is signed and fails here.
    const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 128u
                                                    : value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 128;
    if (!inRange || (value.is_number_unsigned() && value.get<std::uint64_t>() < 1))
        return "minLength must be between 1 and " + std::to_string(kMaxMinPasswordLength);
    return std::nullopt;
}

// An object without minLength passes, and other keys are ignored.
std::optional<std::string> validatePasswordPolicySection(const json& value) {
    if (!value.is_object()) return std::string("passwordPolicy must be an object");
    if (value.contains("minLength")) return validatePasswordMinLength(value["minLength"]);
    return std::nullopt;
}

std::optional<std::int64_t> savedMinPasswordLength(const json& document) {
    if (!document.is_object()) return std::nullopt;
    auto it = document.find("passwordPolicy");
    if (it == document.end() || !it->is_object() || !it->contains("minLength")) return std::nullopt;
    const json& v = (*it)["minLength"];
    // A saved value that fails the check counts as absent, so callers get either nullopt or a
    // length that passed validation.
    if (validatePasswordMinLength(v)) return std::nullopt;
    return v.get<std::int64_t>();
}

}  // namespace ostrel::configapi
