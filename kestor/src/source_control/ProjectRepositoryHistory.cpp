#include <git2.h>

#include <mutex>
#include <string>
#include <vector>

#include "source_control/GitInternals.h"
#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

using namespace detail;

namespace {

constexpr std::uint64_t kMaxVisitedCommits = 20000;

// The first parent's tree, or an empty handle for a root commit.
RepositoryResult<TreeHandle> firstParentTree(git_commit* commit) {
    if (git_commit_parentcount(commit) == 0) return TreeHandle();
    git_commit* rawParent = nullptr;
    if (git_commit_parent(&rawParent, commit, 0) != 0) return std::unexpected(gitFailure("Reading parent"));
    CommitHandle parent(rawParent);
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, parent.get()) != 0) return std::unexpected(gitFailure("Reading parent tree"));
    return TreeHandle(raw);
}

bool touchesFilter(const std::vector<FileChange>& files, const std::string& filter) {
    const auto matches = [&](const std::string& p) {
        return p == filter || (p.size() > filter.size() && p.starts_with(filter) && p[filter.size()] == '/');
    };
    for (const auto& f : files)
        if (matches(f.path) || (!f.oldPath.empty() && matches(f.oldPath))) return true;
    return false;
}

}  // namespace

RepositoryResult<git_commit*> ProjectRepository::resolveCommit(const std::string& ref) {
    bool malformed = ref.empty() || ref.size() > 200 || ref.front() == '-';
    for (unsigned char c : ref)
        if (c < 0x20 || c == 0x7F) malformed = true;
    if (malformed) return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Malformed ref"));
    git_object* raw = nullptr;
    const int rc = git_revparse_single(&raw, repository_, ref.c_str());
    if (rc == GIT_ENOTFOUND || rc == GIT_EAMBIGUOUS || rc == GIT_EINVALIDSPEC) {
        git_error_clear();
        return std::unexpected(error(RepositoryErrorKind::NotFound, "Unknown ref '" + ref + "'"));
    }
    if (rc != 0) return std::unexpected(gitFailure("Resolving '" + ref + "'"));
    ObjectHandle object(raw);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) {
        git_error_clear();
        return std::unexpected(error(RepositoryErrorKind::NotFound, "'" + ref + "' is not a commit"));
    }
    return reinterpret_cast<git_commit*>(peeled);
}

RepositoryResult<std::vector<CommitInfo>> ProjectRepository::log(std::uint64_t limit, std::uint64_t skip,
                                                                 const std::string& path) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    std::vector<CommitInfo> out;
    if (limit == 0) return out;
    auto head = headCommit(repository_);
    if (!head) return std::unexpected(head.error());
    if (!*head) return out;

    git_revwalk* rawWalk = nullptr;
    if (git_revwalk_new(&rawWalk, repository_) != 0) return std::unexpected(gitFailure("Walking history"));
    RevwalkHandle walk(rawWalk);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (git_revwalk_push(walk.get(), git_commit_id(head->get())) != 0)
        return std::unexpected(gitFailure("Walking history"));

    std::string filter = path;
    while (!filter.empty() && filter.back() == '/') filter.pop_back();

    std::uint64_t visited = 0;
    std::uint64_t matched = 0;
    git_oid id{};
    while (out.size() < limit) {
        if (visited >= kMaxVisitedCommits) break;
        if (git_revwalk_next(&id, walk.get()) != 0) {
            git_error_clear();
            break;
        }
        ++visited;
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repository_, &id) != 0)
            return std::unexpected(gitFailure("Reading a commit"));
        CommitHandle commit(rawCommit);
        auto parentTree = firstParentTree(commit.get());
        if (!parentTree) return std::unexpected(parentTree.error());
        auto tree = commitTree(commit.get());
        if (!tree) return std::unexpected(tree.error());
        git_diff* rawDiff = nullptr;
        if (git_diff_tree_to_tree(&rawDiff, repository_, parentTree->get(), tree->get(), nullptr) != 0)
            return std::unexpected(gitFailure("Diffing a commit"));
        DiffHandle diff(rawDiff);
        std::vector<FileChange> files = listChangedFiles(diff.get(), configFileName_);
        if (!filter.empty() && !touchesFilter(files, filter)) continue;
        ++matched;
        if (matched <= skip) continue;

        CommitInfo info;
        info.id = oidToHex(&id);
        const unsigned parents = git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < parents; ++i) info.parents.push_back(oidToHex(git_commit_parent_id(commit.get(), i)));
        if (const git_signature* author = git_commit_author(commit.get())) {
            info.authorName = author->name ? author->name : "";
            info.authorEmail = author->email ? author->email : "";
            info.time = static_cast<std::int64_t>(author->when.time) * 1000;
        }
        if (const char* summary = git_commit_summary(commit.get())) info.summary = summary;
        if (const char* message = git_commit_message_raw(commit.get())) info.message = message;
        info.files = std::move(files);
        out.push_back(std::move(info));
    }
    return out;
}

RepositoryResult<std::vector<FilePatch>> ProjectRepository::diffCommit(const std::string& ref,
                                                                       const ContentMask& mask) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    auto resolved = resolveCommit(ref);
    if (!resolved) return std::unexpected(resolved.error());
    CommitHandle commit(*resolved);
    auto parentTree = firstParentTree(commit.get());
    if (!parentTree) return std::unexpected(parentTree.error());
    auto tree = commitTree(commit.get());
    if (!tree) return std::unexpected(tree.error());
    git_diff* rawDiff = nullptr;
    if (git_diff_tree_to_tree(&rawDiff, repository_, parentTree->get(), tree->get(), nullptr) != 0)
        return std::unexpected(gitFailure("Diffing the commit"));
    DiffHandle diff(rawDiff);
    return buildFilePatches(repository_, diff.get(), configFileName_, mask);
}

RepositoryResult<std::string> ProjectRepository::readFileAt(const std::string& ref, const std::string& path) {
    if (!isManagedPath(path, configFileName_))
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Not a version-controlled path"));
    std::lock_guard lock(mutex_);
    git_error_clear();
    auto resolved = resolveCommit(ref);
    if (!resolved) return std::unexpected(resolved.error());
    CommitHandle commit(*resolved);
    auto tree = commitTree(commit.get());
    if (!tree) return std::unexpected(tree.error());
    git_tree_entry* rawEntry = nullptr;
    const int rc = git_tree_entry_bypath(&rawEntry, tree->get(), path.c_str());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return std::unexpected(
            error(RepositoryErrorKind::NotFound, "'" + path + "' does not exist at that commit"));
    }
    if (rc != 0) return std::unexpected(gitFailure("Looking up '" + path + "'"));
    TreeEntryHandle entry(rawEntry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "'" + path + "' is a directory"));
    git_blob* rawBlob = nullptr;
    if (git_blob_lookup(&rawBlob, repository_, git_tree_entry_id(entry.get())) != 0)
        return std::unexpected(gitFailure("Reading '" + path + "'"));
    BlobHandle blob(rawBlob);
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                       static_cast<size_t>(git_blob_rawsize(blob.get())));
}

}  // namespace ostrel::source_control
