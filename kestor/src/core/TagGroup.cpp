/*
 * Turns the document's "tagGroups" into a map of groups and its tags into a map from full path to
 * group name, and works out the scan rate a group gives. Reading groups is strict: parseTagGroups
 * gives up on the first entry that parseTagGroup refuses. Reading assignments is lenient: a bad
 * tag or provider is logged or skipped and the rest still count. The two results are not checked
 * against each other here; TagGroupManager::load does that.
 */
#include "core/TagGroup.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/TagDefinitionWalk.h"
#include "platform/LogText.h"

namespace ostrel::core {

using nlohmann::json;

// With rateMs 1000 and slowRateMs 60000, a leased group gives 60000 at 0 leases and 1000 from the
// first lease on. Direct mode ignores both arguments. A slowRateMs of 0 is allowed, so a leased or
// driven group can pause entirely while it is slow.
std::int32_t TagGroup::effectiveRateMs(std::int32_t leaseCount, bool drivenFast) const {
    if (!enabled) return 0;
    switch (mode) {
        case TagGroupMode::Leased: return leaseCount > 0 ? rateMs : slowRateMs;
        case TagGroupMode::Driven: return drivenFast ? rateMs : slowRateMs;
        default: return rateMs;
    }
}

const TagGroup& TagGroup::builtinDefault() {
    // Built once on first use and kept for the rest of the program, so the returned reference
    // stays valid.
    static const TagGroup group = [] {
        TagGroup g;
        g.name = "default";
        return g;
    }();
    return group;
}

namespace {

// A member of the wrong JSON type is a refusal, never an escaping type error.
void logWrongType(const std::string& group, const char* key, const char* expected) {
    spdlog::error("[TagGroup] Group '{}' has a '{}' that is not {}.", platform::sanitizedForLog(group), key, expected);
}

// The three readers share one contract: a missing key succeeds and leaves out as it was, so the
// caller puts the default there first. A JSON null counts as a wrong type, not as missing.
bool readText(const json& entry, const char* key, const std::string& group, std::string& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_string()) {
        logWrongType(group, key, "a string");
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool readFlag(const json& entry, const char* key, const std::string& group, bool& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_boolean()) {
        logWrongType(group, key, "true or false");
        return false;
    }
    out = it->get<bool>();
    return true;
}

// Accepts more than whole numbers: true and false become 1 and 0, and a finite fraction is cut
// toward zero, so 1500.9 gives 1500. Text is refused even when it holds digits.
bool readInt(const json& entry, const char* key, const std::string& group, std::int32_t& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (it->is_boolean()) {
        out = it->get<bool>() ? 1 : 0;
        return true;
    }
    if (it->is_number_integer()) {
        // Wraps like the library's own integer conversion.
        out = static_cast<std::int32_t>(it->get<std::int64_t>());
        return true;
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // Converting a double outside int32 is undefined; treat it as unusable.
        if (std::isfinite(v) && v > static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0 &&
            v < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0) {
            // The cast drops the fraction, which is why the limits lie one unit outside the int32
            // range: 2147483647.5 still gives 2147483647, while 2147483648.0 is refused.
            out = static_cast<std::int32_t>(v);
            return true;
        }
    }
    logWrongType(group, key, "a whole number");
    return false;
}

}  // namespace

std::optional<TagGroup> parseTagGroup(const json& entry) {
    if (!entry.is_object()) {
        spdlog::error("[TagGroup] Group entry is not a JSON object.");
        return std::nullopt;
    }
    TagGroup group;
    group.name.clear();
    // No group name is known yet, so a wrong type here is logged with an empty one.
    if (!readText(entry, "name", "", group.name)) return std::nullopt;
    if (group.name.empty()) {
        spdlog::error("[TagGroup] Group has an empty or missing 'name'.");
        return std::nullopt;
    }
    // Stands when "mode" is missing. The comparison below is exact, so "Leased" with a capital is
    // refused.
    std::string modeText = "direct";
    if (!readText(entry, "mode", group.name, modeText)) return std::nullopt;
    // The name and the mode are the project file's text.
    const std::string shown = platform::sanitizedForLog(group.name);
    if (modeText == "direct") {
        group.mode = TagGroupMode::Direct;
    } else if (modeText == "leased") {
        group.mode = TagGroupMode::Leased;
    } else if (modeText == "driven") {
        group.mode = TagGroupMode::Driven;
    } else {
        spdlog::error("[TagGroup] Group '{}' has unknown mode '{}' (expected direct|leased|driven).", shown,
                      platform::sanitizedForLog(modeText));
        return std::nullopt;
    }
    // The chain stops at the first member of a wrong type, so a refused group logs one such error.
    if (!readFlag(entry, "enabled", group.name, group.enabled) ||
        !readInt(entry, "rateMs", group.name, group.rateMs) ||
        !readInt(entry, "slowRateMs", group.name, group.slowRateMs) ||
        !readText(entry, "drivingExpression", group.name, group.drivingExpression) ||
        !readInt(entry, "staleMultiplier", group.name, group.staleMultiplier) ||
        !readFlag(entry, "optimisticWrites", group.name, group.optimisticWrites) ||
        !readFlag(entry, "readAfterWrite", group.name, group.readAfterWrite)) {
        return std::nullopt;
    }
    // Zero would read as "not scanned" in effectiveRateMs; switching a group off is the job of
    // "enabled".
    if (group.rateMs <= 0) {
        spdlog::error("[TagGroup] Group '{}' has rateMs {} \u2014 must be > 0.", shown, group.rateMs);
        return std::nullopt;
    }
    if (group.slowRateMs < 0) {
        spdlog::error("[TagGroup] Group '{}' has slowRateMs {} \u2014 must be >= 0.", shown, group.slowRateMs);
        return std::nullopt;
    }
    // Zero is allowed and means that TagGroupManager opens no stale window for the group's tags.
    if (group.staleMultiplier < 0) {
        spdlog::error("[TagGroup] Group '{}' has staleMultiplier {} \u2014 must be >= 0.", shown,
                      group.staleMultiplier);
        return std::nullopt;
    }
    return group;
}

// A document that is not an object, or whose "tagGroups" is missing or not an array, is no
// refusal: the result then holds just the built-in group.
std::optional<TagGroupMap> parseTagGroups(const json& document) {
    TagGroupMap groups;
    if (document.is_object()) {
        auto entries = document.find("tagGroups");
        if (entries != document.end() && entries->is_array()) {
            for (const auto& entry : *entries) {
                auto group = parseTagGroup(entry);
                if (!group) {
                    spdlog::error("[ConfigLoader] Invalid tag group \u2014 refusing to load config.");
                    return std::nullopt;
                }
                if (groups.contains(group->name)) {
                    spdlog::error("[ConfigLoader] Duplicate tag group name '{}'.",
                                  platform::sanitizedForLog(group->name));
                    return std::nullopt;
                }
                // Copied because the map key and the group's own name must both survive the move.
                auto name = group->name;
                groups.emplace(std::move(name), std::move(*group));
            }
        }
    }
    // A "default" entry in the document keeps its own settings; the built-in one only fills the
    // gap.
    if (!groups.contains("default")) {
        groups.emplace("default", TagGroup::builtinDefault());
        spdlog::debug("[ConfigLoader] Synthesized the built-in 'default' tag group.");
    }
    return groups;
}

TagGroupAssignments collectTagGroupAssignments(const json& document) {
    TagGroupAssignments assignments;
    forEachTagDefinition(
        document,
        [&](const TagDefinitionSite& site) {
            // One mistyped tag is left out; it must not cost every other tag its group.
            auto path = site.tag.find("path");
            if (path == site.tag.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return;
            // The walk upper-cases the provider but the path stays as written: provider "plc" with
            // "Tank1/Level" gives "[PLC]Tank1/Level". When two tags share a full path, the later
            // one wins.
            const std::string fullPath = "[" + site.provider + "]" + path->get<std::string>();
            auto group = site.tag.find("tagGroup");
            if (group == site.tag.end()) {
                assignments[fullPath] = "default";
            } else if (group->is_string()) {
                assignments[fullPath] = group->get<std::string>();
            } else {
                // Without an entry the tag is not scheduled, since TagGroupManager builds its
                // schedule from the assignments.
                spdlog::error("[TagGroup] Tag '{}' has a 'tagGroup' that is not text; it is left unassigned.",
                              platform::sanitizedForLog(fullPath));
            }
        },
        [](const std::string& reason) {
            spdlog::error("[TagGroup] A provider's 'name' is not text ({}); its tags are left unassigned.", reason);
        });
    return assignments;
}

}  // namespace ostrel::core
