#pragma once
// Brings a list of file writes into the gateway root through the ordinary
// configuration save: merged with the project file and its "projects/" tree,
// checked as a configuration, then saved, staged and bumped like any edit.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BoundedFileRead.h"
#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

struct AppliedProjectFiles {
    nlohmann::json document;              // as saved; null for an empty list
    std::vector<std::string> normalised;  // writes the save stored otherwise than asked
    // Projects given a new revision ("updatedAt") by the writes: name, revision.
    std::vector<std::pair<std::string, std::string>> stamped;
    // Projects whose declared tag providers the writes changed; those wait for a restart.
    std::vector<std::string> providersChanged;
    // What of the writes waits for a restart, named as a backup restore names it: the sections of the
    // gateway config file the writes changed, and "projects.providers" for the projects above.
    std::vector<std::string> restartSections;
};

// True when the project folder (its name below "projects/") holds exactly its
// committed files after the writes, given as paths below the folder.
using CommittedFolderCheck =
    std::function<bool(const std::string& folder, const std::map<std::string, std::string>& files)>;

using ProjectFileWriteResult = std::expected<AppliedProjectFiles, std::string>;

// The caller holds the configuration write lock for the whole call. With
// `committed`, a project whose files the writes change gets a new revision, so
// that a copy a client read before cannot be saved over them unnoticed. Not when the writes bring
// another revision along and the folder ends up exactly as committed (a branch
// switch, a revert of a save, a restore that drops work): that revision names
// this very content, and a stamp would leave a branch switch uncommitted and
// make the next revert conflict.
ProjectFileWriteResult applyProjectFileWrites(const std::filesystem::path& configPath,
                                              const std::vector<FileWrite>& writes,
                                              const CommittedFolderCheck* committed = nullptr);

using platform::kMaxProjectFileReadBytes;

// platform::readBoundedRegularFile: only a regular file within the cap, else "cannot read '<path>'" (escaped, cut short).
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace ostrel::source_control
