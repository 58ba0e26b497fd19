#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::project {

// Which capabilities the pages that show a screen require of a script run.
struct PageSecurity {
    bool restricted = false;
    std::vector<std::string> capabilities;  // in page order, each once
};

// `project` as inheritance resolves it; `screenKey` a screen's name or route.
PageSecurity pageSecurityForScreen(const nlohmann::json& project, std::string_view screenKey);

// Appends every string under "viewName", "view" or "primaryView" at any depth.
void collectViewReferences(const nlohmann::json& value, std::vector<std::string>& names);

}  // namespace ostrel::project
