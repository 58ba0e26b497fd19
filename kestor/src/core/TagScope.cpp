/*
 * Parses scope texts and decides which tags they cover, in two ways that are meant to agree:
 * isInTagScope tests one tag against one scope, while tagScopesOf lists the keys of the scopes
 * around a tag, to be matched with tagScopeKey. Provider names are put in upper case on both
 * sides; paths are compared as written.
 */
#include "core/TagScope.h"

#include "core/TagPath.h"

namespace ostrel::core {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string stripTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// The character after the prefix must be "/", and it exists because path is longer by then. An
// empty folder matches only an empty path or one starting with "/", so isInTagScope handles the
// empty scope path itself.
bool isPathWithin(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Blank text is the scope of every tag; a "[" without "]" or with an invalid provider name gives
// nullopt. "[p1]Area/" becomes provider "P1" with path "Area".
std::optional<TagScope> parseTagScope(std::string_view text) {
    text = trim(text);
    if (text.empty()) return TagScope{};
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto name = text.substr(1, close - 1);
        if (!isValidProviderName(name)) return std::nullopt;
        auto rest = text.substr(close + 1);
        std::string path = stripTrailingSlashes(rest);
        // Without this "[P]/" would turn into "[P]" and widen to the whole provider.
        if (path.empty() && !rest.empty()) path = "/";  // a "/" right after "]" stays
        return TagScope{false, toUpperAscii(name), std::move(path)};
    }
    return TagScope{true, "", stripTrailingSlashes(text)};
}

std::string tagScopeKey(const TagScope& scope) {
    return scope.anyProvider ? scope.path : buildTagPath(scope.provider, scope.path);
}

// Goes from the widest scope to the tag itself. For provider p1 and path "Area/Speed" the keys are
// those of P1, "", P1 with "Area", "Area", P1 with "Area/Speed" and "Area/Speed".
std::vector<std::string> tagScopesOf(std::string_view fullPath) {
    auto parsed = parseTagPath(fullPath);
    if (!parsed) return {};
    const std::string providerKey = buildTagPath(toUpperAscii(parsed->provider), "");
    const std::string& p = parsed->path;
    std::vector<std::string> keys{providerKey, ""};
    // Starts at 1 so that a leading "/" does not add the provider key and "" a second time.
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        keys.push_back(providerKey + p.substr(0, i));
        keys.push_back(p.substr(0, i));
    }
    if (!p.empty()) {
        keys.push_back(providerKey + p);
        keys.push_back(p);
    }
    return keys;
}

// A path that does not parse lies in no scope, not even in the one for every tag.
bool isInTagScope(std::string_view fullPath, const TagScope& scope) {
    auto parsed = parseTagPath(fullPath);
    if (!parsed) return false;
    if (!scope.anyProvider && toUpperAscii(parsed->provider) != scope.provider) return false;
    return scope.path.empty() || isPathWithin(parsed->path, scope.path);
}

}  // namespace ostrel::core
