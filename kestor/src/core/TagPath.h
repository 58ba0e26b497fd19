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
// The form the tag manager and the policies key on: the provider upper-cased. A caller that
// asks several of them about one path parses it once and passes this form down; the text
// overloads parse it themselves.
std::optional<ParsedTagPath> parseNormalizedTagPath(std::string_view text);
std::string normalizeTagPath(std::string_view text);
// The normalised text of a path in the normalised parsed form.
inline std::string normalizedTagPath(const ParsedTagPath& path) { return buildTagPath(path.provider, path.path); }
bool isSystemProvider(std::string_view name);
bool isSystemTagPath(std::string_view text);
bool isSystemTagPath(const ParsedTagPath& path);
bool isValidProviderName(std::string_view name);
std::string toUpperAscii(std::string_view text);
bool hasLowerAscii(std::string_view text);
// Equal length and equal bytes with only A-Z/a-z folded.
bool equalsIgnoringCaseAscii(std::string_view a, std::string_view b);

// The last segment: after the last "/", else after the last "]", else the whole text.
std::string tagNameOf(std::string_view path);

}  // namespace ostrel::core
