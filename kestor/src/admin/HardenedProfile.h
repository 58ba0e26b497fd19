#pragma once
// The edits that bring every changeable row of the security profile to its
// hardened target. Plans only: nothing is saved and nothing runs live.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/SecurityProfile.h"

namespace ostrel::admin {

struct HardenedChangeSet {
    std::optional<std::string> error;
    nlohmann::json document;
    std::vector<std::string> applied;
    std::vector<std::string> changes;
    std::vector<std::pair<std::string, std::string>> skipped;
    std::vector<std::string> historianConnections;
};

HardenedChangeSet planHardenedProfile(const nlohmann::json& document, const SecurityRuntimeStatus& status);

}  // namespace ostrel::admin
