#pragma once
// The JSON forms of the source-control replies and the query reader of the
// history route, apart from the web framework.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "source_control/ProjectRepository.h"

namespace ostrel::api {

nlohmann::json fileChangesJson(const std::vector<source_control::FileChange>& changes);
nlohmann::json filePatchesJson(const std::vector<source_control::FilePatch>& patches);
nlohmann::json commitInfoJson(const source_control::CommitInfo& commit);
nlohmann::json branchInfoJson(const source_control::BranchInfo& branch);
nlohmann::json repositoryStatusJson(const source_control::RepositoryStatus& status);

// Decimal digits only, within 64 bits; empty text gives the default.
std::optional<std::uint64_t> readUnsignedText(std::string_view text, std::uint64_t fallback);

}  // namespace ostrel::api
