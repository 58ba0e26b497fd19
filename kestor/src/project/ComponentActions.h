#pragma once
// Finding an inline script action of an HMI component in a saved project.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::project {

// An action index as the route writes it: leading white space, an optional sign (a minus
// wraps modulo 2^32), digits, then anything. None without digits or above 4294967295.
std::optional<std::uint32_t> parseActionIndex(std::string_view text);

// The screen named or routed `key`: the project's own screens first, then those its
// parent lends it (`resolved` is the project as inheritance resolves it; may be null).
const nlohmann::json* findScreen(const nlohmann::json* ownScreens, const nlohmann::json* resolved,
                                 std::string_view key);

// Depth-first, pre-order search of the component tree for an "id".
const nlohmann::json* findComponent(const nlohmann::json& root, std::string_view id);

// `self` of a component script: id, type, props and (when present) name.
std::string componentSelfJson(const nlohmann::json& component);
// The request body when it is a JSON object, else "{}".
std::string eventPayloadJson(std::string_view body);

}  // namespace ostrel::project
