/*
 * Versions one folder through libgit2, limited to the paths `isManagedPath` accepts. `open` builds
 * the object and brings the repository into a known state; staging then copies files into the
 * index, and committing turns index entries into a tree and moves HEAD. Public operations take the
 * mutex and clear libgit2's last error before working, while the internal steps expect the lock to
 * be held already. Helpers in `detail` wrap libgit2 objects in owning handles and report failures
 * as `RepositoryError` values. HEAD, the index and the working tree are compared in pairs to tell
 * staged changes from edits made on disk.
 */
#include "source_control/ProjectRepository.h"
#include "source_control/GitInternals.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <cstring>
#include <exception>

#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

namespace ostrel::source_control {

namespace fs = std::filesystem;

namespace detail {

// libgit2 keeps the last error per thread until it is cleared or replaced, so an old message could
// be attached to a new step. The public operations therefore call `git_error_clear` first. Without
// a usable message the step name stands alone.
std::string gitErrorText(const std::string& step) {
    const git_error* e = git_error_last();
    if (e && e->klass != GIT_ERROR_NONE && e->message && *e->message) return step + ": " + e->message;
    return step;
}

// Must be called right after the failing libgit2 call: another call in between could replace the
// message it picks up.
RepositoryError gitFailure(const std::string& step) {
    return RepositoryError{RepositoryErrorKind::GitFailure, gitErrorText(step), {}};
}

RepositoryError error(RepositoryErrorKind kind, std::string message) {
    return RepositoryError{kind, std::move(message), {}};
}

// The extra byte holds the terminator that `git_oid_tostr` writes, so the buffer can be returned
// as a C string.
std::string oidToHex(const git_oid* oid) {
    char buf[GIT_OID_MAX_HEXSIZE + 1] = {};
    git_oid_tostr(buf, sizeof buf, oid);
    return buf;
}

// Rewrites the file only when its bytes differ. Anything the bounded reader refuses (a pipe, a
// device, a file past the cap, one that cannot be opened) is written over like a differing file,
// and by replacing it whole: writing into a pipe or a device would hold the caller or lose the text.
bool writeFileIfChanged(const fs::path& path, const std::string& text, bool& changed) {
    // Cleared before anything else, so a failed write leaves it false and the caller does not take
    // the file for rewritten.
    changed = false;
    if (const auto current = platform::readBoundedRegularFile(path); current && *current == text) return true;
    try {
        platform::writeFileAtomic(path, text, false);
    } catch (const std::exception&) {
        return false;
    }
    changed = true;
    return true;
}

// Lends a list of strings to libgit2 as a `git_strarray`. `array` points into `ptrs`, which points
// into `items`, so the object has to outlive each call that uses the array. A copy of the object
// would still point at the strings of the original.
struct StrArray {
    std::vector<std::string> items;
    std::vector<char*> ptrs;
    git_strarray array{};
    explicit StrArray(std::vector<std::string> v) : items(std::move(v)) {
        // Runs after `items` has its final contents: adding a string later could move the
        // characters and leave these pointers dangling.
        for (auto& s : items) ptrs.push_back(s.data());
        array.strings = ptrs.data();
        array.count = ptrs.size();
    }
};

// Callback for libgit2's bulk index operations: 0 takes the path, a positive value skips it and
// goes on, a negative one would abort the walk. The payload must be a pointer to the config file
// name as a `std::string`.
int managedPathFilter(const char* path, const char*, void* payload) {
    const auto* configFileName = static_cast<const std::string*>(payload);
    return ProjectRepository::isManagedPath(path, *configFileName) ? 0 : 1;
}

// The repository hands out one shared index object, which may hold changes from an operation that
// failed before writing. The forced read drops those and reloads the file from disk, so each
// operation starts from what was last written.
RepositoryResult<IndexHandle> openIndex(git_repository* repo) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) return std::unexpected(gitFailure("Opening the index"));
    IndexHandle index(raw);
    if (git_index_read(index.get(), 1) != 0) return std::unexpected(gitFailure("Reading the index"));
    return index;
}

// Has three outcomes: an error, a handle with the object, or an empty handle when HEAD has no
// commit yet. Callers need to test both the result and the handle inside it.
RepositoryResult<ObjectHandle> revparseHead(git_repository* repo, const char* spec) {
    git_object* raw = nullptr;
    const int rc = git_revparse_single(&raw, repo, spec);
    if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) {
        // A missing commit is a normal state here, so its message must not linger and be attached
        // to a later failure.
        git_error_clear();
        return ObjectHandle();
    }
    if (rc != 0) return std::unexpected(gitFailure("Reading HEAD"));
    return ObjectHandle(raw);
}

