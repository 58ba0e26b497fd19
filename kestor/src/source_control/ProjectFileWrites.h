#pragma once
// Brings a list of file writes into the gateway root through the ordinary
// configuration save: merged with the project file and its "projects/" tree,
// checked as a configuration, then saved, staged and bumped like any edit.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

struct AppliedProjectFiles {
    nlohmann::json document;              // as saved; null for an empty list
    std::vector<std::string> normalised;  // writes the save stored otherwise than asked
};

using ProjectFileWriteResult = std::expected<AppliedProjectFiles, std::string>;

// The caller holds the configuration write lock for the whole call.
ProjectFileWriteResult applyProjectFileWrites(const std::filesystem::path& configPath,
                                              const std::vector<FileWrite>& writes);

// The file's bytes, or "cannot read '<path>'".
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace ostrel::source_control
