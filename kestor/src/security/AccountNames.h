#pragma once
// Rules for account names: names that differ only in the case of ASCII
// letters are the same person, and some names belong to internal actors.

#include <string>
#include <string_view>

namespace ostrel::security {

// Folds A-Z to a-z; every other byte is kept.
std::string lowerCaseName(std::string_view name);

// Names the audit trail and the scripts use for internal actors, and any
// name starting with "(": no account may be imported under them.
bool isReservedUserName(std::string_view name);

}  // namespace ostrel::security
