/*
 * Turns tag samples into text rows of an SQLite table and back, and keeps a second table of folder
 * paths. Tag writes are mostly queued: a writer thread, or a caller that needs the result now,
 * takes the whole queue and stores it in one transaction. Callbacks queued among the rows act as
 * barriers and hear whether the rows before them were stored. Two mutexes share the work: one
 * guards the queue for short moments, the other the database and the set of failed paths. The
 * direct operations empty the queue first, so they act on the newest state, and after closing they
 * fail or return nothing.
 */
#include "core/PersistenceStore.h"
#include "platform/LogText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

namespace ostrel::core {
namespace {

// T stays float for a float, so 0.1f becomes "0.1"; widened to double first, it would come out as
// "0.10000000149011612".
template <class T>
std::string shortest(const char* prefix, T v) {
    // Shortest text that reads back to exactly the same value.
    char buf[64];
    // The shortest form of a double takes at most 24 characters, so the 64 bytes always suffice
    // and the result needs no error check.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(prefix) + std::string(buf, res.ptr);
}

// Has the return type of decodeValue, so a failing branch there can log and give up in a single
// return statement.
std::optional<TagValue> failDecode(std::string_view text, std::string_view reason) {
    spdlog::error("[PersistenceStore] Deserialization error for data '{}': {}", text, reason);
    return std::nullopt;
}

// Shared by the single read and the full restore. A value that cannot be decoded costs only its
// own row, which is logged and dropped.
std::optional<TagSample> rowSample(const std::string& path, const std::string& valueText, int quality,
                                   std::int64_t seconds) {
    auto value = decodeValue(valueText);
    if (!value) {
        spdlog::warn("[PersistenceStore] Skipping malformed tag data for path: {}", platform::sanitizedForLog(path));
        return std::nullopt;
    }
    // Rows hold whole seconds, so a sample taken 5.9 seconds into the tick scale comes back as
    // exactly 5 seconds.
    return TagSample{std::move(*value), static_cast<TagQuality>(quality), seconds * kTicksPerSecond};
}

}  // namespace

// The prefix keeps the exact type, so an int32 5 ("i32:5") does not return as an int64 or a
// double. decodeValue must know each prefix written here, and rows already stored depend on them
// too.
std::string encodeValue(const TagValue& value) {
    // Each case number is the position of that alternative in TagValue. Reordering the variant
    // without this switch makes std::get throw.
    switch (value.index()) {
        case 0: return std::get<bool>(value) ? "b:1" : "b:0";
        case 1: return "i32:" + std::to_string(std::get<std::int32_t>(value));
        case 2: return "i64:" + std::to_string(std::get<std::int64_t>(value));
        case 3: return shortest("f:", std::get<float>(value));
        case 4: return shortest("d:", std::get<double>(value));
        default: return "s:" + std::get<std::string>(value);
    }
}

std::optional<TagValue> decodeValue(std::string_view text) {
    // Only the first colon separates, so "s:a:b" gives the string "a:b", and "s:" gives an empty
    // string.
    auto colon = text.find(':');
    if (text.empty() || colon == std::string_view::npos) return std::nullopt;
    std::string_view prefix = text.substr(0, colon);
    // A copy, because strtoll, strtof and strtod need terminated text and a string_view does not
    // promise that.
    std::string rest(text.substr(colon + 1));
    const char* begin = rest.c_str();
    char* end = nullptr;
    // The strto functions set errno on a range error but do not clear it on success, so an old
    // ERANGE would reject a good number.
    errno = 0;
    if (prefix == "b") return TagValue(rest == "1");
    if (prefix == "s") return TagValue(std::move(rest));
    if (prefix == "i32" || prefix == "i64") {
        long long n = std::strtoll(begin, &end, 10);
        if (end == begin) return failDecode(text, "no number");
        // A number too large for long long is clamped and flagged by ERANGE. For i32 the narrower
        // range is tested as well: "i32:3000000000" parses but is refused.
        bool out = errno == ERANGE || (prefix == "i32" && (n < INT32_MIN || n > INT32_MAX));
        if (out) return failDecode(text, "number out of range");
        if (prefix == "i32") return TagValue(static_cast<std::int32_t>(n));
        return TagValue(static_cast<std::int64_t>(n));
    }
    if (prefix == "f") {
        float f = std::strtof(begin, &end);
        if (end == begin) return failDecode(text, "no number");
        // ERANGE also reports results too close to zero, and those are kept. Only an overflow to
        // infinity is refused, while a stored "inf" parses without ERANGE and passes.
        if (errno == ERANGE && std::isinf(f)) return failDecode(text, "number out of range");
        return TagValue(f);
    }
    if (prefix == "d") {
        double d = std::strtod(begin, &end);
        if (end == begin) return failDecode(text, "no number");
        if (errno == ERANGE && std::isinf(d)) return failDecode(text, "number out of range");
        return TagValue(d);
    }
    return std::nullopt;
}

// Throws when the database cannot be opened or its schema set up, so a constructed store has both
// tables.
PersistenceStore::PersistenceStore(const std::filesystem::path& file) {
    db_ = std::make_unique<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, 0);
    try {
        db_->exec("PRAGMA journal_mode=WAL;");
        db_->exec("PRAGMA synchronous=NORMAL;");
        db_->exec(
            "CREATE TABLE IF NOT EXISTS memory_tags (path TEXT PRIMARY KEY, value TEXT NOT NULL, "
            "quality INTEGER NOT NULL, timestamp INTEGER NOT NULL)");
        db_->exec("CREATE TABLE IF NOT EXISTS folders (path TEXT PRIMARY KEY)");
    } catch (const std::exception& e) {
        spdlog::critical("[PersistenceStore] Failed to initialize database schema: {}",
                         platform::sanitizedForLog(e.what()));
        db_.reset();
        throw;
    }
    spdlog::info("[PersistenceStore] Initialized memory tag persistence: {}", file.string());
    // Started last: the loop uses the other members at once, and nothing above may throw while it
    // runs.
    writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
}

