/*
 * Splits, builds and compares tag paths in the "[PROVIDER]path" form. Parsing reports malformed
 * text through an empty optional, and the normalizing and system-tag checks build on it. Case
 * folding touches ASCII letters only, so results don't depend on the locale and other bytes pass
 * through unchanged.
 */
#include "core/TagPath.h"

#include <algorithm>

namespace ostrel::core {

std::string buildTagPath(std::string_view provider, std::string_view path) {
    std::string out;
    out.reserve(provider.size() + path.size() + 2);
    out += '[';
    out += provider;
    out += ']';
    out += path;
    return out;
}

std::optional<ParsedTagPath> parseTagPath(std::string_view text) {
    if (text.size() < 2 || text.front() != '[') return std::nullopt;
    // The first closing bracket ends the provider, so "[P]a]b" gives provider "P" and path "a]b".
    // Either part may be empty: "[]" parses successfully.
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return ParsedTagPath{std::string(text.substr(1, close - 1)), std::string(text.substr(close + 1))};
}

std::optional<ParsedTagPath> parseNormalizedTagPath(std::string_view text) {
    auto parsed = parseTagPath(text);
    // The check first spares building a new string when the provider is already upper-case.
    if (parsed && hasLowerAscii(parsed->provider)) parsed->provider = toUpperAscii(parsed->provider);
    return parsed;
}

std::string normalizeTagPath(std::string_view text) {
    auto parsed = parseTagPath(text);
    // Text without a provider prefix comes back unchanged, not as an error.
    if (!parsed) return std::string(text);
    return buildTagPath(toUpperAscii(parsed->provider), parsed->path);
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool hasLowerAscii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool equalsIgnoringCaseAscii(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool isSystemProvider(std::string_view name) { return toUpperAscii(name) == "SYSTEM"; }

bool isSystemTagPath(std::string_view text) {
    auto parsed = parseTagPath(text);
    return parsed && isSystemProvider(parsed->provider);
}

bool isSystemTagPath(const ParsedTagPath& path) { return isSystemProvider(path.provider); }

bool isValidProviderName(std::string_view name) {
    // all_of is true for an empty range, so the empty name needs its own refusal.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string tagNameOf(std::string_view path) {
    // The slash is tried before the bracket: "[P]a/b" gives "b" by the slash and "[P]b" gives "b"
    // by the bracket. A path ending in "/" gives an empty name.
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos) return std::string(path.substr(slash + 1));
    auto bracket = path.rfind(']');
    if (bracket != std::string_view::npos) return std::string(path.substr(bracket + 1));
    return std::string(path);
}

}  // namespace ostrel::core
