#pragma once
// Looks up local accounts by name and by id.

#include <sys/types.h>

#include <optional>
#include <string>

namespace ostrel::platform {

struct AccountIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<AccountIds> lookupAccount(const std::string& name);

// The account name of a user id, or the id in decimal when it has no name.
std::string accountName(uid_t uid);

}  // namespace ostrel::platform