// The order matters: stop and join the writer, store what is still queued, and only then drop the
// database. A second call finds nothing left to do, which lets the destructor call it again. It
// must not run on the writer thread, so not from a commit waiter, since a thread cannot join
// itself.
void PersistenceStore::close() {
    writer_.request_stop();
    queued_.notify_all();
    if (writer_.joinable()) writer_.join();
    commitQueued();
    std::lock_guard l(commitMutex_);
    db_.reset();
}

PersistenceStore::~PersistenceStore() { close(); }

// Returns before the row is stored. The commit for a full queue happens after the queue lock is
// released, because commitQueued takes that lock itself; waiters in that batch then run on the
// calling thread.
void PersistenceStore::persistTagQueued(const std::string& path, const TagSample& sample) {
    bool full = false;
    {
        std::lock_guard q(queueMutex_);
        queue_.push_back(Queued{path, sample, {}});
        full = queue_.size() >= kMaxQueued;
    }
    // A writer that cannot keep up slows its callers instead of pinning memory.
    if (full) commitQueued();
    else queued_.notify_one();
}

// An empty path asks about all tags, otherwise only that tag's rows count. An empty callback is
// dropped here because a queue entry without one is treated as a row.
void PersistenceStore::whenCommitted(CommitWaiter done, std::string path) {
    if (!done) return;
    bool stopping = false;
    {
        std::lock_guard q(queueMutex_);
        queue_.push_back(Queued{std::move(path), {}, std::move(done)});
        // Read after the push and under the same lock. If no stop is seen, the final commit in
        // close() still comes later and picks the entry up; if one is seen, this caller commits,
        // so the waiter is not left behind.
        stopping = writer_.get_stop_token().stop_requested();
    }
    // Once the writer has stopped, the caller commits.
    if (stopping) commitQueued();
    else queued_.notify_one();
}

