#pragma once
// Tag groups in the project document: validation of a whole list, tags left
// pointing at a removed group, and assignment of tags to a group.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::api {

struct TagGroupIssue {
    std::int32_t index = -1;  // -1: the list as a whole
    std::string message;
};

struct TagGroupValidation {
    bool ok = false;
    std::vector<TagGroupIssue> issues;
};

TagGroupValidation validateTagGroups(const nlohmann::json& groups);

// Tags whose "tagGroup" names none of `validNames`, as "[PROVIDER]path".
std::vector<std::string> collectOrphanedTags(const nlohmann::json& document, const std::vector<std::string>& validNames);
std::size_t reassignOrphanedTags(nlohmann::json& document, const std::vector<std::string>& validNames);
// Groups that tags name but the document's "tagGroups" does not list (nor "default"), each once.
std::vector<std::string> unlistedTagGroups(const nlohmann::json& document);

// Sets the tag's "tagGroup", looking in every provider list; appends a memory-tag entry
// to the first matching provider when none holds the tag. False when no provider matches.
bool assignTagGroupInDocument(nlohmann::json& document, const std::string& tagPath, const std::string& group,
                              const std::string& dataType, bool& created);

}  // namespace ostrel::api
