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

// `project` as inheritance resolves it, `screen` the screen a request found (`key` the name or
// route it was found by): the pages are searched for that screen's own name, so a second
// screen that shares its route or is named like it cannot lend it that screen's pages.
PageSecurity pageSecurityOfFoundScreen(const nlohmann::json& project, const nlohmann::json& screen,
                                       std::string_view key);

// Appends every string under "viewName", "view" or "primaryView" at any depth.
void collectViewReferences(const nlohmann::json& value, std::vector<std::string>& names);

}  // namespace ostrel::project
