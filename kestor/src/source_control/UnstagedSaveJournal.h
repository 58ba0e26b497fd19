#pragma once
// The gateway stages its own saves at once, but a crash can come between the
// files being written and the staging. Before a save writes, its files are
// recorded here (their git blob ids, in a synced file beside the project
// file), one record per save; a record goes once its save or a later one is
// staged, or when the save failed. At the next start the files that still hold what one of the
// recorded saves wrote are staged, so they count as the gateway's save, not as
// edits made outside it. Anything else stays out of band.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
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

    // Before save number `save` writes; `tree` holds the paths below
    // "projects/", null when the tree is not rewritten. The records of saves
    // not yet staged are kept beside it. Throws when the record cannot be written.
    void recordSave(std::uint64_t save, std::string_view projectFileText, const std::vector<config::TreeFile>* tree);
    // When the save failed: its record goes, and the file with the last record.
    void saveDone(std::uint64_t save);
    // After save `save` was staged: staging took in what every earlier save
    // wrote too, so their records go with it.
    void savesStagedUpTo(std::uint64_t save);
    // Whether a save up to `save` not yet staged rewrote the tree, which its
    // staging must then take in.
    bool treeWrittenUpTo(std::uint64_t save);

    // At start, before any save: stages the recorded files that still hold what
    // a recorded save wrote and removes the records. The paths it staged.
    RepositoryResult<std::vector<std::string>> recover(ProjectRepository& repository);

private:
    struct Record {
        std::string projectFile;  // blob id
        // Blob id of every file of the new tree, by path; none when the tree was left alone.
        std::optional<std::map<std::string, std::string>> tree;
    };
    std::filesystem::path file() const { return root_ / kUnstagedSaveFile; }
    void writeRecords();

    std::filesystem::path root_;
    std::string configFileName_;
    std::mutex mutex_;
    std::map<std::uint64_t, Record> records_;
};

}  // namespace ostrel::source_control
