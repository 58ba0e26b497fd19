#include "source_control/UnstagedSaveJournal.h"

#include <git2.h>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "source_control/GitInternals.h"
#include "source_control/ProjectFileWrites.h"

namespace ostrel::source_control {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string blobId(std::string_view bytes) {
    git_oid id;
    if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return {};
    return detail::oidToHex(&id);
}

std::string blobIdOfFile(const fs::path& place) {
    std::error_code ec;
    if (fs::symlink_status(place, ec).type() != fs::file_type::regular || ec) return {};
    auto bytes = readWholeFile(place);
    return bytes ? blobId(*bytes) : std::string();
}

bool isGone(const fs::path& place) {
    std::error_code ec;
    return fs::symlink_status(place, ec).type() == fs::file_type::not_found;
}

}  // namespace

UnstagedSaveJournal::UnstagedSaveJournal(fs::path root, std::string configFileName)
    : root_(std::move(root)), configFileName_(std::move(configFileName)) {}

void UnstagedSaveJournal::recordSave(std::string_view projectFileText, const std::vector<config::TreeFile>* tree) {
    json record = {{"projectFile", blobId(projectFileText)}, {"tree", nullptr}};
    if (tree) {
        json files = json::object();
        for (const auto& f : *tree) files["projects/" + f.path] = blobId(f.content);
        record["tree"] = std::move(files);
    }
    std::lock_guard lock(mutex_);
    platform::writeFileAtomic(file(), record.dump(), true);
    ++waiting_;
}

void UnstagedSaveJournal::saveStaged() {
    std::lock_guard lock(mutex_);
    if (waiting_ > 0 && --waiting_ > 0) return;
    std::error_code ec;
    fs::remove(file(), ec);
}

RepositoryResult<std::vector<std::string>> UnstagedSaveJournal::recover(ProjectRepository& repository) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> own;
    std::error_code ec;
    if (!fs::exists(file(), ec)) return own;
    const auto text = readWholeFile(file());
    const json record = text ? json::parse(*text, nullptr, false) : json();
    if (record.is_object()) {
        auto status = repository.status();
        if (!status) return std::unexpected(status.error());
        const auto projectFile = record.find("projectFile");
        const auto tree = record.find("tree");
        for (const auto& change : status->outOfBand) {
            const std::string& path = change.path;
            const fs::path place = root_ / path;
            if (path == configFileName_) {
                if (projectFile != record.end() && projectFile->is_string() && !projectFile->get<std::string>().empty() &&
                    blobIdOfFile(place) == projectFile->get<std::string>())
                    own.push_back(path);
            } else if (path.starts_with("projects/") && tree != record.end() && tree->is_object()) {
                // The save replaced the whole tree: a file it did not hold is one it removed.
                const auto wrote = tree->find(path);
                const bool mine = wrote == tree->end() ? isGone(place)
                                                        : wrote->is_string() && !wrote->get<std::string>().empty() &&
                                                              blobIdOfFile(place) == wrote->get<std::string>();
                if (mine) own.push_back(path);
            }
        }
        if (!own.empty()) {
            if (auto staged = repository.stagePaths(own); !staged) return std::unexpected(staged.error());
        }
    }
    fs::remove(file(), ec);
    waiting_ = 0;
    return own;
}

}  // namespace ostrel::source_control
