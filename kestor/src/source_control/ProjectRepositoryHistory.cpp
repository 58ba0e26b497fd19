/*
 * Reads history: the commits reachable from HEAD with their changed paths, the patches of one
 * commit, and the bytes of one file at a ref. log keeps the walk order in walkOrder_ under the
 * HEAD id in walkHead_, so further pages at the same HEAD skip the walk, then compares each
 * visited commit with its first parent through TreeComparison. resolveCommit and fileBytesAt are
 * shared with the branch operations and do not lock, so their callers hold mutex_. Raw libgit2
 * results are wrapped in handles as soon as they are obtained.
 */
#include <git2.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "source_control/GitInternals.h"
#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

using namespace detail;

namespace {

// Bounds the time and memory of a walk; commits past this count are neither listed nor searched by
// a path filter.
constexpr std::uint64_t kMaxVisitedCommits = 20000;

// The first parent's tree, or an empty handle for a root commit.
RepositoryResult<TreeHandle> firstParentTree(git_commit* commit) {
    // Both comparisons that use this take a null tree as empty, so a root commit shows its files
    // as added.
    if (git_commit_parentcount(commit) == 0) return TreeHandle();
    git_commit* rawParent = nullptr;
    // Taking parent 0 for merges too makes a merge show what it brought into the line it was
    // merged into.
    if (git_commit_parent(&rawParent, commit, 0) != 0) return std::unexpected(gitFailure("Reading parent"));
    CommitHandle parent(rawParent);
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, parent.get()) != 0) return std::unexpected(gitFailure("Reading parent tree"));
    return TreeHandle(raw);
}

bool touchesFilter(const std::vector<FileChange>& files, const std::string& filter) {
    const auto matches = [&](const std::string& p) {
        // The '/' test keeps the filter on whole path parts: "projects/a" matches "projects/a/x"
        // but not "projects/ab". The size test before it keeps the index in range.
        return p == filter || (p.size() > filter.size() && p.starts_with(filter) && p[filter.size()] == '/');
    };
    for (const auto& f : files)
        if (matches(f.path) || (!f.oldPath.empty() && matches(f.oldPath))) return true;
    return false;
}

// Tree entries in git's own order: a folder's name compares as if it ended in "/".
int compareEntries(const git_tree_entry* a, const git_tree_entry* b) {
    const std::string_view an = git_tree_entry_name(a), bn = git_tree_entry_name(b);
    const std::size_t common = std::min(an.size(), bn.size());
    // Names differing within their shared length are settled here; otherwise the first character
    // past it decides. Folder "a" against file "a.b" compares '/' (0x2F) with '.' (0x2E), so the
    // folder comes second.
    if (const int c = an.compare(0, common, bn, 0, common); c != 0) return c;
    const auto next = [](std::string_view name, std::size_t at, const git_tree_entry* e) -> unsigned char {
        if (at < name.size()) return static_cast<unsigned char>(name[at]);
        // A file and a folder of the same name therefore differ, '\0' against '/', and compare
        // reports one as deleted and the other as added. Entries that compare equal are both
        // folders or both not.
        return git_tree_entry_type(e) == GIT_OBJECT_TREE ? '/' : '\0';
    };
    const unsigned char ca = next(an, common, a), cb = next(bn, common, b);
    return ca < cb ? -1 : ca > cb ? 1 : 0;
}

// Collects the changes between two trees into out. It borrows the repository, the name and the
// vector, so it must not outlive them. A false result means an object could not be read, and out
// may then be partly filled.
struct TreeComparison {
    git_repository* repo;
    const std::string& configFileName;
    std::vector<FileChange>& out;

