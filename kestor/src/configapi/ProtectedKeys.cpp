/*
 * Overwrites the protected members of an edited document with their earlier state, at the top
 * level and inside each project, and leaves the rest of the edit alone. Projects are paired by
 * name rather than position, so reordering them does not mix up their members.
 */
#include "configapi/ProtectedKeys.h"

#include <nlohmann/json.hpp>

namespace ostrel::configapi {

namespace {

// A member the source lacks is erased from the target, so an edit can neither add nor drop one. A
// null source counts as having no members. The result is true only when the target really changed.
bool carryMember(nlohmann::json& target, const nlohmann::json* source, const char* member) {
    if (source && source->is_object() && source->contains(member)) {
        const auto& value = (*source)[member];
        if (target.contains(member) && target[member] == value) return false;
        target[member] = value;
        return true;
    }
    if (!target.contains(member)) return false;
    target.erase(member);
    return true;
}

}  // namespace

bool carryProtectedKeys(nlohmann::json& after, const nlohmann::json& before, bool hasDesignerAccess,
                        bool hasAiAdmin) {
    if (hasDesignerAccess && hasAiAdmin) return false;
    bool changed = false;
    if (!hasDesignerAccess && after.is_object())
        for (const char* m : {"projectScripts", "namedQueries", "scripts", "reporting", "mcpTools", "alarmPipelines",
                              "transforms", "reports"})
            changed |= carryMember(after, &before, m);
    if (!after.is_object() || !after.contains("projects") || !after["projects"].is_array()) return changed;
    const nlohmann::json* earlierProjects =
        before.is_object() && before.contains("projects") && before["projects"].is_array() ? &before["projects"]
                                                                                            : nullptr;
    for (auto& project : after["projects"]) {
        if (!project.is_object()) continue;
        const std::string name =
            project.contains("name") && project["name"].is_string() ? project["name"].get<std::string>() : "";
        // Stays null when no earlier project has this name, so a new or renamed project loses the
        // members its caller may not set.
        const nlohmann::json* earlier = nullptr;
        if (earlierProjects)
            for (const auto& candidate : *earlierProjects)
                if (candidate.is_object() &&
                    (candidate.contains("name") && candidate["name"].is_string() ? candidate["name"].get<std::string>()
                                                                                 : std::string()) == name) {
                    // The first match wins; projects without a string name compare as "" and pair
                    // with the first earlier one that also lacks it.
                    earlier = &candidate;
                    break;
                }
        if (!hasDesignerAccess)
            for (const char* m : {"projectScripts", "namedQueries", "scripts", "reporting", "mcpTools",
                                  "alarmPipelines"})
                changed |= carryMember(project, earlier, m);
        if (!hasAiAdmin) changed |= carryMember(project, earlier, "agents");
    }
    return changed;
}

}  // namespace ostrel::configapi
