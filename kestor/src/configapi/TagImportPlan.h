#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::configapi {

enum class CollisionPolicy : int { Refuse = 0, Overwrite = 1, Skip = 2 };
enum class ImportKind : int { Insert = 0, Overwrite = 1, Skip = 2 };

struct ImportAction {
    std::size_t index = 0;
    std::string path;
    ImportKind kind = ImportKind::Insert;
};

struct TagImportPlan {
    bool ok = false;
    std::vector<ImportAction> actions;
    std::vector<std::string> refused;
};

// "" and "refuse", "overwrite", "skip" (exact); anything else nothing.
std::optional<CollisionPolicy> parseCollisionPolicy(std::string_view text);

// One action per entry; an entry colliding with the existing paths or with an
// earlier entry of the same list is refused, overwritten or skipped.
TagImportPlan planTagImport(const nlohmann::json& entries, const std::set<std::string>& existingPaths,
                            CollisionPolicy policy);

}  // namespace ostrel::configapi