    // Every managed file below `entry` (or the entry itself) as added or deleted.
    bool addAll(const git_tree_entry* entry, const std::string& path, ChangeKind kind) {
        if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
            if (ProjectRepository::isManagedPath(path, configFileName)) out.push_back({path, kind, {}});
            return true;
        }
        git_tree* raw = nullptr;
        if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) != 0) return false;
        TreeHandle tree(raw);
        const std::size_t n = git_tree_entrycount(tree.get());
        for (std::size_t i = 0; i < n; ++i) {
            const git_tree_entry* child = git_tree_entry_byindex(tree.get(), i);
            // The child belongs to tree, whose handle stays alive in this frame until the
            // recursion returns.
            if (!addAll(child, path + "/" + git_tree_entry_name(child), kind)) return false;
        }
        return true;
    }

    // Only paths whose folder can hold a managed file are looked into.
    static bool worthDescending(const std::string& path) { return path == "projects" || path.starts_with("projects/"); }

    // Merges two sorted entry lists, with a null tree counting as empty and prefix being "" or
    // ending in '/'. For older [a, b] and newer [b, c], a is deleted, b is compared and c is
    // added. The result relies on compareEntries using the order git stores.
    bool compare(git_tree* older, git_tree* newer, const std::string& prefix) {
        const std::size_t on = older ? git_tree_entrycount(older) : 0, nn = newer ? git_tree_entrycount(newer) : 0;
        std::size_t i = 0, j = 0;
        while (i < on || j < nn) {
            const git_tree_entry* a = i < on ? git_tree_entry_byindex(older, i) : nullptr;
            const git_tree_entry* b = j < nn ? git_tree_entry_byindex(newer, j) : nullptr;
            // When one side has run out, what remains on the other is purely added or purely
            // deleted.
            const int order = !a ? 1 : !b ? -1 : compareEntries(a, b);
            const git_tree_entry* e = order <= 0 ? a : b;
            const std::string path = prefix + git_tree_entry_name(e);
            const bool isTree = git_tree_entry_type(e) == GIT_OBJECT_TREE;
            if (isTree && !worthDescending(path)) {
                // The comparisons count as 0 or 1, so a skipped folder advances each side that
                // holds it: both at order 0, only j at order 1.
                i += order <= 0;
                j += order >= 0;
                continue;
            }
            if (order < 0) {
                if (!addAll(a, path, ChangeKind::Deleted)) return false;
                ++i;
                continue;
            }
            if (order > 0) {
                if (!addAll(b, path, ChangeKind::Added)) return false;
                ++j;
                continue;
            }
            ++i;
            ++j;
            // Equal ids mean equal content all the way down, so an unchanged folder is passed over
            // without being opened. The mode is tested as well, so a change of the executable bit
            // alone counts as Modified.
            if (git_oid_equal(git_tree_entry_id(a), git_tree_entry_id(b)) &&
                git_tree_entry_filemode(a) == git_tree_entry_filemode(b))
                continue;
            // At order 0 the kind of a is also the kind of b, so both lookups below are for
            // folders.
            if (isTree) {
                git_tree *rawA = nullptr, *rawB = nullptr;
                if (git_tree_lookup(&rawA, repo, git_tree_entry_id(a)) != 0) return false;
                // Wrapped before the second lookup so that a failure there still frees the first
                // tree.
                TreeHandle ta(rawA);
                if (git_tree_lookup(&rawB, repo, git_tree_entry_id(b)) != 0) return false;
                TreeHandle tb(rawB);
                if (!compare(ta.get(), tb.get(), path + "/")) return false;
                continue;
            }
            // Checked after the folder case because a folder can hold managed files without being
            // a managed path itself.
            if (!ProjectRepository::isManagedPath(path, configFileName)) continue;
            if (git_tree_entry_type(a) != git_tree_entry_type(b) ||
                (git_tree_entry_filemode(a) == GIT_FILEMODE_LINK) != (git_tree_entry_filemode(b) == GIT_FILEMODE_LINK)) {
                // A change of kind shows as the old entry deleted and the new one added.
                out.push_back({path, ChangeKind::Deleted, {}});
                out.push_back({path, ChangeKind::Added, {}});
            } else {
                out.push_back({path, ChangeKind::Modified, {}});
            }
        }
        return true;
    }
};

}  // namespace

// Accepts what git's revision syntax does, such as a branch name, an abbreviated id or "HEAD~1".
// The caller must hold mutex_ and owns the returned commit, which is why it goes straight into a
// CommitHandle.
RepositoryResult<git_commit*> ProjectRepository::resolveCommit(const std::string& ref) {
    bool malformed = ref.empty() || ref.size() > 200 || ref.front() == '-';
    // Control bytes are refused, among them NUL, which would cut the text short at c_str() and
    // resolve a different ref than the one given.
    for (unsigned char c : ref)
        if (c < 0x20 || c == 0x7F) malformed = true;
    if (malformed) return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Malformed ref"));
    git_object* raw = nullptr;
    const int rc = git_revparse_single(&raw, repository_, ref.c_str());
    // Unknown, ambiguous and ill-formed names come from the input, so they become NotFound; other
    // codes are reported as repository failures.
    if (rc == GIT_ENOTFOUND || rc == GIT_EAMBIGUOUS || rc == GIT_EINVALIDSPEC) {
        git_error_clear();
        return std::unexpected(error(RepositoryErrorKind::NotFound, "Unknown ref '" + ref + "'"));
    }
    if (rc != 0) return std::unexpected(gitFailure("Resolving '" + ref + "'"));
    ObjectHandle object(raw);
    git_object* peeled = nullptr;
    // Peeling follows an annotated tag to its commit. A ref naming a tree or a blob cannot be
    // peeled this way and ends as NotFound.
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) {
        git_error_clear();
        return std::unexpected(error(RepositoryErrorKind::NotFound, "'" + ref + "' is not a commit"));
    }
    return reinterpret_cast<git_commit*>(peeled);
}

