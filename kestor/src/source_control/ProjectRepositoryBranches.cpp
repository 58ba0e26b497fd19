/*
 * Lists and creates branches, moves HEAD, and works out which file contents would turn the state
 * at HEAD into that of a branch, an older file version or a reverted commit. Those contents are
 * returned as FileWrite entries, where an empty optional stands for a deletion; no working file is
 * written here. Operations that reach the repository take mutex_ first, while resolveCommit,
 * fileBytesAt and collectNewContents leave locking to their caller. Owned libgit2 pointers go into
 * handles, so early returns free them. changesToBranch compares with HEAD, so it has to run before
 * moveHeadToBranch.
 */
#include <git2.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "source_control/GitInternals.h"
#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

using namespace detail;

namespace {

// listBranches measures the merged flag against this ref; in a repository without it the test
// yields false.
constexpr const char* kTrunkRef = "refs/heads/main";

}  // namespace

// An allowlist of ASCII letters, digits, '-', '.' and '_', at most 100 bytes long. Because '/' is
// refused, "refs/heads/" + name stays one level deep: "fix-1.2" passes, while "fix/1" and "a..b"
// do not.
bool ProjectRepository::isValidBranchName(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    if (name.front() == '.' || name.front() == '-' || name.back() == '.') return false;
    // Git refuses these as branch names too; testing here gives the caller an invalid-argument
    // error instead of a library failure.
    if (name.find("..") != std::string_view::npos || name.ends_with(".lock") || name == "HEAD") return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

RepositoryResult<std::vector<BranchInfo>> ProjectRepository::listBranches() {
    std::lock_guard lock(mutex_);
    git_error_clear();
    git_oid trunk{};
    // A repository may have no such branch yet, so a failed lookup is remembered in haveTrunk and
    // its error cleared rather than returned.
    const bool haveTrunk = git_reference_name_to_id(&trunk, repository_, kTrunkRef) == 0;
    git_error_clear();
    git_branch_iterator* rawIter = nullptr;
    if (git_branch_iterator_new(&rawIter, repository_, GIT_BRANCH_LOCAL) != 0)
        return std::unexpected(gitFailure("Listing branches"));
    BranchIteratorHandle iter(rawIter);
    std::vector<BranchInfo> out;
    git_reference* rawRef = nullptr;
    git_branch_t type{};
    while (git_branch_next(&rawRef, &type, iter.get()) == 0) {
        // Each step of the iterator hands over a new reference. The name read below points into
        // it, so it is copied into info while the handle is alive.
        ReferenceHandle ref(rawRef);
        const char* name = nullptr;
        if (git_branch_name(&name, ref.get()) != 0 || !name) {
            git_error_clear();
            continue;
        }
        BranchInfo info;
        info.name = name;
        info.current = git_branch_is_head(ref.get()) == 1;
        // The target is null for a symbolic reference; such a branch is still listed, with head
        // and merged left at their defaults.
        if (const git_oid* target = git_reference_target(ref.get())) {
            info.head = oidToHex(target);
            // libgit2 does not count a commit as its own descendant, hence the separate equality
            // test. With trunk history A-B-C, a branch at B is merged through descent, one at C
            // through equality, and one at a later D is not merged.
            info.merged = haveTrunk && (git_oid_equal(target, &trunk) ||
                                        git_graph_descendant_of(repository_, &trunk, target) == 1);
        }
        out.push_back(std::move(info));
    }
    git_error_clear();
    // The order is by byte value, so "Zeta" comes before "alpha".
    std::ranges::sort(out, {}, &BranchInfo::name);
    return out;
}

// Adds the branch at the commit startRef resolves to and leaves HEAD where it was; switching takes
// moveHeadToBranch.
RepositoryResult<BranchInfo> ProjectRepository::createBranch(const std::string& name, const std::string& startRef) {
    if (!isValidBranchName(name))
        return std::unexpected(
            error(RepositoryErrorKind::InvalidArgument, "Branch names use letters, digits, '-', '_' and '.'"));
    std::lock_guard lock(mutex_);
    git_error_clear();
    auto resolved = resolveCommit(startRef);
    if (!resolved) return std::unexpected(resolved.error());
    CommitHandle commit(*resolved);
    git_reference* raw = nullptr;
    // The final 0 turns force off: an existing branch yields GIT_EEXISTS and keeps its commit
    // instead of being moved to this one.
    const int rc = git_branch_create(&raw, repository_, name.c_str(), commit.get(), 0);
    if (rc == GIT_EEXISTS) {
        git_error_clear();
        return std::unexpected(
            error(RepositoryErrorKind::Conflict, "A branch named '" + name + "' already exists"));
    }
    if (rc != 0) return std::unexpected(gitFailure("Creating branch '" + name + "'"));
    ReferenceHandle ref(raw);
    return BranchInfo{name, oidToHex(git_commit_id(commit.get())), false, false};
}

// Turns a diff into the writes that lead from its old side to its new side. The callers here run
// no rename detection, so a moved file arrives as a deletion of the old path plus a write of the
// new one. One unreadable blob fails the whole call, so a partial list is not returned.
RepositoryResult<std::vector<FileWrite>> ProjectRepository::collectNewContents(git_diff* diff) {
    std::vector<FileWrite> out;
    const size_t n = git_diff_num_deltas(diff);
    for (size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const bool deleted = delta->status == GIT_DELTA_DELETED;
        const char* path = deleted ? delta->old_file.path : delta->new_file.path;
        // Deltas outside the managed paths are dropped, so a caller applying the list leaves those
        // files alone. The ignore file is dropped as well, in line with fileVersionAt refusing it.
        if (!path || std::string_view(path) == ".gitignore" || !isManagedPath(path, configFileName_)) continue;
        if (deleted) {
            out.push_back({path, std::nullopt});
            continue;
        }
        auto bytes = blobBytes(repository_, &delta->new_file.id);
        if (!bytes) return std::unexpected(bytes.error());
        out.push_back({path, std::move(*bytes)});
    }
    return out;
}

// The caller receives what must change on disk to go from HEAD to the branch; files equal in both
// are absent from the list.
RepositoryResult<std::vector<FileWrite>> ProjectRepository::changesToBranch(const std::string& name) {
    if (!isValidBranchName(name))
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Not a valid branch name"));
    std::lock_guard lock(mutex_);
    git_error_clear();
    // Spelling out the full ref keeps a tag or an abbreviated commit id with the same text from
    // being picked.
    auto resolved = resolveCommit("refs/heads/" + name);
    if (!resolved) {
        git_error_clear();
        return std::unexpected(error(RepositoryErrorKind::NotFound, "No branch named '" + name + "'"));
    }
    CommitHandle commit(*resolved);
    auto branchTree = commitTree(commit.get());
    if (!branchTree) return std::unexpected(branchTree.error());
    auto current = headTree(repository_);
    if (!current) return std::unexpected(current.error());
    git_diff* raw = nullptr;
    // HEAD is the old side and the branch the new one. Swapped, the list would carry HEAD's
    // contents and delete the files that exist only on the branch.
    if (git_diff_tree_to_tree(&raw, repository_, current->get(), branchTree->get(), nullptr) != 0)
        return std::unexpected(gitFailure("Comparing the branch with HEAD"));
    DiffHandle diff(raw);
    return collectNewContents(diff.get());
}

// Changes HEAD alone: neither the index nor the working files follow. Once it has run,
// changesToBranch for the same name finds no difference.
RepositoryResult<void> ProjectRepository::moveHeadToBranch(const std::string& name) {
    if (!isValidBranchName(name))
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Not a valid branch name"));
    std::lock_guard lock(mutex_);
    git_error_clear();
    const std::string full = "refs/heads/" + name;
    git_reference* raw = nullptr;
    // git_repository_set_head accepts a branch that does not exist and leaves HEAD on an unborn
    // one, so existence is checked first.
    if (git_reference_lookup(&raw, repository_, full.c_str()) != 0) {
        git_error_clear();
        return std::unexpected(error(RepositoryErrorKind::NotFound, "No branch named '" + name + "'"));
    }
    ReferenceHandle ref(raw);
    if (git_repository_set_head(repository_, full.c_str()) != 0)
        return std::unexpected(gitFailure("Moving HEAD to '" + name + "'"));
    return {};
}

RepositoryResult<FileWrite> ProjectRepository::fileVersionAt(const std::string& ref, const std::string& path) {
    if (path == ".gitignore")
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument,
                                     "The ignore file is managed by Kestor and is not restored"));
    if (!isManagedPath(path, configFileName_))
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Not a version-controlled path"));
    std::lock_guard lock(mutex_);
    auto bytes = fileBytesAt(ref, path, "a file");
    if (!bytes) return std::unexpected(bytes.error());
    // A file absent at that commit is a success here: restoring that version means deleting the
    // file. readFileAt treats the same case as NotFound.
    if (!*bytes) return FileWrite{path, std::nullopt};
    return FileWrite{path, std::move(**bytes)};
}

