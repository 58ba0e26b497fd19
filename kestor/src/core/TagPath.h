#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::core {

// "[PROVIDER]path": provider names are case-insensitive (upper-cased for
// keys and checks), paths inside a provider are case-sensitive.
struct ParsedTagPath {
    std::string provider;
    std::string path;
};

std::string buildTagPath(std::string_view provider, std::string_view path);
std::optional<ParsedTagPath> parseTagPath(std::string_view text);
std::string normalizeTagPath(std::string_view text);
bool isSystemProvider(std::string_view name);
bool isSystemTagPath(std::string_view text);
bool isValidProviderName(std::string_view name);
std::string toUpperAscii(std::string_view text);
bool hasLowerAscii(std::string_view text);
// Equal length and equal bytes with only A-Z/a-z folded.
bool equalsIgnoringCaseAscii(std::string_view a, std::string_view b);

// The last segment: after the last "/", else after the last "]", else the whole text.
std::string tagNameOf(std::string_view path);

}  // namespace ostrel::core