// Both limit and skip count commits that pass the filter, not commits visited. With matches at
// positions 0, 3 and 5, skip 1 and limit 2 return those at 3 and 5.
RepositoryResult<std::vector<CommitInfo>> ProjectRepository::log(std::uint64_t limit, std::uint64_t skip,
                                                                 const std::string& path) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    std::vector<CommitInfo> out;
    if (limit == 0) return out;
    auto head = headCommit(repository_);
    if (!head) return std::unexpected(head.error());
    if (!*head) return out;

    const std::string headId = oidToHex(git_commit_id(head->get()));
    // The order depends on HEAD alone, so it is rebuilt whenever HEAD names another commit,
    // whatever the filter or page.
    if (walkHead_ != headId) {
        // The key is cleared first: if a step below fails, no key vouches for an incomplete order
        // and the next call walks again.
        walkHead_.clear();
        walkOrder_.clear();
        git_revwalk* rawWalk = nullptr;
        if (git_revwalk_new(&rawWalk, repository_) != 0) return std::unexpected(gitFailure("Walking history"));
        RevwalkHandle walk(rawWalk);
        // Topological order lists children before their parents even where commit clocks disagree.
        git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
        if (git_revwalk_push(walk.get(), git_commit_id(head->get())) != 0)
            return std::unexpected(gitFailure("Walking history"));
        git_oid next{};
        int rc = 0;
        // At the cap the size test fails before another step is taken, so rc stays 0. The end of
        // history gives GIT_ITEROVER, and other codes are failures; the caching test below depends
        // on this distinction.
        while (walkOrder_.size() < kMaxVisitedCommits && (rc = git_revwalk_next(&next, walk.get())) == 0)
            walkOrder_.emplace_back(reinterpret_cast<const char*>(next.id), GIT_OID_SHA1_SIZE);
        git_error_clear();
        // A walk cut short by a failure serves this call only.
        if (rc == 0 || rc == GIT_ITEROVER) walkHead_ = headId;
    }

    // Trailing slashes go so that "projects/a/" filters like "projects/a". A path of just "/"
    // becomes empty and filters nothing.
    std::string filter = path;
    while (!filter.empty() && filter.back() == '/') filter.pop_back();

    std::uint64_t matched = 0;
    git_oid id{};
    // Ends as soon as the page is full, so commits after it are not read or compared.
    for (std::size_t visited = 0; visited < walkOrder_.size() && out.size() < limit; ++visited) {
        git_oid_fromraw(&id, reinterpret_cast<const unsigned char*>(walkOrder_[visited].data()));
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repository_, &id) != 0)
            return std::unexpected(gitFailure("Reading a commit"));
        CommitHandle commit(rawCommit);
        auto parentTree = firstParentTree(commit.get());
        if (!parentTree) return std::unexpected(parentTree.error());
        auto tree = commitTree(commit.get());
        if (!tree) return std::unexpected(tree.error());
        // The changed paths only, compared tree by tree: the same records the
        // library's comparison gives with default options, without its set-up
        // cost for each of up to 20,000 commits.
        std::vector<FileChange> files;
        TreeComparison comparison{repository_, configFileName_, files};
        if (!comparison.compare(parentTree->get(), tree->get(), ""))
            return std::unexpected(gitFailure("Diffing a commit"));
        // Without a filter, a commit that changed no managed path is still listed, with an empty
        // file list.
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
            // Git records seconds; the result is in milliseconds, so 5 becomes 5000.
            info.time = static_cast<std::int64_t>(author->when.time) * 1000;
        }
        if (const char* summary = git_commit_summary(commit.get())) info.summary = summary;
        if (const char* message = git_commit_message_raw(commit.get())) info.message = message;
        info.files = std::move(files);
        out.push_back(std::move(info));
    }
    return out;
}

// Uses the same first-parent basis as log, but goes through the library's diff because patches
// need file contents, not just paths.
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

// Has three outcomes: an error, an empty optional when the path is absent at that commit, and the
// bytes. Keeping absence apart from failure lets fileVersionAt read it as a deletion and
// readFileAt as NotFound.
RepositoryResult<std::optional<std::string>> ProjectRepository::fileBytesAt(const std::string& ref,
                                                                         const std::string& path,
                                                                         const std::string& what) {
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
        return std::optional<std::string>{};
    }
    if (rc != 0) return std::unexpected(gitFailure("Looking up '" + path + "'"));
    TreeEntryHandle entry(rawEntry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "'" + path + "' is a directory"));
    auto bytes = blobBytes(repository_, git_tree_entry_id(entry.get()), what);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::string>{std::move(*bytes)};
}

RepositoryResult<std::string> ProjectRepository::readFileAt(const std::string& ref, const std::string& path) {
    // Refuses unmanaged paths before the lock is taken or the repository is read.
    if (!isManagedPath(path, configFileName_))
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Not a version-controlled path"));
    std::lock_guard lock(mutex_);
    auto bytes = fileBytesAt(ref, path, "'" + path + "'");
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes)
        return std::unexpected(
            error(RepositoryErrorKind::NotFound, "'" + path + "' does not exist at that commit"));
    // The first dereference opens the result, the second the optional tested just above.
    return std::move(**bytes);
}

}  // namespace ostrel::source_control