// The `^{commit}` suffix makes libgit2 peel to a commit or fail, which is what makes the cast
// valid. Ownership moves from the object handle to the commit handle; an empty one stays empty.
RepositoryResult<CommitHandle> headCommit(git_repository* repo) {
    auto obj = revparseHead(repo, "HEAD^{commit}");
    if (!obj) return std::unexpected(obj.error());
    return CommitHandle(reinterpret_cast<git_commit*>(obj->release()));
}

RepositoryResult<TreeHandle> headTree(git_repository* repo) {
    auto obj = revparseHead(repo, "HEAD^{tree}");
    if (!obj) return std::unexpected(obj.error());
    return TreeHandle(reinterpret_cast<git_tree*>(obj->release()));
}

// HEAD's tree (empty without a commit) against the freshly read index.
RepositoryResult<DiffHandle> diffHeadToIndex(git_repository* repo, IndexHandle& index) {
    // A null tree is accepted by the diff below and counts as empty, so before the first commit
    // each index entry shows up as added.
    auto tree = headTree(repo);
    if (!tree) return std::unexpected(tree.error());
    auto opened = openIndex(repo);
    if (!opened) return std::unexpected(opened.error());
    // Handed back to the caller so that a following comparison, as in `status`, uses the same
    // index contents as this diff.
    index = std::move(*opened);
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repo, tree->get(), index.get(), nullptr) != 0)
        return std::unexpected(gitFailure("Comparing HEAD with the index"));
    return DiffHandle(raw);
}

// Untracked and ignored files count as added because `status` asks for both when it compares the
// index with the disk. Statuses without a case of their own fall back to Modified.
ChangeKind kindOf(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_COPIED:
        case GIT_DELTA_IGNORED:
        case GIT_DELTA_UNTRACKED: return ChangeKind::Added;
        case GIT_DELTA_DELETED: return ChangeKind::Deleted;
        case GIT_DELTA_RENAMED: return ChangeKind::Renamed;
        case GIT_DELTA_TYPECHANGE: return ChangeKind::Typechange;
        default: return ChangeKind::Modified;
    }
}

// A deleted file is named by its old side; for the others the new side gives the current name.
const char* deltaPath(const git_diff_delta* delta) {
    return delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
}

// The diff may cover paths that are not managed, for instance from commits made with another tool,
// so the filter is applied again on the way out.
std::vector<FileChange> listChangedFiles(git_diff* diff, const std::string& configFileName) {
    std::vector<FileChange> out;
    const size_t n = git_diff_num_deltas(diff);
    for (size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const char* path = deltaPath(delta);
        if (!path || !ProjectRepository::isManagedPath(path, configFileName)) continue;
        FileChange c{path, kindOf(delta->status), {}};
        if (delta->status == GIT_DELTA_RENAMED && delta->old_file.path) c.oldPath = delta->old_file.path;
        out.push_back(std::move(c));
    }
    return out;
}

RepositoryResult<TreeHandle> commitTree(git_commit* commit) {
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, commit) != 0) return std::unexpected(gitFailure("Reading a tree"));
    return TreeHandle(raw);
}

// The bytes are copied with their explicit size before the handle frees the blob, so content with
// NUL bytes survives whole. `what` serves only for the error message.
RepositoryResult<std::string> blobBytes(git_repository* repo, const git_oid* id, const std::string& what) {
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, id) != 0) return std::unexpected(gitFailure("Reading " + what));
    BlobHandle blob(raw);
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                       static_cast<size_t>(git_blob_rawsize(blob.get())));
}

namespace {

// A side of a diff as text; a side the repository cannot read shows as empty.
std::string blobText(git_repository* repo, const git_diff_file& file) {
    // libgit2 gives an all-zero id to a side that does not exist, such as the old side of an added
    // file.
    if (git_oid_is_zero(&file.id)) return {};
    auto bytes = blobBytes(repo, &file.id);
    return bytes ? std::move(*bytes) : std::string{};
}

}  // namespace

