#pragma once
// Project inheritance: a project may name one other project as its parent in
// "inheritsFrom" and then shows the parent's screens, style classes, shared
// page settings, brand kit, kiosk settings and stylesheet unless it has its
// own. One level only. The stored project holds only its own content; the
// resolved copy carries markers ("inheritedFrom", "inherited", ...) that are
// stripped, together with content still equal to the parent's, on save.
//
// Members that must be strings ("name", "route", "inheritsFrom") raise the
// JSON library's type error when they are not; nothing here catches it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// The project of that name in document["projects"], or null.
const nlohmann::json* findProject(const nlohmann::json& document, std::string_view name);

// A copy of the project with its parent's content merged in and marked;
// members named in omitMembers are left out.
nlohmann::json resolveProjectInheritance(const nlohmann::json& document, const nlohmann::json& project,
                                         const std::vector<std::string>& omitMembers = {});

// The parent's stylesheet, then "\n/* project: <name> */\n" and the own one.
std::string resolveInheritedStylesheet(const nlohmann::json& document, std::string_view projectName,
                                       std::string_view ownStylesheet);

// A screen's "name" if not empty, else its "route".
std::string screenKey(const nlohmann::json& screen);

void stripInheritanceMarkers(nlohmann::json& project);
// Drops what is still identical to the parent's (markers must be gone).
void stripInheritedContent(nlohmann::json& project, const nlohmann::json& document);

// Empty when the parent choice is valid, else the message to show.
std::string validateInheritsFrom(const nlohmann::json& document, std::string_view projectName,
                                 std::string_view parentName);

}  // namespace ostrel::config