// Computes the undo in memory on top of HEAD and returns the resulting writes; no commit is made.
// A commit whose effect is already gone from HEAD gives an empty list.
RepositoryResult<std::vector<FileWrite>> ProjectRepository::revertChanges(const std::string& ref) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    auto resolved = resolveCommit(ref);
    if (!resolved) return std::unexpected(resolved.error());
    CommitHandle commit(*resolved);
    const unsigned parents = git_commit_parentcount(commit.get());
    if (parents == 0)
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument,
                                     "The first commit has nothing before it to go back to"));
    auto head = headCommit(repository_);
    if (!head) return std::unexpected(head.error());
    if (!*head) return std::unexpected(error(RepositoryErrorKind::NotFound, "There are no commits yet"));

    git_index* rawIndex = nullptr;
    git_merge_options merge = GIT_MERGE_OPTIONS_INIT;
    // For a merge, libgit2 must be told which parent to go back to; 1 selects the first, so what
    // the merged side brought in is undone. An ordinary commit has to pass 0.
    if (git_revert_commit(&rawIndex, repository_, commit.get(), head->get(), parents > 1 ? 1 : 0, &merge) != 0)
        return std::unexpected(gitFailure("Computing the revert"));
    IndexHandle reverted(rawIndex);
    // Conflicts are not a failure code of the revert: the call succeeds and marks them in the
    // index, so they must be looked for before the index is compared.
    if (git_index_has_conflicts(reverted.get())) {
        RepositoryError conflict = error(RepositoryErrorKind::Conflict,
                                         "Later commits changed the same content, so this commit cannot be undone "
                                         "automatically");
        git_index_conflict_iterator* rawIter = nullptr;
        if (git_index_conflict_iterator_new(&rawIter, reverted.get()) == 0) {
            ConflictIteratorHandle iter(rawIter);
            const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
            while (git_index_conflict_next(&ancestor, &ours, &theirs, iter.get()) == 0) {
                // A side is null where the file does not exist. If the file was deleted after the
                // commit, ours is null and the path comes from another side.
                const git_index_entry* named = ours ? ours : theirs ? theirs : ancestor;
                if (named && named->path) conflict.paths.emplace_back(named->path);
            }
        }
        git_error_clear();
        return std::unexpected(std::move(conflict));
    }
    auto tree = commitTree(head->get());
    if (!tree) return std::unexpected(tree.error());
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repository_, tree->get(), reverted.get(), nullptr) != 0)
        return std::unexpected(gitFailure("Comparing the revert with HEAD"));
    DiffHandle diff(raw);
    return collectNewContents(diff.get());
}

