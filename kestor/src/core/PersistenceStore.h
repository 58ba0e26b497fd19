#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/TagValue.h"

namespace SQLite {
class Database;
}

namespace ostrel::core {

// Text form of a value in the memory-tag database ("b:1", "i32:-5", "d:0.1", "s:text").
std::string encodeValue(const TagValue& value);
std::optional<TagValue> decodeValue(std::string_view text);

// Last values of persistent memory tags and the folders of one provider, in
// one SQLite database. Knows nothing of providers or tags.
//
// Written values can be queued: a writer thread commits what has gathered in
// one transaction, so that callers (event loops among them) never wait on the
// database. Every other operation first commits what is queued, so the order
// of changes holds.
class PersistenceStore {
public:
    // Queued writes beyond this are committed by the caller that queues them.
    static constexpr std::size_t kMaxQueued = 8192;

    explicit PersistenceStore(const std::filesystem::path& file);
    ~PersistenceStore();
    PersistenceStore(const PersistenceStore&) = delete;
    PersistenceStore& operator=(const PersistenceStore&) = delete;

    // Queues the row; it is committed soon after, with whatever else is queued.
    void persistTagQueued(const std::string& path, const TagSample& sample);
    // Told whether the rows queued before it were stored.
    using CommitWaiter = std::function<void(bool stored)>;
    // Calls `done` once every row queued before it has been committed or has
    // failed (which is logged), on the writer thread or this one; `stored` is
    // false while the last row of `path` (of any path, when empty) failed.
    // Must not throw.
    void whenCommitted(CommitWaiter done, std::string path = {});

    bool persistTag(const std::string& path, const TagSample& sample);
    std::optional<TagSample> readTag(const std::string& path);
    std::vector<std::pair<std::string, TagSample>> restoreTags();
    bool removeTag(const std::string& path);
    void persistFolder(const std::string& path);
    void removeFolder(const std::string& path);
    void removeFoldersUnder(const std::string& path);
    std::vector<std::string> restoreFolders();

    // Commits what is queued, stops the writer and closes the database. Later
    // calls store nothing and read nothing; a row queued after it counts as failed.
    // Not from a commit waiter.
    void close();

private:
    struct Queued {
        std::string path;
        TagSample sample;
        CommitWaiter done;  // set: a commit barrier (for `path`, or every row) rather than a row
    };
    // With commitMutex_ held: commits the queue; gives back the barriers passed and their outcome.
    std::vector<std::pair<CommitWaiter, bool>> commitQueuedLocked();
    void commitQueued();
    void writerLoop(std::stop_token stop);

    std::unique_ptr<SQLite::Database> db_;
    std::unordered_set<std::string> failedPaths_;  // whose last queued row failed; under commitMutex_
    std::mutex commitMutex_;  // one writer of the database at a time, queue drained in order
    std::mutex queueMutex_;
    std::condition_variable_any queued_;
    std::deque<Queued> queue_;
    std::jthread writer_;
};

}  // namespace ostrel::core
