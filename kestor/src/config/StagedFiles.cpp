/*
 * Replaces a target under a root folder by a new set of files so that a crash leaves either the
 * old or the new state recoverable. A save is written to its own transaction folder in the staging
 * area, flushed, and committed by renaming a marker file; then the old target is moved aside and
 * the new tree takes its place. Recovery discards transactions without the marker and finishes the
 * marked ones with the same move. The order of marker, renames and flushes is what makes this
 * work. The bounded tree reader and path helpers support the same files.
 */
#include "config/StagedFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <spdlog/spdlog.h>

#include "config/PathRules.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

namespace ostrel::config {

namespace fs = std::filesystem;

namespace {

constexpr int kRenameAttempts = 10;

std::string q(const fs::path& p) { return singleQuoted(toGenericUtf8Path(p)); }

void pause(const SleepFn& sleep, std::chrono::milliseconds ms) {
    if (sleep) sleep(ms);
    else std::this_thread::sleep_for(ms);
}

// Some file systems refuse to flush a folder; the save goes on without it, as it did before
// folders were flushed at all.
void flushFolder(const SyncFolderFn& syncFolder, const fs::path& dir) {
    if (const auto ec = syncFolder ? syncFolder(dir) : platform::syncDirectory(dir))
        spdlog::warn("Staged save: a folder could not be flushed to disk: {}", ec.message());
}

// The folders whose entries a transaction's files were written into: `tree` and every folder
// between it and a file.
std::set<fs::path> treeFolders(const fs::path& tree, const std::vector<TreeFile>& files) {
    // For "a/b/c.json" this gives tree, tree/a and tree/a/b. A set is used because files in the
    // same folder would otherwise have it flushed repeatedly.
    std::set<fs::path> folders{tree};
    for (const auto& file : files) {
        fs::path folder = tree;
        for (const auto& part : fs::path(file.path).lexically_normal().parent_path()) {
            if (part.empty() || part == ".") continue;
            folder /= part;
            folders.insert(folder);
        }
    }
    return folders;
}

// Whether an entry is there, without following links. A status that cannot
// be read is an error, never taken for absence.
std::expected<bool, std::error_code> entryExists(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    // A missing entry may be reported through the error code too, so that one code is let through
    // and ends as false.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
    return fs::exists(st);
}

std::string statusFailure(const fs::path& p, const std::error_code& ec) {
    return "cannot read the status of " + q(p) + ": " + ec.message();
}

void discard(const fs::path& tx) {
    std::error_code ec;
    fs::remove_all(tx, ec);
}

// Reads the number before the first dash: "17-5" gives 17. A name that does not start with a plain
// number in range gets the smallest value and so counts as the oldest.
std::int64_t transactionTime(const std::string& name) {
    std::int64_t t = std::numeric_limits<std::int64_t>::min();
    const auto dash = name.find('-');
    const std::string_view digits = std::string_view(name).substr(0, dash);
    std::int64_t parsed = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) t = parsed;
    return t;
}

// One commit at a time per target folder: two overlapping moves into place
// would each find the other's half-swapped state.
std::shared_ptr<std::mutex> commitLockFor(const fs::path& target) {
    // The table holds weak pointers so that it does not grow with every target ever saved; expired
    // entries go at the next call. The caller's shared pointer keeps the mutex alive while it is
    // in use.
    static std::mutex tableMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> table;
    std::error_code ec;
    // The resolved path is the key, so two spellings of one folder share a lock. If it cannot be
    // resolved, the normalized spelling has to do.
    fs::path key = fs::weakly_canonical(target, ec);
    if (ec) key = target.lexically_normal();
    std::lock_guard lock(tableMutex);
    std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = table[key.string()];
    auto held = slot.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        slot = held;
    }
    return held;
}

}  // namespace

std::string toGenericUtf8Path(const fs::path& path) {
    std::string s = path.string();
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Any rename error is retried, whatever its cause, and the last one is returned. A failed folder
// flush is only logged, because the rename itself has already happened.
std::error_code renameWithRetry(const fs::path& from, const fs::path& to, const SleepFn& sleep,
                                const SyncFolderFn& syncFolder) {
    std::error_code ec;
    for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
        fs::rename(from, to, ec);
        if (!ec) {
            // Until both folders are on disk a power loss may bring back the old names.
            const fs::path into = to.parent_path();
            const fs::path outOf = from.parent_path();
            flushFolder(syncFolder, into);
            if (outOf != into) flushFolder(syncFolder, outOf);
            return ec;
        }
        // The wait grows from 20 ms to 200 ms, so a rename that keeps failing returns after about
        // 1.1 seconds.
        pause(sleep, std::chrono::milliseconds(20 * attempt));
    }
    return ec;
}