// Compares blob ids instead of contents, so no stored file is read. The keys of files are paths
// relative to folder, and file modes play no part.
RepositoryResult<bool> ProjectRepository::folderMatchesAt(const std::string& ref, const std::string& folder,
                                                          const std::map<std::string, std::string>& files) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    auto resolved = resolveCommit(ref);
    if (!resolved) return std::unexpected(resolved.error());
    CommitHandle commit(*resolved);
    auto at = commitTree(commit.get());
    if (!at) return std::unexpected(at.error());
    git_tree_entry* rawEntry = nullptr;
    const int rc = git_tree_entry_bypath(&rawEntry, at->get(), folder.c_str());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        // Git stores no empty folders, so a missing folder equals an empty set of files.
        return files.empty();
    }
    if (rc != 0) return std::unexpected(gitFailure("Looking up '" + folder + "'"));
    TreeEntryHandle entry(rawEntry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return false;
    git_tree* rawTree = nullptr;
    if (git_tree_lookup(&rawTree, repository_, git_tree_entry_id(entry.get())) != 0)
        return std::unexpected(gitFailure("Reading a tree"));
    TreeHandle tree(rawTree);

    // The walk takes a plain function pointer, so visit can capture nothing and its state travels
    // through the payload pointer.
    struct Walk {
        const std::map<std::string, std::string>* files;
        std::size_t seen = 0;
        bool same = true;
    } walk{&files};
    const auto visit = [](const char* root, const git_tree_entry* e, void* payload) -> int {
        auto& w = *static_cast<Walk*>(payload);
        const auto type = git_tree_entry_type(e);
        if (type == GIT_OBJECT_TREE) return 0;
        // For nested entries root ends in '/': "sub/" + "a.txt" looks up "sub/a.txt". At the top
        // level root is empty.
        const auto it = w.files->find(std::string(root) + git_tree_entry_name(e));
        git_oid id;
        // The order matters: the end test must precede the hash, which dereferences the iterator.
        if (type != GIT_OBJECT_BLOB || it == w.files->end() ||
            git_odb_hash(&id, it->second.data(), it->second.size(), GIT_OBJECT_BLOB) != 0 ||
            git_oid_cmp(&id, git_tree_entry_id(e)) != 0) {
            w.same = false;
            // In a pre-order walk a positive value skips the entry and does not end the walk.
            // Nothing sets same back to true, so the answer stays false.
            return 1;
        }
        ++w.seen;
        return 0;
    };
    const int walked = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, visit, &walk);
    // A nonzero result while same still holds comes from the walk itself, not from a mismatch.
    if (walked != 0 && walk.same) return std::unexpected(gitFailure("Reading a tree"));
    git_error_clear();
    // The count catches files the tree lacks: with a and b expected and only a stored, seen is 1
    // against 2.
    return walk.same && walk.seen == files.size();
}

}  // namespace ostrel::source_control