// Makes one entry for each managed delta. The first failing libgit2 call discards the whole list
// instead of returning a partial one. An empty `mask` turns masking off, so a caller that shows
// patches of masked paths has to pass one.
RepositoryResult<std::vector<FilePatch>> buildFilePatches(git_repository* repo, git_diff* diff,
                                                          const std::string& configFileName,
                                                          const ContentMask& mask) {
    std::vector<FilePatch> out;
    const size_t n = git_diff_num_deltas(diff);
    for (size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const char* path = deltaPath(delta);
        if (!path || !ProjectRepository::isManagedPath(path, configFileName)) continue;
        git_patch* raw = nullptr;
        if (git_patch_from_diff(&raw, diff, i) != 0) return std::unexpected(gitFailure("Building a patch"));
        PatchHandle patch(raw);
        FilePatch p;
        p.path = path;
        p.change = kindOf(delta->status);
        if (delta->status == GIT_DELTA_RENAMED && delta->old_file.path) p.oldPath = delta->old_file.path;
        // Read after the patch was built, since libgit2 may settle the binary flag only once it
        // has loaded the content. A null patch is treated as binary too: the entry is listed, but
        // carries no text.
        p.binary = (delta->flags & GIT_DIFF_FLAG_BINARY) != 0 || !patch;
        // A patch made from buffers points into them: they live until it is printed.
        std::optional<std::string> oldText, newText;
        if (!p.binary && mask && ProjectRepository::isMaskedPath(p.path, configFileName)) {
            // Compared again from the masked texts, so no clear credential of
            // either side reaches the printed patch; a side that cannot be
            // masked withholds the whole patch.
            bool changed = false;
            // Masks one side and records whether that altered anything. An empty side is returned
            // as it is: an absent file is not valid JSON, and passing it to the mask could
            // withhold the patch of every added or deleted file.
            const auto maskSide = [&](const git_diff_file& file) -> std::optional<std::string> {
                std::string text = blobText(repo, file);
                if (text.empty()) return text;
                auto shown = mask(text);
                changed = changed || (shown && *shown != text);
                return shown;
            };
            oldText = maskSide(delta->old_file);
            newText = maskSide(delta->new_file);
            // One unmaskable side is enough. If the old text is valid but the new one is broken,
            // printing even the old side's lines would need a patch that also contains the new
            // ones.
            if (!oldText || !newText) {
                p.withheld = "The file is not valid JSON, so the credentials it may hold cannot be masked; it is not "
                             "shown.";
                // Dropping the patch is what keeps its text out of the result: the printing step
                // below is skipped when the handle is empty.
                patch.reset();
            } else if (changed) {
                git_patch* masked = nullptr;
                if (git_patch_from_buffers(&masked, oldText->data(), oldText->size(), delta->old_file.path,
                                           newText->data(), newText->size(), delta->new_file.path, nullptr) != 0)
                    return std::unexpected(gitFailure("Building a patch"));
                // Replaces the patch built from the clear blobs. When masking altered neither
                // side, the first patch already equals the masked one and is kept. If the two
                // sides differ only in a masked value, both texts may become equal and the printed
                // patch then shows no changed lines.
                patch.reset(masked);
            }
        }
        if (patch && !p.binary) {
            // libgit2 allocates this buffer and no handle owns it, so both the failure path and
            // the normal path have to dispose of it.
            git_buf buf = GIT_BUF_INIT;
            if (git_patch_to_buf(&buf, patch.get()) != 0) {
                git_buf_dispose(&buf);
                return std::unexpected(gitFailure("Printing a patch"));
            }
            p.patch.assign(buf.ptr ? buf.ptr : "", buf.size);
            git_buf_dispose(&buf);
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace detail

using namespace detail;

// Modified shares the default branch with values outside the enum, so the function returns a name
// for whatever it is given.
std::string changeKindName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Added: return "added";
        case ChangeKind::Deleted: return "deleted";
        case ChangeKind::Renamed: return "renamed";
        case ChangeKind::Typechange: return "typechange";
        default: return "modified";
    }
}

std::string escapeIgnorePattern(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\\' || c == ' ' || c == '!' || c == '#' || c == '*' || c == '?' || c == '[' || c == ']')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string ignoreFileContent(std::string_view configFileName) {
    std::string s;
    s += "# Managed by Ostrel Kestor (ADR-156). Only the paths re-included below are\n";
    s += "# version-controlled; everything else here (secrets, users, keys,\n";
    s += "# databases, logs) is ignored. Kestor rewrites this file if it is\n";
    s += "# changed, and enforces the same list itself whatever this file says.\n";
    s += "/*\n";
    s += "!/.gitignore\n";
    s += "!/" + escapeIgnorePattern(configFileName) + "\n";
    s += "!/projects/\n";
    s += "*.tmp\n";
    s += "*.tmp-*\n";
    return s;
}

// Removes the characters that delimit a name and an email in a commit header, then trims spaces at
// both ends. ` Ann <a@b> ` becomes `Ann a@b`. Text made up solely of removed characters and spaces
// comes back empty, which `createCommit` checks for.
std::string cleanSignatureText(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '<' && c != '>' && c != '\0' && c != '\r' && c != '\n') s.push_back(c);
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// The project file is masked whatever its extension; below `projects/` the `.json` ending decides.
// `projects/a/notes.md` is managed but not masked.
bool ProjectRepository::isMaskedPath(std::string_view path, std::string_view configFileName) {
    if (!isManagedPath(path, configFileName) || path == ".gitignore") return false;
    return path == configFileName || path.ends_with(".json");
}

// The one rule for what may be versioned; staging, committing and listing all rely on it. It looks
// at the text alone and not at the disk, so it also works for files that are gone. Paths are
// relative to the root with forward slashes. `projects/a/b.json` passes, while `projects`,
// `projects/`, `/projects/a` and `projects/../users.json` do not.
bool ProjectRepository::isManagedPath(std::string_view path, std::string_view configFileName) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    if (path == ".gitignore") return true;
    if (!configFileName.empty() && path == configFileName) return true;
    constexpr std::string_view prefix = "projects/";
    if (!path.starts_with(prefix) || path.size() <= prefix.size() || path.ends_with(".tmp")) return false;
    // Temporary files of atomic writes: "<name>.tmp-<random>".
    if (const auto slash = path.rfind('/'); path.find(".tmp-", slash) != std::string_view::npos) return false;
    // Walks the components between slashes. An empty one comes from a doubled or trailing slash,
    // as in `projects/a/`; `.` and `..` would let one file have several spellings or lead out of
    // `projects/`.
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// Private, so instances come from `open`. It sets up the library but no repository: `repository_`
// stays null until `open` fills it.
ProjectRepository::ProjectRepository(fs::path root, std::string configFileName)
    : root_(std::move(root)), configFileName_(std::move(configFileName)) {
    // Has to precede the option calls below. libgit2 counts these calls, and the destructor gives
    // back this one. The options themselves apply to the whole process, not just to this object.
    git_libgit2_init();
    // Settings outside the repository (identity, line endings) must never apply.
    for (int level : {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG,
                      GIT_CONFIG_LEVEL_GLOBAL})
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
}

// The repository is freed before the library is released. The pointer is null when `open` gave up
// before opening or creating one.
ProjectRepository::~ProjectRepository() {
    if (repository_) git_repository_free(repository_);
    git_libgit2_shutdown();
}

// Checks its arguments, opens or creates the repository, fixes its settings, then makes sure the
// ignore file is in place. Only a newly created repository gets an import commit. Each early
// return destroys the half-built object, which releases what it had acquired.
RepositoryOpenResult ProjectRepository::open(const fs::path& root, std::string configFileName,
                                             const CommitAuthor& author) {
    // The name is appended to the root and compared with whole index paths, so a separator in it
    // would point to a file in a subfolder.
    if (configFileName.empty() || configFileName.find('/') != std::string::npos ||
        configFileName.find('\\') != std::string::npos)
        return std::unexpected("The config file name must be a plain file name: '" +
                               platform::sanitizedForLog(configFileName) + "'");
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return std::unexpected("The gateway root '" + platform::sanitizedForLog(root.string()) + "' is not a directory");

    const fs::path absRoot = fs::absolute(root, ec);
    // `std::make_unique` cannot reach the private constructor, hence the plain `new`.
    std::unique_ptr<ProjectRepository> repo(new ProjectRepository(absRoot.lexically_normal(), std::move(configFileName)));
    const std::string rootText = repo->root_.string();

    git_error_clear();
    // Without the no-search flag libgit2 would climb to parent folders and could open a repository
    // that merely contains this root.
    int rc = git_repository_open_ext(&repo->repository_, rootText.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
        // Fixes the first branch name, so it does not depend on a default of the library or the
        // machine.
        opts.initial_head = "main";
        if (git_repository_init_ext(&repo->repository_, rootText.c_str(), &opts) != 0)
            return std::unexpected(gitErrorText("Creating the repository at '" + rootText + "'"));
        // Steers two later steps: `ensureIgnoreFile` leaves staging to the import, and the import
        // itself runs.
        repo->created_ = true;
    } else if (rc != 0) {
        return std::unexpected(gitErrorText("Opening the repository at '" + rootText + "'"));
    }
    if (git_repository_is_bare(repo->repository_))
        return std::unexpected("The repository at '" + rootText + "' is bare; Kestor needs a working tree");
    // The history may hold credentials committed in clear before they moved
    // to the secret store: the git directory is the owner's alone.
    fs::permissions(git_repository_path(repo->repository_), fs::perms::owner_all, fs::perm_options::replace, ec);

    {
        git_config* raw = nullptr;
        if (git_repository_config(&raw, repo->repository_) != 0)
            return std::unexpected(gitErrorText("Opening the repository config"));
        ConfigHandle config(raw);
        // Written to the repository's own config on each open, so a change made there in the
        // meantime is undone. With conversion off, blobs hold the same bytes as the files on disk.
        if (git_config_set_bool(config.get(), "core.autocrlf", 0) != 0 ||
            git_config_set_bool(config.get(), "core.safecrlf", 0) != 0)
            return std::unexpected(gitErrorText("Writing the repository config"));
    }

    // No line-ending conversion in either direction, for every path.
    const fs::path attributes = fs::path(git_repository_path(repo->repository_)) / "info" / "attributes";
    fs::create_directories(attributes.parent_path(), ec);
    bool changed = false;
    if (!writeFileIfChanged(attributes, "* -text\n", changed))
        return std::unexpected("Could not write '" + platform::sanitizedForLog(attributes.string()) + "'");

    // Nobody else can hold this object yet, but the internal steps below are written for a caller
    // that owns the mutex.
    std::lock_guard lock(repo->mutex_);
    if (auto r = repo->ensureIgnoreFile(); !r) return std::unexpected(r.error().message);
    if (repo->created_) {
        if (auto r = repo->stageManagedFiles(true); !r) return std::unexpected(r.error().message);
        auto c = repo->commitStaged(
            "Initial import of the gateway configuration\n\n"
            "Recorded by Ostrel Kestor when source control was first enabled on this gateway.\n",
            author);
        if (!c && c.error().kind != RepositoryErrorKind::NothingToCommit) return std::unexpected(c.error().message);
    }
    return repo;
}

// Restores the expected ignore file and, when it had to be rewritten, stages it so that the next
// commit records the correction. An untouched file costs no index access.
RepositoryResult<void> ProjectRepository::ensureIgnoreFile() {
    const fs::path path = root_ / ".gitignore";
    bool changed = false;
    if (!writeFileIfChanged(path, ignoreFileContent(configFileName_), changed))
        return std::unexpected(error(RepositoryErrorKind::GitFailure,
                                     "Could not write '" + platform::sanitizedForLog(path.string()) + "'"));
    // In a repository just created, `stageManagedFiles` picks the file up as part of the import.
    if (!changed || created_) return {};
    auto index = openIndex(repository_);
    if (!index) return std::unexpected(index.error());
    if (git_index_add_bypath(index->get(), ".gitignore") != 0 || git_index_write(index->get()) != 0)
        return std::unexpected(gitFailure("Staging the ignore file"));
    return {};
}

// The ignore file is restored first, so the version staged right after is the expected one. With
// `includeProjectTree` false the tree below `projects/` is not walked, which leaves its index
// entries as they were.
RepositoryResult<void> ProjectRepository::stageAll(bool includeProjectTree) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    if (auto r = ensureIgnoreFile(); !r) return r;
    return stageManagedFiles(includeProjectTree);
}

