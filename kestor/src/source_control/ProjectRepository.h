#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct git_repository;
struct git_index;
struct git_commit;
struct git_tree;
struct git_diff;

namespace ostrel::source_control {

enum class RepositoryErrorKind : int32_t {
    NothingToCommit = 0,
    NotFound = 1,
    InvalidArgument = 2,
    Conflict = 3,
    GitFailure = 4,
};

struct RepositoryError {
    RepositoryErrorKind kind = RepositoryErrorKind::GitFailure;
    std::string message;
    std::vector<std::string> paths;  // only for Conflict
};

template <class T>
using RepositoryResult = std::expected<T, RepositoryError>;

struct CommitAuthor {
    std::string name;
    std::string email;
};

enum class ChangeKind : int32_t { Added = 0, Modified = 1, Deleted = 2, Renamed = 3, Typechange = 4 };
std::string changeKindName(ChangeKind kind);

struct FileChange {
    std::string path;
    ChangeKind change = ChangeKind::Modified;
    std::string oldPath;  // renames only
};

struct FilePatch {
    std::string path;
    std::string oldPath;
    ChangeKind change = ChangeKind::Modified;
    bool binary = false;
    std::string patch;
};

struct RepositoryStatus {
    std::string branch;
    std::string head;
    std::vector<FileChange> uncommitted;
    std::vector<FileChange> outOfBand;
};

class ProjectRepository;
using RepositoryOpenResult = std::expected<std::unique_ptr<ProjectRepository>, std::string>;

// The git repository of the gateway root. Only the project file, .gitignore
// and projects/ are versioned; everything else beside them (secrets, users,
// databases) is kept out by a rule every operation applies itself.
class ProjectRepository {
public:
    static RepositoryOpenResult open(const std::filesystem::path& root, std::string configFileName,
                                     const CommitAuthor& author);
    static bool isManagedPath(std::string_view path, std::string_view configFileName);

    ~ProjectRepository();
    ProjectRepository(const ProjectRepository&) = delete;
    ProjectRepository& operator=(const ProjectRepository&) = delete;

    bool created() const { return created_; }
    const std::filesystem::path& root() const { return root_; }
    const std::string& configFileName() const { return configFileName_; }

    RepositoryResult<void> stageAll(bool includeProjectTree);
    RepositoryResult<RepositoryStatus> status();
    RepositoryResult<std::vector<FilePatch>> diffUncommitted();
    RepositoryResult<std::string> commit(const std::string& message, const CommitAuthor& author);
    RepositoryResult<std::string> commitPaths(const std::vector<std::string>& paths, const std::string& message,
                                              const CommitAuthor& author);

private:
    ProjectRepository(std::filesystem::path root, std::string configFileName);

    // Internal steps; the mutex is held by the caller.
    RepositoryResult<void> ensureIgnoreFile();
    RepositoryResult<void> stageManagedFiles(bool includeProjectTree);
    RepositoryResult<std::string> commitStaged(const std::string& message, const CommitAuthor& author);
    RepositoryResult<std::string> createCommit(const void* treeId, git_commit* parent, const std::string& message,
                                               const CommitAuthor& author);

    std::filesystem::path root_;
    std::string configFileName_;
    git_repository* repository_ = nullptr;
    bool created_ = false;
    std::mutex mutex_;
};

std::string ignoreFileContent(std::string_view configFileName);
std::string escapeIgnorePattern(std::string_view name);
std::string cleanSignatureText(std::string_view text);

}  // namespace ostrel::source_control
