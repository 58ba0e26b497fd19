/*
 * Edits tag definitions inside an in-memory JSON project document, each addressed as
 * "[provider]path". Lookup, upsert and both erase functions go through locate, which splits the
 * address and finds the provider's "tags" array; the renames split two addresses first, because
 * both must name the same provider. Provider names match without regard to ASCII case, tag paths
 * match exactly. A returned json pointer leads into the document, so it lasts only until the array
 * around it changes.
 */
#include "core/TagConfigDocument.h"
#include "core/TagValue.h"

#include <nlohmann/json.hpp>

namespace ostrel::core {

using nlohmann::json;

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A missing key reads as empty text. A member that is not text, or an entry that is not an object,
// raises the library's type error, which passes through to the caller.
std::string textMember(const json& object, const char* key) { return object.value(key, std::string{}); }

struct Located {
    json* tags = nullptr;
    std::string provider;
    std::string path;
};

// Takes a mutable document because providerTagsConfig may insert a "tags" array, so even a plain
// lookup can change it. tags stays null when the address does not parse or no provider matches.
Located locate(json& document, std::string_view fullPath) {
    Located at;
    if (!splitTagPath(fullPath, at.provider, at.path)) return at;
    at.tags = providerTagsConfig(document, at.provider);
    return at;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool splitTagPath(std::string_view fullPath, std::string& provider, std::string& path) {
    if (fullPath.empty() || fullPath.front() != '[') return false;
    const auto close = fullPath.find(']');
    if (close == std::string_view::npos) return false;
    // In "[PLC]Tank1/Level" close is 4, so the provider is the 3 characters from index 1 and the
    // path starts at index 5. For "[PLC]" the provider is still written although the result is
    // false.
    provider.assign(fullPath.substr(1, close - 1));
    path.assign(fullPath.substr(close + 1));
    return !path.empty();
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    }
    return true;
}

json* providerTagsConfig(json& document, std::string_view provider) {
    if (!document.is_object()) return nullptr;
    auto providers = document.find("providers");
    if (providers == document.end() || !providers->is_array()) return nullptr;
    for (auto& entry : *providers) {
        if (!equalsIgnoreCase(textMember(entry, "name"), provider)) continue;
        auto tags = entry.find("tags");
        if (tags != entry.end() && tags->is_array()) return &*tags;
        // Covers a missing "tags" as well as a mistyped one, so callers can append without a
        // check.
        entry["tags"] = json::array();
        return &entry["tags"];
    }
    return nullptr;
}

json* findTagConfig(json& document, std::string_view fullPath) {
    auto at = locate(document, fullPath);
    if (!at.tags) return nullptr;
    for (auto& tag : *at.tags) {
        if (textMember(tag, "path") == at.path) return &tag;
    }
    return nullptr;
}

bool upsertTagConfig(json& document, std::string_view fullPath, const json& patch, bool* created) {
    if (created) *created = false;
    auto at = locate(document, fullPath);
    if (!at.tags) return false;
    for (auto& tag : *at.tags) {
        if (textMember(tag, "path") == at.path) {
            mergeConfigPatch(patch, tag);
            return true;
        }
    }
    json fresh = json::object();
    fresh["path"] = at.path;
    mergeConfigPatch(patch, fresh);
    // The patch may carry its own "path", or a null that erases it; setting it again keeps the new
    // entry at the address it was asked for.
    fresh["path"] = at.path;
    at.tags->push_back(std::move(fresh));
    if (created) *created = true;
    return true;
}

// Merging {"b":null,"c":5} into {"a":1,"b":2} gives {"a":1,"c":5}. A patch that is not an object
// changes nothing.
void mergeConfigPatch(const json& patch, json& target) {
    if (!patch.is_object()) return;
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
            target.erase(key);
        } else {
            target[key] = value;
        }
    }
}

