#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::project {

struct ProjectNameCheck {
    bool ok = true;
    std::string code;  // "INVALID_PROJECT_NAME" or "PROJECT_NAME_TAKEN"
    std::string message;
};

// The syntax rules for a new project name (names already stored are never re-checked).
ProjectNameCheck checkProjectNameRules(std::string_view name);
// The rules, then uniqueness against the existing names ignoring A-Z case.
ProjectNameCheck checkNewProjectName(std::string_view name, const std::vector<std::string>& existing);

}  // namespace ostrel::project