RepositoryResult<void> ProjectRepository::stagePaths(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    auto index = openIndex(repository_);
    if (!index) return std::unexpected(index.error());
    for (const auto& path : paths) {
        // `.gitignore` is managed, yet refused here: its content belongs to `ensureIgnoreFile`,
        // not to callers.
        if (path == ".gitignore" || !isManagedPath(path, configFileName_))
            return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "Not a version-controlled path"));
        std::error_code ec;
        const auto state = fs::symlink_status(root_ / path, ec);
        // A regular file is added with its present bytes, regardless of ignore rules. For a path
        // that is gone the entry is removed instead; removing one that was not in the index is not
        // an error.
        if (!ec && state.type() == fs::file_type::regular) {
            if (git_index_add_bypath(index->get(), path.c_str()) != 0)
                return std::unexpected(gitFailure("Staging '" + path + "'"));
        } else if (git_index_remove_bypath(index->get(), path.c_str()) != 0) {
            return std::unexpected(gitFailure("Removing '" + path + "' from the index"));
        }
    }
    // The index file changes only here. If any path fails before this point the whole call has no
    // effect on it, and the next `openIndex` discards the entries changed in memory.
    if (git_index_write(index->get()) != 0) return std::unexpected(gitFailure("Writing the index"));
    return {};
}