// The name is the time in units of 100 nanoseconds, a dash and a random number. Recovery reads the
// time back to find the newest save, so the form must stay in step with transactionTime.
std::string newTransactionName() {
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    static thread_local std::random_device device;
    const std::uint32_t random = device();
    return std::to_string(ticks) + "-" + std::to_string(random);
}

std::expected<std::string, std::string> readFileBytes(const fs::path& path) {
    // Only a regular file within the cap: a pipe swapped in after the caller looked must not hold it.
    auto bytes = platform::readBoundedRegularFile(path);
    if (!bytes) return std::unexpected("cannot open " + singleQuoted(platform::sanitizedForLog(toGenericUtf8Path(path))));
    return bytes;
}

std::expected<void, std::string> writeFileBytes(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected("cannot open " + q(path) + " for writing");
    bool ok = true;
    // A write may take only part of the bytes; the view shrinks by what was taken and the loop
    // goes on. An interrupted call is repeated.
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Staged files are synced so a committed transaction never holds a file
    // that a power loss emptied.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Closing can report a write error that was delayed, so its result counts too. It runs even
    // after an earlier failure, to release the descriptor.
    if (::close(fd) != 0) ok = false;
    if (!ok) return std::unexpected("write failed on " + q(path));
    return {};
}

// Returns the whole tree or an error, never a partial map. Keys are paths relative to the folder
// with forward slashes; empty folders leave no trace in the result.
std::expected<std::map<std::string, std::string>, std::string> readFileTree(const fs::path& root,
                                                                            std::string_view folder) {
    auto resolved = resolveInsideRoot(root, folder);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& dir = *resolved;
    std::error_code ec;
    const auto st = fs::status(dir, ec);
    if (ec || !fs::exists(st)) return std::unexpected("no directory " + singleQuoted(folder));
    if (!fs::is_directory(st)) return std::unexpected(singleQuoted(folder) + " is not a directory");

    std::map<std::string, std::string> files;
    const auto listFailure = [&](const std::error_code& e) {
        return std::unexpected("cannot list " + singleQuoted(folder) + ": " + e.message());
    };
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) return listFailure(ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return listFailure(ec);
        const fs::path& p = it->path();
        const std::string rel = toGenericUtf8Path(p.lexically_relative(dir));
        std::error_code sec;
        const auto est = fs::symlink_status(p, sec);
        // The names are whatever was put in the folder; they reach log lines.
        const std::string named = singleQuoted(platform::sanitizedForLog(rel));
        if (sec) return std::unexpected("cannot stat " + named + ": " + sec.message());
        // Links are refused rather than followed, since a link could bring in content from outside
        // the folder.
        if (fs::is_symlink(est)) return std::unexpected(named + " is a symbolic link");
        if (fs::is_directory(est)) continue;
        if (!fs::is_regular_file(est)) return std::unexpected(named + " is not a regular file");
        auto bytes = readFileBytes(p);
        if (!bytes) return std::unexpected(bytes.error());
        files.emplace(rel, std::move(*bytes));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this one a tree listed in part would pass as complete.
    if (ec) return listFailure(ec);
    return files;
}

// Only looks and changes nothing. A staging area or marker that cannot be examined counts as no
// committed save, unlike in recovery, which reports it.
bool hasCommittedStagedSave(const fs::path& dir) {
    const fs::path staging = dir / kStagingFolder;
    std::error_code ec;
    const auto st = fs::symlink_status(staging, ec);
    if (ec || !fs::is_directory(st)) return false;
    fs::directory_iterator it(staging, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); ++it) {
        std::error_code mec;
        if (fs::exists(fs::symlink_status(it->path() / "COMMITTED", mec)) && !mec) return true;
    }
    return false;
}