// Needs commitMutex_ held by the caller. Returns the waiters with their results instead of calling
// them, so that they can run without that lock.
std::vector<std::pair<PersistenceStore::CommitWaiter, bool>> PersistenceStore::commitQueuedLocked() {
    std::deque<Queued> batch;
    {
        std::lock_guard q(queueMutex_);
        // Swapping leaves the queue lock free during the slow database work, so writers can go on
        // queuing.
        batch.swap(queue_);
    }
    std::vector<std::pair<CommitWaiter, bool>> passed;
    std::size_t failed = 0;
    const auto fail = [&](const std::string& path, const char* what) {
        failedPaths_.insert(path);
        // A failing database is not allowed to flood the log with one line per queued row.
        if (++failed <= 10)
            spdlog::error("[PersistenceStore] Failed to persist tag {}: {}", platform::sanitizedForLog(path),
                          platform::sanitizedForLog(what));
    };
    // A barrier may come in a later batch than its rows: what it hears outlives the batch.
    const auto barrierStored = [this](const Queued& barrier) {
        return barrier.path.empty() ? failedPaths_.empty() : !failedPaths_.contains(barrier.path);
    };
    // Noted beforehand because the loops below move the callbacks out, after which entry.done no
    // longer tells a barrier from a row.
    std::vector<bool> isBarrier;
    isBarrier.reserve(batch.size());
    for (const auto& entry : batch) isBarrier.push_back(static_cast<bool>(entry.done));
    // Also true for an empty batch, so a call with nothing queued opens no transaction.
    if (std::all_of(isBarrier.begin(), isBarrier.end(), [](bool b) { return b; })) {
        for (auto& entry : batch) {
            const bool stored = barrierStored(entry);
            passed.emplace_back(std::move(entry.done), stored);
        }
        return passed;
    }
    if (!db_) {
        // Closed: every row fails, without a word, and each barrier hears what came before it.
        for (auto& entry : batch) {
            if (entry.done) passed.emplace_back(std::move(entry.done), barrierStored(entry));
            else failedPaths_.insert(entry.path);
        }
        return passed;
    }
    std::size_t reached = 0;  // entries of the batch handled inside the transaction
    bool committed = false;
    try {
        SQLite::Transaction transaction(*db_);
        SQLite::Statement st(*db_,
                             "INSERT OR REPLACE INTO memory_tags (path, value, quality, timestamp) VALUES (?, ?, ?, ?)");
        for (auto& entry : batch) {
            ++reached;
            if (entry.done) {
                // What a barrier hears is what the rows before it did.
                passed.emplace_back(std::move(entry.done), barrierStored(entry));
                continue;
            }
            // One bad row is noted and the loop goes on, so the others still commit. For several
            // rows of one path, the last one that succeeds remains, and the path's failure mark
            // follows its latest row.
            try {
                // Rebinding needs a reset statement, also after an exec that threw.
                st.reset();
                st.bind(1, entry.path);
                st.bind(2, encodeValue(entry.sample.value));
                st.bind(3, static_cast<int>(entry.sample.quality));
                st.bind(4, static_cast<std::int64_t>(entry.sample.timestamp / kTicksPerSecond));
                st.exec();
                failedPaths_.erase(entry.path);
                if (spdlog::should_log(spdlog::level::debug))
                    spdlog::debug("[PersistenceStore] Persisted tag: {}", platform::sanitizedForLog(entry.path));
            } catch (const std::exception& e) {
                fail(entry.path, e.what());
            }
        }
        transaction.commit();
        committed = true;
    } catch (const std::exception& e) {
        // Counting starts afresh because every row is now reported as failed. With 12 rows of
        // which 3 had failed singly, the summary says 2 more, not 5.
        failed = 0;
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (!isBarrier[i]) fail(batch[i].path, e.what());
    }
    if (failed > 10) spdlog::error("[PersistenceStore] {} more queued tags could not be persisted", failed - 10);
    if (!committed) {
        // Nothing of the batch is stored: every barrier hears so, also those not reached.
        for (auto& [done, stored] : passed) stored = false;
        // Covers a failure before the loop, such as a transaction that cannot begin: reached is
        // then 0 and no barrier has been moved to passed yet.
        for (std::size_t i = reached; i < batch.size(); ++i)
            if (isBarrier[i]) passed.emplace_back(std::move(batch[i].done), false);
    }
    return passed;
}

// On return, the rows queued before the call have been handled, even if another thread had taken
// them, because commitMutex_ is held from the swap to the commit.
void PersistenceStore::commitQueued() {
    std::vector<std::pair<CommitWaiter, bool>> passed;
    {
        std::lock_guard l(commitMutex_);
        passed = commitQueuedLocked();
    }
    // Runs with no lock held, so a waiter may call back into the store. An exception from one must
    // not keep the rest from being told.
    for (auto& [done, stored] : passed) {
        try {
            done(stored);
        } catch (const std::exception& e) {
            spdlog::error("[PersistenceStore] A commit waiter failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[PersistenceStore] A commit waiter failed");
        }
    }
}

void PersistenceStore::writerLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock q(queueMutex_);
            // Every row and barrier queued wakes it, and so does the stop.
            queued_.wait(q, stop, [this] { return !queue_.empty(); });
        }
        // An exception leaving the thread function would end the process. The wait's lock is
        // already released here, as commitQueued needs it.
        try {
            commitQueued();
        } catch (const std::exception& e) {
            spdlog::error("[PersistenceStore] The writer failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[PersistenceStore] The writer failed");
        }
    }
}