// Brings the index in line with the disk in three steps: the two root files, the project tree if
// asked for, then removal of entries that are not managed. They share one index object and one
// write at the end.
RepositoryResult<void> ProjectRepository::stageManagedFiles(bool includeProjectTree) {
    auto index = openIndex(repository_);
    if (!index) return std::unexpected(index.error());
    // The two files at the root are staged by name: a pathspec naming them beside the tree made
    // libgit2 walk the whole data folder (logs, uploads, databases) at every save.
    for (const std::string& path : {configFileName_, std::string(".gitignore")}) {
        if (path.empty()) continue;
        std::error_code ec;
        // Looks at the link itself and does not follow it, so a symbolic link is staged as a link
        // even when its target is missing.
        const auto type = fs::symlink_status(root_ / path, ec).type();
        // A file that cannot be looked at is not taken for one removed.
        if (ec && type != fs::file_type::not_found)
            return std::unexpected(error(RepositoryErrorKind::GitFailure, "Staging '" + path + "': " + ec.message()));
        if (!ec && (type == fs::file_type::regular || type == fs::file_type::symlink)) {
            if (git_index_add_bypath(index->get(), path.c_str()) != 0)
                return std::unexpected(gitFailure("Staging the gateway's files"));
        } else if (git_index_remove_bypath(index->get(), path.c_str()) != 0) {
            return std::unexpected(gitFailure("Staging removed files"));
        }
    }
    if (includeProjectTree) {
        // One pathspec: the walk stays inside projects/.
        StrArray pathspec(std::vector<std::string>{"projects"});
        void* payload = &configFileName_;
        // Force makes libgit2 pass over ignore rules, including those of an ignore file deeper in
        // the tree, so that the filter alone decides what is added.
        if (git_index_add_all(index->get(), &pathspec.array, GIT_INDEX_ADD_FORCE, managedPathFilter, payload) != 0)
            return std::unexpected(gitFailure("Staging the gateway's files"));
        // Refreshes entries already in the index and drops those whose file has disappeared from
        // the disk.
        if (git_index_update_all(index->get(), &pathspec.array, managedPathFilter, payload) != 0)
            return std::unexpected(gitFailure("Staging removed files"));
    }

    // Entries outside the rule can get in when another git tool stages them. They are collected
    // first, because removing one shifts the positions of those after it and an index-based loop
    // would skip entries.
    std::vector<std::string> strays;
    const size_t n = git_index_entrycount(index->get());
    for (size_t i = 0; i < n; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index->get(), i);
        if (entry && !isManagedPath(entry->path, configFileName_)) strays.emplace_back(entry->path);
    }
    for (const auto& path : strays)
        if (git_index_remove_bypath(index->get(), path.c_str()) != 0)
            return std::unexpected(gitFailure("Removing '" + path + "' from the index"));
    if (git_index_write(index->get()) != 0) return std::unexpected(gitFailure("Writing the index"));
    return {};
}