// Can be run again after a crash at any of its steps, because what is on disk tells how far it
// got. Expects the transaction to be committed already.
std::expected<void, std::string> moveIntoPlace(const fs::path& root, const fs::path& tx, std::string_view target,
                                               const SleepFn& sleep, const SyncFolderFn& syncFolder) {
    auto resolved = resolveInsideRoot(root, target);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& t = *resolved;
    const fs::path tree = tx / "tree";
    const fs::path old = tx / "old";
    const std::string quotedTarget = singleQuoted(target);

    auto treeThere = entryExists(tree);
    if (!treeThere) return std::unexpected(statusFailure(tree, treeThere.error()));
    // If the tree is gone, it was already moved into place and only the clean-up remains. If the
    // tree is there but the target is not, either the target never existed or it was already moved
    // to "old", and just the second rename is left.
    if (*treeThere) {
        auto targetThere = entryExists(t);
        if (!targetThere) return std::unexpected(statusFailure(t, targetThere.error()));
        if (*targetThere) {
            auto oldThere = entryExists(old);
            if (!oldThere) return std::unexpected(statusFailure(old, oldThere.error()));
            // Moving aside happens once per transaction, so a target next to an "old" copy came
            // from somewhere else. Going on could lose one of the two.
            if (*oldThere)
                return std::unexpected("both the target and a moved-aside copy exist for " + quotedTarget +
                                       "; refusing to guess which is current");
            if (auto ec = renameWithRetry(t, old, sleep, syncFolder))
                return std::unexpected("cannot move " + quotedTarget + " aside: " + ec.message());
        }
        // An error here needs no report of its own: without the parent folder the rename below
        // fails and says so.
        std::error_code ignored;
        fs::create_directories(t.parent_path(), ignored);
        // On failure the marker, the tree and the moved-aside copy all stay, so a later recovery
        // can try this step again.
        if (auto ec = renameWithRetry(tree, t, sleep, syncFolder))
            return std::unexpected("cannot move the new " + quotedTarget + " into place: " + ec.message());
    }
    // The marker goes first: a clean-up cut short by a crash must not leave a
    // committed transaction whose target file is already gone.
    std::error_code ec;
    fs::remove(tx / "COMMITTED", ec);
    // This also deletes "old", the last copy of the previous content, which is why it comes after
    // the new tree is in place.
    if (!ec) fs::remove_all(tx, ec);
    if (ec) return std::unexpected("new " + quotedTarget + " is in place, but cleanup failed: " + ec.message());
    return {};
}

std::expected<void, std::string> commitStagedFiles(const fs::path& root, std::string_view target,
                                                   const std::vector<TreeFile>& files, const SyncFolderFn& syncFolder) {
    auto resolved = resolveInsideRoot(root, target);
    if (!resolved) return std::unexpected(resolved.error());
    // Compares the first path component: for "a/b" it is "a", and a target without a slash is
    // compared whole. A target in the staging area would mix with the transactions themselves.
    if (target.substr(0, target.find('/')) == kStagingFolder)
        return std::unexpected("target " + singleQuoted(target) + " is inside the staging area");
    // The pointer is declared before the guard so that the mutex is unlocked before its owner lets
    // go of it. The lock works within this process only.
    const auto targetLock = commitLockFor(*resolved);
    std::lock_guard committing(*targetLock);

    const fs::path staging = root / kStagingFolder;
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected("cannot create staging directory: " + ec.message());
    fs::path tx;
    // A fresh folder per transaction: never share one with another save.
    for (int tries = 0;; ++tries) {
        tx = staging / newTransactionName();
        // False without an error means the name is already in use, and another one is tried; a
        // real error ends the loop at once.
        if (fs::create_directory(tx, ec)) break;
        if (ec || tries > 100) return std::unexpected("cannot create staging directory: " + ec.message());
    }
    const fs::path tree = tx / "tree";
    fs::create_directories(tree, ec);
    if (ec) return std::unexpected("cannot create staging directory: " + ec.message());

    // Meant only for failures before the commit. Until then the target is untouched and the folder
    // can be thrown away whole.
    const auto fail = [&](std::string message) -> std::expected<void, std::string> {
        discard(tx);
        return std::unexpected(std::move(message));
    };
    for (const auto& file : files) {
        auto dest = resolveInsideRoot(tree, file.path);
        if (!dest) return fail(dest.error());
        fs::create_directories(dest->parent_path(), ec);
        if (ec) return fail("cannot create directory for " + singleQuoted(file.path) + ": " + ec.message());
        // The tree started empty, so an existing entry can only come from this same list. This
        // also catches two spellings of one path, and a file named like a folder made for an
        // earlier one.
        if (auto there = entryExists(*dest); there && *there)
            return fail("file " + singleQuoted(file.path) + " is listed twice");
        if (auto written = writeFileBytes(*dest, file.content); !written) return fail(written.error());
    }
    // Recovery has nothing but this file to learn where the tree belongs.
    if (auto written = writeFileBytes(tx / "target", target); !written) return fail(written.error());
    if (auto written = writeFileBytes(tx / "COMMITTED.tmp", "1\n"); !written) return fail(written.error());
    // Every name of the transaction is on disk before the commit: a committed one that a power
    // loss left without some of its files would replace the target by less than was saved.
    std::vector<fs::path> folders;
    for (const auto& folder : treeFolders(tree, files)) folders.push_back(folder);
    folders.insert(folders.end(), {tx, staging, root});
    for (const auto& folder : folders) flushFolder(syncFolder, folder);
    // This rename is the commit point. A crash before it leaves a transaction that recovery
    // discards; after it, recovery carries the save through.
    if (auto rc = renameWithRetry(tx / "COMMITTED.tmp", tx / "COMMITTED", {}, syncFolder))
        return fail("cannot commit: " + rc.message());
    // An error from here on does not undo the save: the transaction is no longer discarded, and
    // what is left of it stays for recovery.
    return moveIntoPlace(root, tx, target, {}, syncFolder);
}

