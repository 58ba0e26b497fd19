#pragma once
// The gateway stages its own saves at once, but a crash can come between the
// files being written and the staging. Before a save writes, its files are
// recorded here (their git blob ids, in a synced file beside the project
// file); after the staging the record goes. At the next start the files the
// record names and that still hold what the gateway wrote are staged, so they
// count as the gateway's save, not as edits made outside it. Anything else
// stays out of band.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/StagedFiles.h"
#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

inline constexpr std::string_view kUnstagedSaveFile = ".ostrel-unstaged-save.json";

class UnstagedSaveJournal {
public:
    UnstagedSaveJournal(std::filesystem::path root, std::string configFileName);

    // Before the save writes; `tree` holds the paths below "projects/", null
    // when the tree is not rewritten. Throws when the record cannot be written.
    void recordSave(std::string_view projectFileText, const std::vector<config::TreeFile>* tree);
    // After the staging of a save: the record goes once no recorded save is
    // still waiting for its staging.
    void saveStaged();

    // At start, before any save: stages the recorded files that still hold what
    // the gateway wrote and removes the record. The paths it staged.
    RepositoryResult<std::vector<std::string>> recover(ProjectRepository& repository);

private:
    std::filesystem::path file() const { return root_ / kUnstagedSaveFile; }

    std::filesystem::path root_;
    std::string configFileName_;
    std::mutex mutex_;
    int waiting_ = 0;
};

}  // namespace ostrel::source_control
