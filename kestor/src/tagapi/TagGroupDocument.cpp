/*
 * Checks and edits the tag groups of a project document held as JSON in memory; reading the file,
 * locking and saving are left to the caller. A new group list is validated on its own, then the
 * stored tags are compared by group name with the names that stay valid, and tags left over are
 * either listed or moved to "default". Listing and moving share one provider walk and one orphan
 * test, so both follow the same rule when given the same names. Assignment edits a tag's existing
 * entry, or appends one.
 */
#include "tagapi/TagGroupDocument.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/TagConfigDocument.h"
#include "core/TagGroup.h"
#include "core/TagPath.h"
#include "core/NameLimits.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// A key that is missing and a key holding something other than text both give the fallback, so
// callers never throw on a malformed entry.
std::string textOr(const json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Every provider entry, top-level first, then each project's; `Json` is json or const json.
template <typename Json, typename Visit>
void forEachProvider(Json& document, const Visit& visit) {
    // Parts of an unexpected shape are skipped, not reported, here and in the walk below. The
    // visitor therefore only sees objects, but must still check "tags" itself.
    if (!document.is_object()) return;
    const auto walk = [&](Json& list) {
        if (!list.is_array()) return;
        for (auto& provider : list)
            if (provider.is_object()) visit(provider);
    };
    if (auto it = document.find("providers"); it != document.end()) walk(*it);
    if (auto it = document.find("projects"); it != document.end() && it->is_array()) {
        for (auto& project : *it)
            if (auto providers = project.is_object() ? project.find("providers") : project.end(); providers != project.end())
                walk(*providers);
    }
}

// A tag with no group, or an empty one, is no orphan. Names are compared exactly, so "Fast" is an
// orphan when only "fast" is valid.
bool isOrphan(const json& tag, const std::vector<std::string>& validNames) {
    const std::string group = textOr(tag, "tagGroup", "");
    return !group.empty() && std::find(validNames.begin(), validNames.end(), group) == validNames.end();
}

}  // namespace

// Works in three passes: name lengths, then the parser's verdict on the whole list, and only after
// a rejection a search entry by entry for messages that carry an index.
TagGroupValidation validateTagGroups(const json& groups) {
    TagGroupValidation result;
    if (!groups.is_array()) {
        result.issues.push_back({-1, "Body must be a JSON array of tag groups"});
        return result;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const json& g = groups[i];
        if (const auto name = g.is_object() ? g.find("name") : g.end();
            g.is_object() && name != g.end() && name->is_string() && core::nameTooLong(name->get_ref<const std::string&>()))
            result.issues.push_back({static_cast<std::int32_t>(i), core::nameTooLongMessage("A tag group name")});
    }
    // Over-long names end the check here, reported together, before any parsing.
    if (!result.issues.empty()) return result;
    // The verdict comes from parsing the list as a whole. A throw counts as a rejection, and its
    // text is dropped because the loop below finds the entry at fault.
    try {
        if (core::parseTagGroups(json{{"tagGroups", groups}})) {
            result.ok = true;
            return result;
        }
    } catch (const std::exception&) {
    }
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        try {
            const auto group = core::parseTagGroup(groups[i]);
            if (!group) {
                result.issues.push_back(
                    {index, "Invalid tag group: name must be non-empty, mode must be direct/leased/driven, rateMs must "
                            "be > 0, and slowRateMs / staleMultiplier must not be negative"});
            } else if (std::find(seen.begin(), seen.end(), group->name) != seen.end()) {
                result.issues.push_back({index, "Duplicate tag group name '" + group->name + "'"});
            } else {
                // Only entries that parsed are remembered, so of two equal names the second is
                // reported: for "a", "b", "a" the issue has index 2.
                seen.push_back(group->name);
            }
        } catch (const json::exception& e) {
            result.issues.push_back({index, std::string("Tag group entry has a field of the wrong type: ") + e.what()});
        }
    }
    // A rejected list must not come back without a reason, so when each entry passes alone the
    // issue is put on the list as a whole.
    if (result.issues.empty()) result.issues.push_back({-1, "Tag group configuration was rejected"});
    return result;
}

