#pragma once
// Staged multi-file saves: a folder beside the project file (the target,
// "projects" for every caller) is replaced by a complete new set of files as
// one transaction, so that after any crash it holds either the complete old or
// the complete new content.
//
// On disk, in the root (the folder of the project file):
//   .ostrel-staging/<id>/tree/...     the new content of the target
//   .ostrel-staging/<id>/target       the target's relative path
//   .ostrel-staging/<id>/COMMITTED    marker: the transaction must be applied
//   .ostrel-staging/<id>/old          the previous target while it is swapped
// <id> is "<100 ns ticks since 1970>-<random u32>". A transaction without the
// marker is thrown away at the next start; a committed one is carried through.
//
// Every routine returns success or one message; messages quote paths with
// singleQuoted, written as UTF-8 with "/" separators.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::config {

inline constexpr std::string_view kStagingFolder = ".ostrel-staging";

// One file of a transaction: its path relative to the target ("/"
// separators) and its bytes.
struct TreeFile {
    std::string path;
    std::string content;
};

// What boot recovery did: targets finished, uncommitted transactions removed,
// and one message per transaction (or listing) that failed.
struct StagedRecoveryReport {
    std::vector<std::string> finished;
    std::vector<std::string> discarded;
    std::vector<std::string> failures;
};

// Waits between rename attempts; tests pass one that does not sleep.
using SleepFn = std::function<void(std::chrono::milliseconds)>;
// Flushes a folder's entries to disk; empty is platform::syncDirectory. Tests pass one that
// records or fails.
using SyncFolderFn = std::function<std::error_code(const std::filesystem::path&)>;

// Writes the files into a new transaction, commits it and moves it into place.
// Every folder the transaction writes or renames into is flushed to disk: the
// tree's before the commit, so that a power loss after it leaves no name
// behind, and both folders of each rename after it. A folder the file system
// cannot flush is logged and does not fail the save.
// A failure before the commit leaves the target untouched and removes the
// transaction; a failure while moving leaves it committed for the next start.
std::expected<void, std::string> commitStagedFiles(const std::filesystem::path& root, std::string_view target,
                                                   const std::vector<TreeFile>& files,
                                                   const SyncFolderFn& syncFolder = {});

// Applies one committed transaction folder `tx` to `target` under `root`.
std::expected<void, std::string> moveIntoPlace(const std::filesystem::path& root, const std::filesystem::path& tx,
                                               std::string_view target, const SleepFn& sleep = {},
                                               const SyncFolderFn& syncFolder = {});

// Run once at start-up, before the project is read: removes uncommitted
// transactions and finishes committed ones. Of several committed transactions
// for one target only the newest (by its time prefix) is applied; the older
// ones are obsolete and are removed with a warning.
StagedRecoveryReport recoverStagedSaves(const std::filesystem::path& root, const SleepFn& sleep = {});

// True when a committed transaction is still waiting in "<dir>/.ostrel-staging".
// Throws std::filesystem::filesystem_error when stepping through the listing fails.
bool hasCommittedStagedSave(const std::filesystem::path& dir);

// Replacing rename, up to 10 attempts, waiting 20 x k ms after failed attempt
// k (the tenth too). The error of the last attempt, or none. Once renamed, the
// folders of both names are flushed to disk (a failed flush is only logged).
std::error_code renameWithRetry(const std::filesystem::path& from, const std::filesystem::path& to,
                                const SleepFn& sleep = {}, const SyncFolderFn& syncFolder = {});

std::string newTransactionName();

std::expected<std::string, std::string> readFileBytes(const std::filesystem::path& path);
// Creates or truncates, writes and flushes the file to disk.
std::expected<void, std::string> writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

// Every regular file below root/folder, keyed by its "/"-separated path
// relative to the folder, in byte order. Links and special files fail the read.
std::expected<std::map<std::string, std::string>, std::string> readFileTree(const std::filesystem::path& root,
                                                                            std::string_view folder);

std::string toGenericUtf8Path(const std::filesystem::path& path);

}  // namespace ostrel::config
