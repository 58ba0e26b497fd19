#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// At most `maxBytes` of the text, cut at a character boundary.
std::string truncatedUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace ostrel::platform
