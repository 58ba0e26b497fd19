/*
 * Turns flat lists of tags, folders and UDT instances into browse entries, either the direct
 * children of one path or the matches of a text fragment. flattenTags and listUdtInstanceTypes
 * take the lists from the managers; buildTagTree and searchTagTree then work on those lists alone,
 * so one set can serve several calls. The hierarchy is not stored: it is derived from the slashes
 * in the paths.
 */
#include "tagapi/TagTree.h"

#include <algorithm>
#include <unordered_map>

#include "core/TagManager.h"
#include "core/TagPath.h"
#include "udt/UdtManager.h"

namespace ostrel::api {

using tag_query_detail::BrowseEntry;
using tag_query_detail::FlatTag;

// The index is the position of the held alternative in the tag value, so reordering those
// alternatives would mislabel tags here. An index above 4 falls through to "String".
std::string tagDataTypeDisplayName(std::size_t index) {
    switch (index) {
    case 0: return "Boolean";
    case 1: return "Integer";
    case 2: return "Long";
    case 3:
    case 4: return "Float";
    default: return "String";
    }
}

std::vector<FlatTag> flattenTags(core::TagManager& tags) {
    std::vector<FlatTag> out;
    auto all = tags.listAllTags();
    out.reserve(all.size());
    for (auto& [path, sample] : all) out.push_back({std::move(path), tagDataTypeDisplayName(sample.value.index())});
    return out;
}

// A null manager gives an empty list, which leaves the tree without instance entries.
UdtInstancePairs listUdtInstanceTypes(const core::UdtManager* udts) {
    UdtInstancePairs out;
    if (!udts) return out;
    for (auto& instance : udts->listInstances()) out.emplace_back(std::move(instance.path), std::move(instance.udtType));
    return out;
}

void sortBrowseEntries(std::vector<BrowseEntry>& entries) {
    const auto byNameThenPath = [](const BrowseEntry& a, const BrowseEntry& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    };
    // Sorting each side in place keeps tagsBegin valid as the border between the groups.
    auto tagsBegin = std::stable_partition(entries.begin(), entries.end(),
                                           [](const BrowseEntry& e) { return e.kind != "tag"; });
    std::sort(entries.begin(), tagsBegin, byNameThenPath);
    std::sort(tagsBegin, entries.end(), byNameThenPath);
}

std::vector<BrowseEntry> buildTagTree(const std::string& path, const std::vector<std::string>& providerNames,
                                      const std::vector<FlatTag>& flat, const std::vector<std::string>& folders,
                                      const UdtInstancePairs& instances) {
    std::vector<BrowseEntry> out;
    if (path.empty()) {
        for (const auto& name : providerNames) out.push_back({name, "[" + name + "]", "provider", {}, {}});
        std::sort(out.begin(), out.end(), [](const BrowseEntry& a, const BrowseEntry& b) {
            return a.name != b.name ? a.name < b.name : a.path < b.path;
        });
        return out;
    }
    // A provider root takes no slash: "[P]" is its own prefix, while "[P]A" becomes "[P]A/", which
    // keeps "[P]AB" from counting as a child.
    const std::string prefix = path.back() == ']' ? path : path + "/";
    std::unordered_map<std::string, std::string> instanceType(instances.begin(), instances.end());

    struct Child {
        BrowseEntry entry;
        int rank = 0;
    };
    // Keyed by child path, so the many items below one folder collapse into one entry.
    std::unordered_map<std::string, Child> children;
    // Reduces an item to the child of `path` that it lies in or is. With prefix "[P]A/", the item
    // "[P]A/B/C" leaves "B/C", giving segment "B" and child "[P]A/B", an implied folder.
    const auto offer = [&](const std::string& item, const char* kind, const std::string& dataType) {
        if (item.size() <= prefix.size() || !item.starts_with(prefix)) return;
        const std::string_view rest = std::string_view(item).substr(prefix.size());
        // Extra slashes stay in the child's path but not in its name: "[P]A//B" is named "B" and
        // keeps "[P]A//B", so browsing into it still matches its items.
        const std::size_t run = rest.find_first_not_of('/');
        if (run == std::string_view::npos) return;
        const std::size_t next = rest.find('/', run);
        const std::string segment(rest.substr(run, next == std::string_view::npos ? std::string_view::npos : next - run));
        std::string childPath = prefix + std::string(rest.substr(0, run)) + segment;
        Child candidate;
        candidate.entry.name = segment;
        // Instances are not offered themselves; they only decide the kind of a child that a tag or
        // folder path reaches.
        if (auto it = instanceType.find(childPath); it != instanceType.end()) {
            candidate.entry.kind = "udtInstance";
            candidate.entry.udtType = it->second;
            candidate.rank = 3;
        } else if (next == std::string_view::npos) {
            candidate.entry.kind = kind;
            candidate.entry.dataType = dataType;
            candidate.rank = 2;
        } else {
            candidate.entry.kind = "folder";
            candidate.rank = 1;
        }
        // The higher rank wins whatever the order of offers: instance 3, listed item 2, implied
        // folder 1. On a tie the first stays, so a tag beats a folder listed at the same path.
        auto [it, inserted] = children.try_emplace(childPath, candidate);
        if (!inserted && candidate.rank > it->second.rank) it->second = std::move(candidate);
    };
    for (const auto& tag : flat) offer(tag.path, "tag", tag.dataType);
    for (const auto& folder : folders) offer(folder, "folder", {});

    out.reserve(children.size());
    for (auto& [childPath, child] : children) {
        child.entry.path = childPath;
        out.push_back(std::move(child.entry));
    }
    // The map has no defined order, so the sort is what makes the result repeatable.
    sortBrowseEntries(out);
    return out;
}

std::vector<BrowseEntry> searchTagTree(const std::string& query, const std::vector<FlatTag>& flat,
                                       const std::vector<std::string>& folders, const UdtInstancePairs& instances,
                                       bool& truncated, std::size_t cap) {
    truncated = false;
    // Folds ASCII letters only; other bytes, such as those of UTF-8 text, must match exactly.
    const auto lower = [](std::string s) {
        for (auto& ch : s)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return s;
    };
    const std::string needle = lower(query);
    // Tests the whole path, provider included; an empty query matches everything.
    const auto matches = [&](const std::string& path) { return lower(path).find(needle) != std::string::npos; };

    std::vector<BrowseEntry> out;
    for (const auto& folder : folders)
        if (matches(folder)) out.push_back({core::tagNameOf(folder), folder, "folder", {}, {}});
    for (const auto& [path, type] : instances)
        if (matches(path)) out.push_back({core::tagNameOf(path), path, "udtInstance", {}, type});
    for (const auto& tag : flat)
        if (matches(tag.path)) out.push_back({core::tagNameOf(tag.path), tag.path, "tag", tag.dataType, {}});
    sortBrowseEntries(out);
    // Cutting after the sort drops tags first: 2 folders and 4 tags with a cap of 3 leave both
    // folders and one tag. Exactly `cap` matches do not count as truncated.
    if (out.size() > cap) {
        truncated = true;
        out.resize(cap);
    }
    return out;
}

}  // namespace ostrel::api
