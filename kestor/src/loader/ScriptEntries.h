#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scriptdefs/ScriptDefinition.h"

namespace ostrel::loader {

// Gateway event scripts of the document (top level, then each project's),
// without duplicate names. Every problem is a skip with one warning.
std::vector<scripting::ScriptDefinition> loadScripts(const nlohmann::json& document);

// One "scripts" entry; nothing (after a warning) when it is skipped.
std::optional<scripting::ScriptDefinition> parseScriptEntry(const nlohmann::json& entry, const std::string& name);

// (name, body) of every project's "projectScripts". A malformed entry throws
// the JSON library's type error.
std::vector<std::pair<std::string, std::string>> loadProjectScripts(const nlohmann::json& document);

}  // namespace ostrel::loader
