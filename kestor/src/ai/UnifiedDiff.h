#pragma once
// A line diff of two texts in the unified format with three lines of context,
// as the reviewer of a proposed file change sees it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf8.h"

namespace ostrel::ai {

// Lines cut at each line feed; a final line feed starts no empty last line.
std::vector<std::string_view> splitLines(std::string_view text);
// Empty when the texts are byte for byte equal.
std::string unifiedDiff(std::string_view oldText, std::string_view newText, const std::string& path);

using platform::isValidUtf8;

}  // namespace ostrel::ai
