#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    std::string withheld;  // why no patch is shown, when a side could not be masked
};

struct CommitInfo {
    std::string id;
    std::vector<std::string> parents;
    std::string authorName;
    std::string authorEmail;
    std::int64_t time = 0;  // author time, ms since 1970 UTC
    std::string summary;
    std::string message;
    std::vector<FileChange> files;  // against the first parent
};

struct BranchInfo {
    std::string name;
    std::string head;
    bool current = false;
    bool merged = false;
};

// One file to bring into the working tree; no content means delete it.
struct FileWrite {
    std::string path;
    std::optional<std::string> content;
};

// Turns a masked file's bytes into what may be shown (credentials masked), or
// nothing when they cannot be (then nothing of them is shown).
using ContentMask = std::function<std::optional<std::string>(std::string)>;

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
    // The files whose content is shown only through the mask: the project file and
    // the JSON documents of projects/.
    static bool isMaskedPath(std::string_view path, std::string_view configFileName);

    ~ProjectRepository();
    ProjectRepository(const ProjectRepository&) = delete;
    ProjectRepository& operator=(const ProjectRepository&) = delete;

    bool created() const { return created_; }
    const std::filesystem::path& root() const { return root_; }
    const std::string& configFileName() const { return configFileName_; }

    RepositoryResult<void> stageAll(bool includeProjectTree);
    // Stages exactly these managed paths: as they are on disk, or removed when
    // they are gone. Other paths of the working tree stay as they are.
    RepositoryResult<void> stagePaths(const std::vector<std::string>& paths);
    RepositoryResult<RepositoryStatus> status();
    RepositoryResult<std::vector<FilePatch>> diffUncommitted(const ContentMask& mask = {});
    RepositoryResult<std::string> commit(const std::string& message, const CommitAuthor& author);
    // `content` gives, for some of `paths`, what to commit in place of the staged file.
    RepositoryResult<std::string> commitPaths(const std::vector<std::string>& paths, const std::string& message,
                                              const CommitAuthor& author,
                                              const std::map<std::string, std::string>& content = {});

    // History and diffs. `mask` applies to the content of the masked paths.
    RepositoryResult<std::vector<CommitInfo>> log(std::uint64_t limit, std::uint64_t skip, const std::string& path);
    RepositoryResult<std::vector<FilePatch>> diffCommit(const std::string& ref, const ContentMask& mask = {});
    RepositoryResult<std::string> readFileAt(const std::string& ref, const std::string& path);

    // Branches, restore and revert. The computing operations only read; the
    // working copy is written by the caller through the configuration save.
    static bool isValidBranchName(std::string_view name);
    RepositoryResult<std::vector<BranchInfo>> listBranches();
    RepositoryResult<BranchInfo> createBranch(const std::string& name, const std::string& startRef);
    RepositoryResult<std::vector<FileWrite>> changesToBranch(const std::string& name);
    RepositoryResult<void> moveHeadToBranch(const std::string& name);
    RepositoryResult<FileWrite> fileVersionAt(const std::string& ref, const std::string& path);
    RepositoryResult<std::vector<FileWrite>> revertChanges(const std::string& ref);
    // True when the folder (a managed path such as "projects/Plant") at the ref
    // holds exactly these files (paths below the folder) with these bytes.
    RepositoryResult<bool> folderMatchesAt(const std::string& ref, const std::string& folder,
                                           const std::map<std::string, std::string>& files);

private:
    ProjectRepository(std::filesystem::path root, std::string configFileName);

    // Internal steps; the mutex is held by the caller.
    RepositoryResult<void> ensureIgnoreFile();
    RepositoryResult<void> stageManagedFiles(bool includeProjectTree);
    RepositoryResult<std::string> commitStaged(const std::string& message, const CommitAuthor& author);
    RepositoryResult<std::string> createCommit(const void* treeId, git_commit* parent, const std::string& message,
                                               const CommitAuthor& author);
    // A commit for the ref; the caller holds the mutex and frees the commit.
    RepositoryResult<git_commit*> resolveCommit(const std::string& ref);
    // A file's bytes at the ref, nothing when it is not there; `what` names it in a read failure.
    RepositoryResult<std::optional<std::string>> fileBytesAt(const std::string& ref, const std::string& path,
                                                             const std::string& what);
    RepositoryResult<std::vector<FileWrite>> collectNewContents(git_diff* diff);

    std::filesystem::path root_;
    std::string configFileName_;
    // The walk order of HEAD's history (at most the visit cap), kept for the
    // HEAD it was made for: an ancestry never changes, and the order costs a
    // pass over the whole history to make.
    std::string walkHead_;
    std::vector<std::string> walkOrder_;
    git_repository* repository_ = nullptr;
    bool created_ = false;
    std::mutex mutex_;
};

std::string ignoreFileContent(std::string_view configFileName);
std::string escapeIgnorePattern(std::string_view name);
std::string cleanSignatureText(std::string_view text);

}  // namespace ostrel::source_control