// Stores at once and reports the outcome. Queued rows go first, otherwise an older one for this
// path would later overwrite this value.
bool PersistenceStore::persistTag(const std::string& path, const TagSample& sample) {
    commitQueued();
    std::lock_guard l(commitMutex_);
    if (!db_) return false;
    try {
        SQLite::Statement st(*db_,
                             "INSERT OR REPLACE INTO memory_tags (path, value, quality, timestamp) VALUES (?, ?, ?, ?)");
        st.bind(1, path);
        st.bind(2, encodeValue(sample.value));
        st.bind(3, static_cast<int>(sample.quality));
        st.bind(4, static_cast<std::int64_t>(sample.timestamp / kTicksPerSecond));
        st.exec();
        failedPaths_.erase(path);
        if (spdlog::should_log(spdlog::level::debug))
            spdlog::debug("[PersistenceStore] Persisted tag: {}", platform::sanitizedForLog(path));
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to persist tag {}: {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Emptying the queue first lets a caller read back what it has just queued. Nothing is returned
// alike for a missing row, a malformed value, a database error or a closed store.
std::optional<TagSample> PersistenceStore::readTag(const std::string& path) {
    commitQueued();
    std::lock_guard l(commitMutex_);
    if (!db_) return std::nullopt;
    try {
        SQLite::Statement st(*db_, "SELECT value, quality, timestamp FROM memory_tags WHERE path = ?");
        st.bind(1, path);
        if (!st.executeStep()) return std::nullopt;
        return rowSample(path, st.getColumn(0).getString(), st.getColumn(1).getInt(), st.getColumn(2).getInt64());
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to read tag {}: {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
        return std::nullopt;
    }
}

// An error part way through is logged, and the rows read until then are still returned.
std::vector<std::pair<std::string, TagSample>> PersistenceStore::restoreTags() {
    commitQueued();
    std::vector<std::pair<std::string, TagSample>> out;
    std::lock_guard l(commitMutex_);
    if (!db_) return out;
    try {
        SQLite::Statement st(*db_, "SELECT path, value, quality, timestamp FROM memory_tags");
        while (st.executeStep()) {
            std::string path = st.getColumn(0).getString();
            auto sample =
                rowSample(path, st.getColumn(1).getString(), st.getColumn(2).getInt(), st.getColumn(3).getInt64());
            if (sample) out.emplace_back(std::move(path), std::move(*sample));
        }
        spdlog::info("[PersistenceStore] Restored {} memory tags from database.", out.size());
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to restore tags: {}", platform::sanitizedForLog(e.what()));
    }
    return out;
}

// A row still queued for this path would bring the tag back after the delete, so the queue is
// emptied first. True means the delete ran, even if no such row existed.
bool PersistenceStore::removeTag(const std::string& path) {
    commitQueued();
    std::lock_guard l(commitMutex_);
    if (!db_) return false;
    try {
        SQLite::Statement st(*db_, "DELETE FROM memory_tags WHERE path = ?");
        st.bind(1, path);
        st.exec();
        // With the row gone, an earlier failed write no longer counts against later barriers.
        failedPaths_.erase(path);
        spdlog::info("[PersistenceStore] Removed {} from persistence.", platform::sanitizedForLog(path));
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to remove tag {} from persistence: {}",
                      platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
        return false;
    }
}

// A folder already stored is left as it is, without an error.
void PersistenceStore::persistFolder(const std::string& path) {
    commitQueued();
    std::lock_guard l(commitMutex_);
    if (!db_) return;
    try {
        SQLite::Statement st(*db_, "INSERT OR IGNORE INTO folders (path) VALUES (?)");
        st.bind(1, path);
        st.exec();
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to persist folder {}: {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
    }
}

// Deletes this one row only; folders below it stay.
void PersistenceStore::removeFolder(const std::string& path) {
    commitQueued();
    std::lock_guard l(commitMutex_);
    if (!db_) return;
    try {
        SQLite::Statement st(*db_, "DELETE FROM folders WHERE path = ?");
        st.bind(1, path);
        st.exec();
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to remove folder {}: {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
    }
}

// Deletes the folder and those below it. For "plant/a", 7 bytes long, the first 8 bytes of each
// path are compared with "plant/a/", so "plant/a/b" goes and "plant/ab" stays. The casts to BLOB
// make the lengths count bytes, not characters.
void PersistenceStore::removeFoldersUnder(const std::string& path) {
    commitQueued();
    std::lock_guard l(commitMutex_);
    if (!db_) return;
    try {
        // A plain byte prefix: no LIKE, so "_" and "%" in names stand for themselves.
        SQLite::Statement st(*db_,
                             "DELETE FROM folders WHERE path = ?1 OR "
                             "substr(CAST(path AS BLOB), 1, length(CAST(?1 AS BLOB)) + 1) = CAST(?1 || '/' AS BLOB)");
        st.bind(1, path);
        st.exec();
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to remove folders under {}: {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
    }
}

// The order of the result is not defined, so a parent may come after its children. After an error,
// the list holds what was read so far.
std::vector<std::string> PersistenceStore::restoreFolders() {
    commitQueued();
    std::vector<std::string> out;
    std::lock_guard l(commitMutex_);
    if (!db_) return out;
    try {
        SQLite::Statement st(*db_, "SELECT path FROM folders");
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
    } catch (const std::exception& e) {
        spdlog::error("[PersistenceStore] Failed to restore folders: {}", platform::sanitizedForLog(e.what()));
    }
    return out;
}

}  // namespace ostrel::core
