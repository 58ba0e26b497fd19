#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::platform {

// Strict JSON of a client body, or a discarded value when it does not parse or nests
// deeper than `maxDepth` (deep nesting would exhaust the parser's stack).
nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxDepth = 128);

}  // namespace ostrel::platform
