#pragma once
// A project's reports as the list endpoint shows them: id, name, description,
// format and parameters of each entry, read straight from the document.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::reporting {

// Nothing when no project of that name exists. Entries that are not objects are
// left out; a member of the wrong type reads as its default.
std::optional<nlohmann::json> listProjectReports(const nlohmann::json& document, const std::string& project);

}  // namespace ostrel::reporting
