/*
 * Folds account names and compares the result exactly with a fixed list of reserved names, so
 * entries in that list must be lower case: "System" folds to "system" and is reserved, "systems"
 * is not.
 */
#include "security/AccountNames.h"

#include <array>

namespace ostrel::security {

std::string lowerCaseName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isReservedUserName(std::string_view name) {
    if (!name.empty() && name.front() == '(') return true;
    static constexpr std::array<std::string_view, 8> kReserved = {
        "anonymous", "system", "scheduler", "script", "unknown", "gateway", "agent", "none"};
    const std::string folded = lowerCaseName(name);
    for (auto r : kReserved)
        if (folded == r) return true;
    return false;
}

}  // namespace ostrel::security
