#pragma once
// The users file ostrel_users.json: accounts, roles, two-step records and the
// single sign-on names, read into a complete new state or refused as a whole.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "security/Capability.h"

namespace ostrel::security {

struct UserRecord {
    std::string username;
    std::string passwordHash;
    std::string role;
    std::int64_t tokensInvalidBefore = 0;  // 100-ns ticks since 1970 UTC; 0 = none
    std::string id;                        // 32 hex digits; tokens carry it
};

struct TwoStepRecord {
    std::int64_t enrolledAtMs = 0;
    std::string secretName;
    std::string recoverySalt;
    std::vector<std::string> recoveryHashes;
    std::uint64_t lastStep = 0;
};

using RoleMap = std::unordered_map<std::string, CapabilitySet>;
using UserMap = std::unordered_map<std::string, UserRecord>;
using TwoStepMap = std::unordered_map<std::string, TwoStepRecord>;

struct UsersDocument {
    RoleMap roles;
    UserMap users;  // ids may be empty (files of earlier releases)
    TwoStepMap twoStep;
    std::int64_t federatedTokensInvalidBefore = 0;
    std::vector<std::string> federatedNames;  // lower-cased
};

// Parses the file's text. `builtInRoles` are the roles installed before
// loading; the file's roles are merged over them. On failure the reason text
// says what is wrong ("it is not valid JSON (...)", ...).
std::expected<UsersDocument, std::string> readUsersDocument(std::string_view text, const RoleMap& builtInRoles);

// The file's text, two-space indented. Throws when a text is not valid UTF-8.
std::string writeUsersDocument(const RoleMap& roles, const UserMap& users, const TwoStepMap& twoStep,
                               const std::unordered_set<std::string>& federatedNames,
                               std::int64_t federatedTokensInvalidBefore);

}  // namespace ostrel::security