// Reports two separate comparisons: `uncommitted` is HEAD against the index, `outOfBand` is the
// index against the disk. A file that was staged and then edited again appears in both.
RepositoryResult<RepositoryStatus> ProjectRepository::status() {
    std::lock_guard lock(mutex_);
    git_error_clear();
    RepositoryStatus st;
    // With a detached HEAD there is no branch, so `branch` stays empty.
    if (git_repository_head_detached(repository_) != 1) {
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repository_, "HEAD") == 0) {
            ReferenceHandle head(raw);
            if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
                // The reference is read without resolving it, so the branch is known even before
                // its first commit. `refs/heads/main` gives `main`; a target outside `refs/heads/`
                // is reported in full.
                const std::string target = git_reference_symbolic_target(head.get());
                constexpr std::string_view prefix = "refs/heads/";
                st.branch = (target.size() > prefix.size() && target.starts_with(prefix))
                                ? target.substr(prefix.size())
                                : target;
            }
        }
        // A failed lookup just leaves the branch empty, so its message must not reach the steps
        // below.
        git_error_clear();
    }
    auto commit = headCommit(repository_);
    if (!commit) return std::unexpected(commit.error());
    if (*commit) st.head = oidToHex(git_commit_id(commit->get()));
    IndexHandle index;
    auto staged = diffHeadToIndex(repository_, index);
    if (!staged) return std::unexpected(staged.error());
    st.uncommitted = listChangedFiles(staged->get(), configFileName_);

    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    // Ignored files are requested as well, because an ignore rule must not hide a managed file;
    // `listChangedFiles` sorts out the rest. Recursing reports single files instead of their
    // folder, and with pattern matching off a config file name containing `*` is taken literally.
    opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_INCLUDE_IGNORED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                 GIT_DIFF_RECURSE_IGNORED_DIRS | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    StrArray pathspec({configFileName_, ".gitignore", "projects"});
    // Copies the pointers, not the strings: `pathspec` has to stay alive until the diff has been
    // made.
    opts.pathspec = pathspec.array;
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repository_, index.get(), &opts) != 0)
        return std::unexpected(gitFailure("Comparing the index with the working tree"));
    DiffHandle workdir(raw);
    st.outOfBand = listChangedFiles(workdir.get(), configFileName_);
    return st;
}

