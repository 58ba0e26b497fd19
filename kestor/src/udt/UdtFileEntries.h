#pragma once
// How the UDT manager reads the hand-editable entries of "udtDefinitions" and "udtInstances".

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

// Why the load cannot read the definition entry (whole or not at all), or nothing.
std::optional<std::string> unreadableUdtDefinition(const nlohmann::json& entry);
// Why the load cannot read the instance entry, or nothing.
std::optional<std::string> unreadableUdtInstance(const nlohmann::json& entry);

// Whether the entry is the definition `name`, or the instance at `path` in any of its written
// forms. An entry the load skipped is none of them: the changes leave it in the file as it stands.
bool isUdtDefinitionEntry(const nlohmann::json& entry, const std::string& name);
bool isUdtInstanceEntryAt(const nlohmann::json& entry, const std::string& path);

}  // namespace ostrel::core
