#pragma once
// Owning handles of the git library's objects and the steps the repository's
// operations share. Only the repository's own source files include this.

#include <git2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "source_control/ProjectRepository.h"

namespace ostrel::source_control::detail {

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Freer<T, Free>>;

using IndexHandle = Handle<git_index, git_index_free>;
using CommitHandle = Handle<git_commit, git_commit_free>;
using TreeHandle = Handle<git_tree, git_tree_free>;
using TreeEntryHandle = Handle<git_tree_entry, git_tree_entry_free>;
using ObjectHandle = Handle<git_object, git_object_free>;
using BlobHandle = Handle<git_blob, git_blob_free>;
using DiffHandle = Handle<git_diff, git_diff_free>;
using PatchHandle = Handle<git_patch, git_patch_free>;
using SignatureHandle = Handle<git_signature, git_signature_free>;
using ConfigHandle = Handle<git_config, git_config_free>;
using ReferenceHandle = Handle<git_reference, git_reference_free>;
using BranchIteratorHandle = Handle<git_branch_iterator, git_branch_iterator_free>;
using RevwalkHandle = Handle<git_revwalk, git_revwalk_free>;
using ConflictIteratorHandle = Handle<git_index_conflict_iterator, git_index_conflict_iterator_free>;

std::string gitErrorText(const std::string& step);
RepositoryError gitFailure(const std::string& step);
RepositoryError error(RepositoryErrorKind kind, std::string message);
std::string oidToHex(const git_oid* oid);

RepositoryResult<IndexHandle> openIndex(git_repository* repo);
RepositoryResult<CommitHandle> headCommit(git_repository* repo);
RepositoryResult<TreeHandle> headTree(git_repository* repo);

std::vector<FileChange> listChangedFiles(git_diff* diff, const std::string& configFileName);
// The per-file patches; the content of the project file goes through `mask`
// (when given) before it is compared, so the patch shows only masked text.
RepositoryResult<std::vector<FilePatch>> buildFilePatches(git_repository* repo, git_diff* diff,
                                                          const std::string& configFileName,
                                                          const ContentMask& mask);
RepositoryResult<TreeHandle> commitTree(git_commit* commit);
// A blob's bytes; `what` names it in the failure ("Reading <what>").
RepositoryResult<std::string> blobBytes(git_repository* repo, const git_oid* id, const std::string& what = "a file");

}  // namespace ostrel::source_control::detail