// Shows what the next `commit` would record. Edits on disk that were not staged are absent.
RepositoryResult<std::vector<FilePatch>> ProjectRepository::diffUncommitted(const ContentMask& mask) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    IndexHandle index;
    auto diff = diffHeadToIndex(repository_, index);
    if (!diff) return std::unexpected(diff.error());
    return buildFilePatches(repository_, diff->get(), configFileName_, mask);
}

// Commits the whole index. The locking sits here and not in `commitStaged`, because `open` calls
// that one with the mutex already held, and a `std::mutex` cannot be locked twice by the same
// thread.
RepositoryResult<std::string> ProjectRepository::commit(const std::string& message, const CommitAuthor& author) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    return commitStaged(message, author);
}

RepositoryResult<std::string> ProjectRepository::commitStaged(const std::string& message, const CommitAuthor& author) {
    auto index = openIndex(repository_);
    if (!index) return std::unexpected(index.error());
    git_oid tree{};
    // Stores the index as a tree object and yields its id. Ids derive from content, so an equal id
    // means equal content and the comparison with HEAD below needs no diff.
    if (git_index_write_tree(&tree, index->get()) != 0) return std::unexpected(gitFailure("Writing the tree"));
    auto head = headCommit(repository_);
    if (!head) return std::unexpected(head.error());
    // Before the first commit there is no tree to compare with, so an empty index is what counts
    // as nothing to commit.
    if ((*head && git_oid_equal(git_commit_tree_id(head->get()), &tree)) ||
        (!*head && git_index_entrycount(index->get()) == 0))
        return std::unexpected(error(RepositoryErrorKind::NothingToCommit, "Nothing to commit"));
    return createCommit(&tree, head->get(), message, author);
}

