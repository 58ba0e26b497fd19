#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

enum class TagGroupMode : std::int32_t { Direct = 0, Leased = 1, Driven = 2 };

// One tag group's scan behaviour. The member defaults are the built-in "default" group.
struct TagGroup {
    std::string name;
    TagGroupMode mode = TagGroupMode::Direct;
    bool enabled = true;
    std::int32_t rateMs = 1000;
    std::int32_t slowRateMs = 60000;
    std::string drivingExpression;
    std::int32_t staleMultiplier = 3;
    bool optimisticWrites = true;
    bool readAfterWrite = false;

    // 0 means the tag is not scanned.
    std::int32_t effectiveRateMs(std::int32_t leaseCount, bool drivenFast) const;

    static const TagGroup& builtinDefault();
};

// One entry of the project's "tagGroups"; empty (after an error log line) when refused.
std::optional<TagGroup> parseTagGroup(const nlohmann::json& entry);

using TagGroupMap = std::map<std::string, TagGroup>;
using TagGroupAssignments = std::map<std::string, std::string>;

// Every group of the document, with "default" added when missing; empty when any entry is
// refused or a name is used twice.
std::optional<TagGroupMap> parseTagGroups(const nlohmann::json& document);

// Full tag path ("[PROVIDER]path") to its group name, "default" when the tag names none.
TagGroupAssignments collectTagGroupAssignments(const nlohmann::json& document);

}  // namespace ostrel::core
