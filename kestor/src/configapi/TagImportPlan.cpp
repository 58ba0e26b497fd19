/*
 * Decides what a tag import does with each entry before anything is written. The plan is all or
 * nothing: a single refusal leaves no actions to carry out.
 */
#include "configapi/TagImportPlan.h"

#include <nlohmann/json.hpp>

namespace ostrel::configapi {

std::optional<CollisionPolicy> parseCollisionPolicy(std::string_view text) {
    if (text.empty() || text == "refuse") return CollisionPolicy::Refuse;
    if (text == "overwrite") return CollisionPolicy::Overwrite;
    if (text == "skip") return CollisionPolicy::Skip;
    return std::nullopt;
}

TagImportPlan planTagImport(const nlohmann::json& entries, const std::set<std::string>& existingPaths,
                            CollisionPolicy policy) {
    TagImportPlan plan;
    // Grows with each insert, so repeats inside the list collide too. With "overwrite", two
    // entries for a new path "a" give Insert, then Overwrite, and the actions must be applied in
    // that order.
    std::set<std::string> known = existingPaths;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        std::string path;
        if (entry.is_object() && entry.contains("path") && entry["path"].is_string())
            path = entry["path"].get<std::string>();
        if (!known.contains(path)) {
            plan.actions.push_back({i, path, ImportKind::Insert});
            known.insert(path);
        } else if (policy == CollisionPolicy::Refuse) {
            plan.refused.push_back(path);
        } else {
            plan.actions.push_back(
                {i, path, policy == CollisionPolicy::Overwrite ? ImportKind::Overwrite : ImportKind::Skip});
        }
    }
    plan.ok = plan.refused.empty();
    // The refused paths remain for the error message.
    if (!plan.ok) plan.actions.clear();
    return plan;
}

}  // namespace ostrel::configapi
