#pragma once
// Small text encodings several areas share: XML escaping, blank trimming,
// percent-decoding and Base64.

#include <string>
#include <string_view>

namespace ostrel::platform {

// The five XML special characters as entities.
std::string xmlEscape(std::string_view text);
// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string trimWhitespace(std::string_view text);
// "%XX" sequences decoded; a '%' not followed by two hex digits stays as is.
std::string percentDecode(std::string_view text);
// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);

}  // namespace ostrel::platform
