/*
 * Matches alarm tags to folders in two ways that must agree: by comparing a tag path with a parsed
 * folder, or by listing the keys of all folders above a tag for lookup by alarmFolderKey. Provider
 * names are compared in upper case, folder paths exactly as written.
 */
#include "core/AlarmFolder.h"

#include "core/TagPath.h"

namespace ostrel::core {

namespace {

std::string_view trimSpace(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Makes "area/" and "area" the same folder, and "/" the root.
std::string_view dropTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<AlarmFolder> parseAlarmFolder(std::string_view text) {
    text = trimSpace(text);
    AlarmFolder out;
    if (text.empty()) return out;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The provider is the text between the brackets: "[p1]area/" gives provider "P1" and
        // folder "area".
        const std::string provider = toUpperAscii(text.substr(1, close - 1));
        if (!isValidProviderName(provider)) return std::nullopt;
        out.allProviders = false;
        out.provider = provider;
        out.folder = std::string(dropTrailingSlashes(text.substr(close + 1)));
        return out;
    }
    out.folder = std::string(dropTrailingSlashes(text));
    return out;
}

std::string alarmFolderKey(const AlarmFolder& folder) {
    if (folder.allProviders) return folder.folder;
    return "[" + folder.provider + "]" + folder.folder;
}

// For "[p]a/b" the keys are "[P]", "", "[P]a", "a", "[P]a/b" and "a/b".
std::vector<std::string> alarmFolderKeysForTag(std::string_view fullPath) {
    std::vector<std::string> keys;
    if (fullPath.empty() || fullPath.front() != '[') return keys;
    const auto close = fullPath.find(']');
    if (close == std::string_view::npos || close == 1) return keys;
    const std::string provider = "[" + toUpperAscii(fullPath.substr(1, close - 1)) + "]";
    const std::string_view path = fullPath.substr(close + 1);
    keys.push_back(provider);
    keys.emplace_back();
    // Starts at 1 so that a leading slash does not add the root keys a second time.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        keys.push_back(provider + std::string(path.substr(0, i)));
        keys.emplace_back(path.substr(0, i));
    }
    if (!path.empty()) {
        keys.push_back(provider + std::string(path));
        keys.emplace_back(path);
    }
    return keys;
}

bool alarmFolderContains(const AlarmFolder& folder, std::string_view fullPath) {
    if (fullPath.empty() || fullPath.front() != '[') return false;
    const auto close = fullPath.find(']');
    if (close == std::string_view::npos) return false;
    // folder.provider must already be in upper case, as parseAlarmFolder leaves it; only the tag's
    // side is converted here.
    if (!folder.allProviders && toUpperAscii(fullPath.substr(1, close - 1)) != folder.provider) return false;
    const std::string_view path = fullPath.substr(close + 1);
    if (folder.folder.empty()) return true;
    if (!path.starts_with(folder.folder)) return false;
    // The prefix must end at a path boundary: folder "a" contains "a" and "a/b" but not "ab".
    return path.size() == folder.folder.size() || path[folder.folder.size()] == '/';
}

}  // namespace ostrel::core