// Takes no commit lock, and a save still being written has no marker yet and would be discarded.
// It must therefore not run while a commit is under way.
StagedRecoveryReport recoverStagedSaves(const fs::path& root, const SleepFn& sleep) {
    StagedRecoveryReport report;
    const fs::path staging = root / kStagingFolder;
    std::error_code ec;
    const auto st = fs::symlink_status(staging, ec);
    if (ec || !fs::is_directory(st)) return report;

    // The folders are collected before any is touched, because the steps below delete entries from
    // the directory being listed.
    std::vector<fs::path> folders;
    fs::directory_iterator it(staging, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (fs::is_directory(fs::symlink_status(it->path(), sec)) && !sec) folders.push_back(it->path());
    }
    // Nothing is applied from a partial listing: the newest save of a target might be among the
    // entries that were not seen.
    if (ec) {
        report.failures.push_back("cannot list the staging area: " + ec.message());
        return report;
    }

    struct Committed {
        fs::path folder;
        std::string name;
        std::string target;
    };
    std::vector<Committed> committed;
    for (const auto& folder : folders) {
        const std::string name = toGenericUtf8Path(folder.filename());
        auto marked = entryExists(folder / "COMMITTED");
        // An unreadable marker decides nothing, so the transaction is neither applied nor
        // discarded, only reported.
        if (!marked) {
            report.failures.push_back("transaction " + singleQuoted(name) + ": " +
                                      statusFailure(folder / "COMMITTED", marked.error()));
            continue;
        }
        if (!*marked) {
            std::error_code rec;
            fs::remove_all(folder, rec);
            if (rec) report.failures.push_back("cannot discard transaction " + singleQuoted(name) + ": " + rec.message());
            else report.discarded.push_back(name);
            continue;
        }
        auto target = readFileBytes(folder / "target");
        if (!target) {
            report.failures.push_back("transaction " + singleQuoted(name) + ": " + target.error());
            continue;
        }
        committed.push_back({folder, name, std::move(*target)});
    }

    // The listing order is arbitrary: of several saves of one target only the
    // newest may win, else an older one could overwrite a newer one.
    std::sort(committed.begin(), committed.end(), [](const Committed& a, const Committed& b) {
        // Times are compared as numbers, newest first: "100-1" comes before "99-1", although as
        // text it is the smaller one. Equal times fall back to the name, which keeps the order
        // fixed but says nothing about age.
        const auto ta = transactionTime(a.name), tb = transactionTime(b.name);
        return ta != tb ? ta > tb : a.name > b.name;
    });
    std::map<std::string, bool> applied;  // target -> newest applied successfully
    for (const auto& c : committed) {
        // The sort makes the first transaction met for a target its newest, so a hit here is an
        // older save of the same target.
        if (auto seen = applied.find(c.target); seen != applied.end()) {
            if (!seen->second) continue;  // the newest failed: keep the older ones for inspection
            std::error_code rec;
            fs::remove_all(c.folder, rec);
            spdlog::warn(
                "[StagedSave] Discarded an older committed save of '{}' (journal '{}'); a newer save of it was "
                "applied.",
                platform::sanitizedForLog(c.target), platform::sanitizedForLog(c.name));
            if (rec)
                report.failures.push_back("cannot discard transaction " + singleQuoted(c.name) + ": " + rec.message());
            continue;
        }
        auto moved = moveIntoPlace(root, c.folder, c.target, sleep);
        // A failure is recorded as well, so that older saves of this target are left alone instead
        // of being applied in its place.
        applied[c.target] = moved.has_value();
        if (moved) report.finished.push_back(c.target);
        else report.failures.push_back("transaction " + singleQuoted(c.name) + ": " + moved.error());
    }

    // Goes only when empty; transactions that failed keep the staging area in place for the next
    // recovery.
    if (fs::is_empty(staging, ec) && !ec) fs::remove(staging, ec);
    return report;
}

}  // namespace ostrel::config