bool eraseTagConfig(json& document, std::string_view fullPath) {
    auto at = locate(document, fullPath);
    if (!at.tags) return false;
    const auto before = at.tags->size();
    json kept = json::array();
    for (auto& tag : *at.tags) {
        // Every entry with this path goes, duplicates included; the others are moved, not copied,
        // and keep their order.
        if (textMember(tag, "path") != at.path) kept.push_back(std::move(tag));
    }
    *at.tags = std::move(kept);
    return at.tags->size() < before;
}

std::size_t eraseTagFolderConfig(json& document, std::string_view fullFolderPath) {
    auto at = locate(document, fullFolderPath);
    if (!at.tags) return 0;
    // The slash ties the match to whole folder names: folder "Tank1" takes "Tank1/Level" but
    // leaves "Tank10/Level" and a tag named just "Tank1".
    const std::string prefix = at.path + "/";
    std::size_t removed = 0;
    json kept = json::array();
    for (auto& tag : *at.tags) {
        if (startsWith(textMember(tag, "path"), prefix)) {
            ++removed;
        } else {
            kept.push_back(std::move(tag));
        }
    }
    *at.tags = std::move(kept);
    return removed;
}

bool renameTagConfig(json& document, std::string_view oldFullPath, std::string_view newFullPath) {
    std::string oldProvider, oldPath, newProvider, newPath;
    if (!splitTagPath(oldFullPath, oldProvider, oldPath) || !splitTagPath(newFullPath, newProvider, newPath) ||
        !equalsIgnoreCase(oldProvider, newProvider)) {
        return false;
    }
    auto* tags = providerTagsConfig(document, oldProvider);
    if (!tags) return false;
    for (auto& tag : *tags) {
        if (textMember(tag, "path") == oldPath) {
            tag["path"] = newPath;
            return true;
        }
    }
    return false;
}

std::size_t renameTagFolderConfig(json& document, std::string_view oldFullFolder, std::string_view newFullFolder) {
    std::string oldProvider, oldPath, newProvider, newPath;
    if (!splitTagPath(oldFullFolder, oldProvider, oldPath) || !splitTagPath(newFullFolder, newProvider, newPath) ||
        !equalsIgnoreCase(oldProvider, newProvider)) {
        return 0;
    }
    auto* tags = providerTagsConfig(document, oldProvider);
    if (!tags) return 0;
    const std::string oldPrefix = oldPath + "/";
    const std::string newPrefix = newPath + "/";
    std::size_t changed = 0;
    for (auto& tag : *tags) {
        const auto path = textMember(tag, "path");
        if (!startsWith(path, oldPrefix)) continue;
        // With "Area1" renamed to "North/A", the old prefix is 6 characters long and
        // "Area1/Tank/Level" becomes "North/A/Tank/Level".
        tag["path"] = newPrefix + path.substr(oldPrefix.size());
        ++changed;
    }
    return changed;
}

std::optional<std::string> validateTagPath(std::string_view path) {
    // Must come first, since front() and back() below are undefined on an empty view.
    if (path.empty()) return "Tag path is empty";
    if (path.find('.') != std::string_view::npos) {
        return "Tag path may not contain '.' \u2014 it is reserved for property members, e.g. Tank1/Level.EngHigh "
               "(ADR-120)";
    }
    if (path.find_first_of("[]") != std::string_view::npos) {
        return "Tag path may not contain '[' or ']' \u2014 those delimit the provider";
    }
    if (path.front() == '/' || path.back() == '/') return "Tag path may not begin or end with '/'";
    if (path.find("//") != std::string_view::npos) return "Tag path may not contain an empty folder segment ('//')";
    return std::nullopt;
}

std::recursive_mutex& configWriteMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Rests on the numbering of value.index(), so a renumbering there needs new cases here. Indexes 1
// and 2 share "int", and any index from 5 up is stored as "string".
const char* documentTypeName(const TagValue& value) {
    switch (value.index()) {
    case 0: return "bool";
    case 1:
    case 2: return "int";
    case 3: return "float";
    case 4: return "double";
    default: return "string";
    }
}

}  // namespace ostrel::core