std::vector<std::string> collectOrphanedTags(const json& document, const std::vector<std::string>& validNames) {
    std::vector<std::string> out;
    json copy = document;
    forEachProvider(copy, [&](json& provider) {
        const std::string name = core::toUpperAscii(textOr(provider, "name", "DEFAULT"));
        const auto tags = provider.find("tags");
        if (tags == provider.end() || !tags->is_array()) return;
        for (const auto& tag : *tags) {
            if (!tag.is_object() || !isOrphan(tag, validNames)) continue;
            // An orphan without a path cannot be named to the caller and is left out of the list,
            // while reassignOrphanedTags still moves and counts it.
            const std::string path = textOr(tag, "path", "");
            if (!path.empty()) out.push_back(core::buildTagPath(name, path));
        }
    });
    return out;
}

std::vector<std::string> unlistedTagGroups(const json& document) {
    // "default" counts as listed even when the document does not hold it. With "fast" listed and
    // tags naming "fast", "old", "old" and "default", the result is just "old".
    std::vector<std::string> listed{"default"};
    if (const auto it = document.is_object() ? document.find("tagGroups") : document.end();
        it != document.end() && it->is_array())
        for (const auto& g : *it)
            if (g.is_object()) listed.push_back(textOr(g, "name", ""));
    std::vector<std::string> out;
    forEachProvider(document, [&](const json& provider) {
        const auto tags = provider.find("tags");
        if (tags == provider.end() || !tags->is_array()) return;
        for (const auto& tag : *tags) {
            if (!tag.is_object() || !isOrphan(tag, listed)) continue;
            std::string group = textOr(tag, "tagGroup", "");
            if (std::find(out.begin(), out.end(), group) == out.end()) out.push_back(std::move(group));
        }
    });
    return out;
}

std::size_t reassignOrphanedTags(json& document, const std::vector<std::string>& validNames) {
    std::size_t changed = 0;
    forEachProvider(document, [&](json& provider) {
        auto tags = provider.find("tags");
        if (tags == provider.end() || !tags->is_array()) return;
        for (auto& tag : *tags) {
            if (!tag.is_object() || !isOrphan(tag, validNames)) continue;
            tag["tagGroup"] = "default";
            ++changed;
        }
    });
    return changed;
}

// The first entry with this path wins, in the order of the provider walk. Provider names match in
// any letter case, and an unnamed provider counts as "DEFAULT"; the path must match exactly.
bool assignTagGroupInDocument(json& document, const std::string& tagPath, const std::string& group,
                              const std::string& dataType, bool& created) {
    created = false;
    std::string provider, path;
    if (!core::splitTagPath(tagPath, provider, path)) return false;
    provider = core::toUpperAscii(provider);
    json* firstProvider = nullptr;
    json* entry = nullptr;
    forEachProvider(document, [&](json& p) {
        if (entry || core::toUpperAscii(textOr(p, "name", "DEFAULT")) != provider) return;
        // Remembered in case no provider of this name holds the tag. The pointer stays valid
        // because nothing is added to the document during the walk.
        if (!firstProvider) firstProvider = &p;
        auto tags = p.find("tags");
        if (tags == p.end() || !tags->is_array()) return;
        for (auto& tag : *tags) {
            if (tag.is_object() && textOr(tag, "path", "") == path) {
                entry = &tag;
                return;
            }
        }
    });
    if (entry) {
        (*entry)["tagGroup"] = group;
        return true;
    }
    if (!firstProvider) return false;
    // Indexing adds a null "tags" when the key is missing; the next line turns that, or any other
    // value that is not an array, into an empty list.
    json& tags = (*firstProvider)["tags"];
    if (!tags.is_array()) tags = json::array();
    tags.push_back({{"path", path}, {"dataType", dataType}, {"type", "memory"}, {"tagGroup", group}});
    created = true;
    return true;
}

}  // namespace ostrel::api
