#pragma once

#include <nlohmann/json.hpp>

namespace ostrel::drivers {

// A copy of the section when its "inheritedByConnections" is the boolean true, else {}.
nlohmann::json resolveOpcUaDefaults(const nlohmann::json& section);

// The device entry with the lent defaults filled in where the entry has no key of its own.
nlohmann::json mergeConnectionDefaults(const nlohmann::json& entry, const nlohmann::json& deviceSettings,
                                       const nlohmann::json& opcuaDefaults);

}  // namespace ostrel::drivers
