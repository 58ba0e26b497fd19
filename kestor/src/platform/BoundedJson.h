#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::platform {

// Stored documents (the project file and its tree) may nest this deep; deeper
// ones are refused when read, so no recursive walk of them can exhaust a stack.
inline constexpr std::size_t kMaxStoredJsonDepth = 512;

// Whether the JSON text opens more than `maxDepth` arrays and objects inside
// each other (text inside strings does not count).
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth);

// Strict JSON of a client body, or a discarded value when it does not parse or nests
// deeper than `maxDepth` (deep nesting would exhaust the parser's stack).
nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxDepth = 128);

// `value.dump(indent, ' ', false, handler)`, or none once the text would pass `maxBytes`:
// indenting a deeply nested value multiplies its size, so a small value can print huge.
// Throws what the dump throws (the strict handler's type error for invalid UTF-8).
std::optional<std::string> dumpWithin(const nlohmann::json& value, int indent, std::size_t maxBytes,
                                      nlohmann::json::error_handler_t handler);

}  // namespace ostrel::platform