// Commits some paths and leaves other staged changes staged. The tree is built in a scratch index
// that starts from HEAD and takes over the named paths alone. With `a` and `b` staged and `paths`
// holding `a`, the commit is HEAD plus `a`, and `b` remains uncommitted.
RepositoryResult<std::string> ProjectRepository::commitPaths(const std::vector<std::string>& paths,
                                                             const std::string& message, const CommitAuthor& author,
                                                             const std::map<std::string, std::string>& content) {
    std::lock_guard lock(mutex_);
    git_error_clear();
    if (paths.empty()) return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "No path to commit"));
    for (const auto& path : paths)
        if (!isManagedPath(path, configFileName_) || path == ".gitignore")
            return std::unexpected(
                error(RepositoryErrorKind::InvalidArgument, "'" + path + "' is not a tracked path"));
    auto index = openIndex(repository_);
    if (!index) return std::unexpected(index.error());
    auto head = headCommit(repository_);
    if (!head) return std::unexpected(head.error());

    // Lives in memory and has no file, so nothing done to it touches the repository's own index.
    git_index* rawScratch = nullptr;
    if (git_index_new(&rawScratch) != 0) return std::unexpected(gitFailure("Building a scratch index"));
    IndexHandle scratch(rawScratch);
    if (*head) {
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, head->get()) != 0) return std::unexpected(gitFailure("Reading a tree"));
        TreeHandle headTreeHandle(rawTree);
        if (git_index_read_tree(scratch.get(), headTreeHandle.get()) != 0)
            return std::unexpected(gitFailure("Reading HEAD's tree"));
    }
    for (const auto& path : paths) {
        // Picks the source for each path: given content wins, then the staged entry. If neither
        // exists but HEAD has the file, it was removed and is removed here as well. A path found
        // in none of the three is passed over. Keys of `content` that are not in `paths` have no
        // effect.
        if (const auto given = content.find(path); given != content.end()) {
            git_index_entry entry{};
            // The staged entry supplies the remaining fields; mode, path, size and blob id are
            // then replaced to fit the given bytes. The real index keeps its staged version, so if
            // that differs from the given content, the file still shows as uncommitted after the
            // commit.
            if (const git_index_entry* staged = git_index_get_bypath(index->get(), path.c_str(), 0)) entry = *staged;
            entry.mode = GIT_FILEMODE_BLOB;
            entry.path = path.c_str();
            entry.file_size = static_cast<std::uint32_t>(given->second.size());
            if (git_blob_create_from_buffer(&entry.id, repository_, given->second.data(), given->second.size()) != 0 ||
                git_index_add(scratch.get(), &entry) != 0)
                return std::unexpected(gitFailure("Staging '" + path + "'"));
        } else if (const git_index_entry* entry = git_index_get_bypath(index->get(), path.c_str(), 0)) {
            if (git_index_add(scratch.get(), entry) != 0)
                return std::unexpected(gitFailure("Staging '" + path + "'"));
        } else if (git_index_get_bypath(scratch.get(), path.c_str(), 0)) {
            if (git_index_remove_bypath(scratch.get(), path.c_str()) != 0)
                return std::unexpected(gitFailure("Unstaging '" + path + "'"));
        }
    }
    git_oid tree{};
    // The scratch index belongs to no repository, so the one that receives the tree objects must
    // be named.
    if (git_index_write_tree_to(&tree, scratch.get(), repository_) != 0)
        return std::unexpected(gitFailure("Writing the tree"));
    if (*head && git_oid_equal(git_commit_tree_id(head->get()), &tree))
        return std::unexpected(error(RepositoryErrorKind::NothingToCommit, "Nothing to commit"));
    return createCommit(&tree, head->get(), message, author);
}

// Last step of both commit paths. `treeId` must point to a `git_oid`; the header does not declare
// that type, hence the `void` pointer. A null `parent` makes a root commit. Returns the new
// commit's id in hex.
RepositoryResult<std::string> ProjectRepository::createCommit(const void* treeId, git_commit* parent,
                                                              const std::string& message,
                                                              const CommitAuthor& author) {
    git_tree* rawTree = nullptr;
    if (git_tree_lookup(&rawTree, repository_, static_cast<const git_oid*>(treeId)) != 0)
        return std::unexpected(gitFailure("Reading the tree"));
    TreeHandle tree(rawTree);
    const std::string name = cleanSignatureText(author.name);
    std::string email = cleanSignatureText(author.email);
    // An empty email falls back to the name, as a signature cannot be built with an empty part.
    // The name itself has no substitute and is refused below.
    if (email.empty()) email = name;
    if (name.empty())
        return std::unexpected(error(RepositoryErrorKind::InvalidArgument, "A commit needs an author name"));
    git_signature* rawSig = nullptr;
    if (git_signature_now(&rawSig, name.c_str(), email.c_str()) != 0)
        return std::unexpected(gitFailure("Building the signature"));
    SignatureHandle sig(rawSig);
    std::string text = message;
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    git_oid id{};
    // Passing "HEAD" also moves the current branch to the new commit, creating the branch if it
    // has none yet. libgit2 refuses when the first parent is no longer the branch tip, so a commit
    // made meanwhile by another process is not lost.
    const int rc = parent ? git_commit_create_v(&id, repository_, "HEAD", sig.get(), sig.get(), nullptr,
                                                text.c_str(), tree.get(), 1, parent)
                          : git_commit_create_v(&id, repository_, "HEAD", sig.get(), sig.get(), nullptr,
                                                text.c_str(), tree.get(), 0);
    if (rc != 0) return std::unexpected(gitFailure("Creating the commit"));
    return oidToHex(&id);
}

}  // namespace ostrel::source_control
