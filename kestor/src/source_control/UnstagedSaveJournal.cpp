/*
 * Keeps a record on disk of saves not yet staged, so that a later start can tell the gateway's own
 * writes from outside edits. recordSave stores the git blob ids a save will leave, saveDone and
 * savesStagedUpTo drop records, and recover matches the remaining ones against the files and
 * stages those that agree. records_ and the journal file change together under mutex_. A record
 * helps only if it is on disk before the save touches the files.
 */
#include "source_control/UnstagedSaveJournal.h"

#include <algorithm>

#include <git2.h>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "source_control/GitInternals.h"
#include "source_control/ProjectFileWrites.h"

namespace ostrel::source_control {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Far above the record of any real project; a larger file is not ours to trust.
constexpr std::uintmax_t kMaxRecordBytes = 64u << 20;

// Hashes as git does, so ids compare directly with each other. An empty result means hashing
// failed; empty content still has an id.
std::string blobId(std::string_view bytes) {
    git_oid id;
    if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return {};
    return detail::oidToHex(&id);
}

std::string blobIdOfFile(const fs::path& place) {
    std::error_code ec;
    // symlink_status does not follow links, so a link put in a file's place gets no id and matches
    // no record.
    if (fs::symlink_status(place, ec).type() != fs::file_type::regular || ec) return {};
    auto bytes = readWholeFile(place);
    return bytes ? blobId(*bytes) : std::string();
}

bool isGone(const fs::path& place) {
    std::error_code ec;
    // A status that cannot be read is not not_found, so an unreadable place does not pass for a
    // removed file.
    return fs::symlink_status(place, ec).type() == fs::file_type::not_found;
}

bool sameBlob(const json& recorded, const std::string& blob) {
    // An empty id stands for a failed hash or read, so two failures must not count as equal.
    return recorded.is_string() && !blob.empty() && recorded.get<std::string>() == blob;
}

// The saves of the file: {"saves": [record...]}, or the one record an older gateway left.
std::vector<json> readRecords(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxRecordBytes) return {};
    const auto text = readWholeFile(file);
    // Its records are copied, recursively: a file nested past any record's depth is not ours either.
    const json document = text ? platform::parseBoundedJson(*text, platform::kMaxStoredJsonDepth) : json();
    if (!document.is_object()) return {};
    const auto saves = document.find("saves");
    if (saves == document.end()) return {document};
    std::vector<json> records;
    if (saves->is_array())
        for (const auto& record : *saves)
            if (record.is_object()) records.push_back(record);
    return records;
}

}  // namespace

UnstagedSaveJournal::UnstagedSaveJournal(fs::path root, std::string configFileName)
    : root_(std::move(root)), configFileName_(std::move(configFileName)) {}

// The caller holds mutex_. With no saves left the file is removed, and recover then returns at
// once.
void UnstagedSaveJournal::writeRecords() {
    if (records_.empty()) {
        std::error_code ec;
        fs::remove(file(), ec);
        return;
    }
    json saves = json::array();
    for (const auto& [save, record] : records_) {
        // A null tree marks a save that did not replace the tree, unlike an empty object, which
        // says it left no files there.
        json entry = {{"projectFile", record.projectFile}, {"tree", nullptr}};
        if (record.tree) entry["tree"] = *record.tree;
        saves.push_back(std::move(entry));
    }
    platform::writeFileAtomic(file(), json{{"saves", std::move(saves)}}.dump(), true);
}

void UnstagedSaveJournal::recordSave(std::uint64_t save, std::string_view projectFileText,
                                     const std::vector<config::TreeFile>* tree) {
    Record record{blobId(projectFileText), std::nullopt};
    if (tree) {
        record.tree.emplace();
        for (const auto& f : *tree) (*record.tree)["projects/" + f.path] = blobId(f.content);
    }
    std::lock_guard lock(mutex_);
    records_[save] = std::move(record);
    try {
        writeRecords();
    } catch (...) {
        // Takes the save back out of memory, so a later write does not record one whose caller was
        // told it failed.
        records_.erase(save);
        throw;
    }
}

void UnstagedSaveJournal::saveDone(std::uint64_t save) {
    std::lock_guard lock(mutex_);
    if (records_.erase(save) == 0) return;
    writeRecords();
}

void UnstagedSaveJournal::savesStagedUpTo(std::uint64_t save) {
    std::lock_guard lock(mutex_);
    // The bound lies just past save: with records 3, 5 and 8, a value of 5 drops 3 and 5 and keeps
    // 8.
    const auto end = records_.upper_bound(save);
    if (end == records_.begin()) return;
    records_.erase(records_.begin(), end);
    writeRecords();
}

bool UnstagedSaveJournal::treeWrittenUpTo(std::uint64_t save) {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.upper_bound(save),
                       [](const auto& entry) { return entry.second.tree.has_value(); });
}

// Returns the paths it staged. An error from status or staging leaves before the journal file is
// removed, so recovery can be tried again.
RepositoryResult<std::vector<std::string>> UnstagedSaveJournal::recover(ProjectRepository& repository) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> own;
    std::error_code ec;
    if (!fs::exists(file(), ec)) return own;
    const std::vector<json> records = readRecords(file());
    if (!records.empty()) {
        auto status = repository.status();
        if (!status) return std::unexpected(status.error());
        for (const auto& change : status->outOfBand) {
            const std::string& path = change.path;
            const bool projectFile = path == configFileName_;
            if (!projectFile && !path.starts_with("projects/")) continue;
            const fs::path place = root_ / path;
            const std::string blob = blobIdOfFile(place);
            // The file is the gateway's when it is as one of the recorded saves left it.
            const auto wroteIt = [&](const json& record) {
                if (projectFile) return record.contains("projectFile") && sameBlob(record["projectFile"], blob);
                const auto tree = record.find("tree");
                if (tree == record.end() || !tree->is_object()) return false;
                // The save replaced the whole tree: a file it did not hold is one it removed.
                const auto wrote = tree->find(path);
                return wrote == tree->end() ? isGone(place) : sameBlob(*wrote, blob);
            };
            // One matching record is enough: if save 5 was interrupted before reaching a file,
            // that file still matches save 4.
            if (std::ranges::any_of(records, wroteIt)) own.push_back(path);
        }
        if (!own.empty()) {
            if (auto staged = repository.stagePaths(own); !staged) return std::unexpected(staged.error());
        }
    }
    // Removed after staging; the other way round, a failure between the two would lose the proof
    // of who wrote the files.
    fs::remove(file(), ec);
    records_.clear();
    return own;
}

}  // namespace ostrel::source_control
