// The alarm journal: ostrel_alarms.db, its writer thread, reads, prune and
// the re-attachment of rows left open by the previous run.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "alarms/AlarmManager.h"
#include "alarms/AlarmOutcome.h"
#include "core/AlarmNames.h"
#include "platform/LogText.h"

namespace ostrel::core {

namespace {

// Run at each open, and IF NOT EXISTS leaves existing tables as they are: a column added here does
// not reach a file that already has the table. Times are stored in milliseconds, while the records
// in memory hold ticks. alarm_shelves holds the current shelves, alarm_shelve_log their history.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS alarm_journal (
    id TEXT PRIMARY KEY,
    tag_path TEXT NOT NULL,
    limit_key TEXT NOT NULL,
    message TEXT NOT NULL,
    priority TEXT NOT NULL,
    state TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    active_time INTEGER NOT NULL,
    ack_time INTEGER NOT NULL DEFAULT 0,
    acked_by TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_alarm_active ON alarm_journal(active);
CREATE INDEX IF NOT EXISTS idx_alarm_time ON alarm_journal(active_time DESC);
CREATE TABLE IF NOT EXISTS alarm_shelves (
    shelf_key TEXT PRIMARY KEY,
    alarm_id TEXT NOT NULL,
    tag_path TEXT NOT NULL,
    limit_key TEXT NOT NULL,
    message TEXT NOT NULL,
    priority TEXT NOT NULL,
    shelved_by TEXT NOT NULL,
    reason TEXT NOT NULL,
    shelved_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS alarm_shelve_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    log_time INTEGER NOT NULL,
    event TEXT NOT NULL,
    alarm_id TEXT NOT NULL,
    tag_path TEXT NOT NULL,
    limit_key TEXT NOT NULL,
    username TEXT NOT NULL,
    reason TEXT NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    automatic INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_shelve_log_time ON alarm_shelve_log(log_time DESC);
)";

// The column order here must match the bind positions 1 to 10 in runPersist. The id is the primary
// key, so a second insert of the same alarm is refused.
constexpr const char* kInsert =
    "INSERT INTO alarm_journal (id,tag_path,limit_key,message,priority,state,active,active_time,ack_time,acked_by) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)";
// The id comes last, as parameter 7, unlike in the insert.
constexpr const char* kUpdate =
    "UPDATE alarm_journal SET state=?,active=?,ack_time=?,acked_by=?,message=?,priority=? WHERE id=?";
// Shelving a key again replaces its row, so the table holds at most one shelf per key.
constexpr const char* kShelveSave =
    "INSERT OR REPLACE INTO alarm_shelves "
    "(shelf_key,alarm_id,tag_path,limit_key,message,priority,shelved_by,reason,shelved_at,expires_at) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kShelveDelete = "DELETE FROM alarm_shelves WHERE shelf_key=?";
constexpr const char* kShelveLog =
    "INSERT INTO alarm_shelve_log "
    "(log_time,event,alarm_id,tag_path,limit_key,username,reason,duration_ms,automatic) VALUES (?,?,?,?,?,?,?,?,?)";

// Unknown text reads as unacknowledged, so a damaged row shows up as an open alarm instead of
// vanishing.
AlarmState parseState(const std::string& text) {
    if (text == "acknowledged") return AlarmState::Acknowledged;
    if (text == "normal") return AlarmState::Normal;
    return AlarmState::Unacknowledged;
}

}  // namespace

// Statements prepared once on the writer thread and reused.
struct AlarmManager::WriterStatements {
    explicit WriterStatements(SQLite::Database& db) : db(db) {}
    // Compiles the statement on first use. Later calls ignore `sql`, so a slot must be paired with
    // the same text throughout. If compiling throws, the slot stays empty and the next call tries
    // again.
    SQLite::Statement& get(std::unique_ptr<SQLite::Statement>& slot, const char* sql) {
        if (!slot) slot = std::make_unique<SQLite::Statement>(db, sql);
        return *slot;
    }
    // Only a reference: the statements must be destroyed before the database is closed.
    SQLite::Database& db;
    std::unique_ptr<SQLite::Statement> insert, update, shelveSave, shelveDelete, shelveLog;
};

// If the file cannot be opened, the error is logged and journalDb_ stays null. Reads, prune and
// the writer check for that, so alarm evaluation works without a journal.
void AlarmManager::openJournal(const std::string& path) {
    try {
        journalDb_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        journalDb_->exec("PRAGMA journal_mode=WAL;");
        // In WAL mode this saves a disk sync per commit: a power cut may lose the latest commits
        // but does not corrupt the file. That matters because each operation is its own commit.
        journalDb_->exec("PRAGMA synchronous=NORMAL;");
        journalDb_->exec(kSchema);
        spdlog::info("[AlarmManager] Journal opened: {}", path);
    } catch (const std::exception& e) {
        spdlog::error("[AlarmManager] Failed to open journal at {}: {}", path, platform::sanitizedForLog(e.what()));
    }
}

// Returns the newest rows first. A bound of 0 means no bound, and the bounds are inclusive: fromMs
// 0 and toMs 1000 select everything up to and including 1000. With openOnly, rows count that are
// still active or not yet acknowledged. Without a journal the result is empty; after an error it
// holds the rows read so far.
std::vector<AlarmRecord> AlarmManager::loadJournal(std::int32_t limit, std::int64_t fromMs, std::int64_t toMs,
                                                   bool openOnly) {
    std::vector<AlarmRecord> rows;
    if (!journalDb_) return rows;
    // The reads share one connection with the writer thread, so this may wait for a write in
    // progress.
    std::lock_guard l(dbMutex_);
    try {
        SQLite::Statement q(*journalDb_,
                            "SELECT id,tag_path,limit_key,message,priority,state,active,active_time,ack_time,acked_by "
                            "FROM alarm_journal WHERE (?1 = 0 OR active_time >= ?1) AND (?2 = 0 OR active_time <= ?2) "
                            "AND (?4 = 0 OR active = 1 OR state = 'unacknowledged') ORDER BY active_time DESC LIMIT ?3");
        q.bind(1, static_cast<std::int64_t>(fromMs));
        q.bind(2, static_cast<std::int64_t>(toMs));
        q.bind(3, limit);
        // With 0 the first part of the condition holds for each row, which switches the open
        // filter off.
        q.bind(4, openOnly ? 1 : 0);
        while (q.executeStep()) {
            AlarmRecord r;
            r.id = q.getColumn(0).getString();
            r.tagPath = q.getColumn(1).getString();
            r.limitKey = q.getColumn(2).getString();
            r.message = q.getColumn(3).getString();
            r.priority = parseAlarmPriority(q.getColumn(4).getString());
            r.state = parseState(q.getColumn(5).getString());
            r.active = q.getColumn(6).getInt64() != 0;
            r.activeTime = alarmMsToTicks(q.getColumn(7).getInt64());
            r.ackTime = alarmMsToTicks(q.getColumn(8).getInt64());
            r.ackedBy = q.getColumn(9).getString();
            rows.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        spdlog::error("[AlarmManager] loadJournal failed: {}", platform::sanitizedForLog(e.what()));
    }
    return rows;
}

std::vector<AlarmRecord> AlarmManager::queryJournal(std::int32_t limit, std::int64_t fromMs, std::int64_t toMs) {
    return loadJournal(limit, fromMs, toMs, false);
}

// Newest entries first; the id decides between entries logged in the same millisecond.
std::vector<ShelveLogEntry> AlarmManager::getShelveLog(std::int32_t limit) {
    std::vector<ShelveLogEntry> rows;
    if (!journalDb_) return rows;
    std::lock_guard l(dbMutex_);
    try {
        SQLite::Statement q(*journalDb_,
                            "SELECT id,log_time,event,alarm_id,tag_path,limit_key,username,reason,duration_ms,automatic "
                            "FROM alarm_shelve_log ORDER BY log_time DESC, id DESC LIMIT ?");
        q.bind(1, limit);
        while (q.executeStep()) {
            ShelveLogEntry e;
            e.id = q.getColumn(0).getInt64();
            e.logTime = alarmMsToTicks(q.getColumn(1).getInt64());
            e.event = q.getColumn(2).getString();
            e.alarmId = q.getColumn(3).getString();
            e.tagPath = q.getColumn(4).getString();
            e.limitKey = q.getColumn(5).getString();
            e.username = q.getColumn(6).getString();
            e.reason = q.getColumn(7).getString();
            e.durationMs = q.getColumn(8).getInt64();
            e.automatic = q.getColumn(9).getInt64() != 0;
            rows.push_back(std::move(e));
        }
    } catch (const std::exception& e) {
        spdlog::error("[AlarmManager] getShelveLog failed: {}", platform::sanitizedForLog(e.what()));
    }
    return rows;
}

// Runs before the manager's threads exist, so it fills shelves_ unlocked.
void AlarmManager::loadShelves() {
    if (!journalDb_) return;
    constexpr std::int64_t kMaxShelveTicks = alarmMsToTicks(kMaxShelveMs);
    // Taken once, so the cap below uses the same time for each row. A shelf that ran out while the
    // program was down is still loaded; nextWakeNs then finds no time left for it and the timer
    // thread handles it on its first pass.
    const std::int64_t now = systemNow();
    {
        std::lock_guard l(dbMutex_);
        try {
            SQLite::Statement q(*journalDb_,
                                "SELECT shelf_key,alarm_id,tag_path,limit_key,message,priority,shelved_by,reason,"
                                "shelved_at,expires_at FROM alarm_shelves");
            while (q.executeStep()) {
                ShelfEntry s;
                const std::string key = q.getColumn(0).getString();
                s.alarmId = q.getColumn(1).getString();
                s.tagPath = q.getColumn(2).getString();
                s.limitKey = q.getColumn(3).getString();
                s.message = q.getColumn(4).getString();
                s.priority = parseAlarmPriority(q.getColumn(5).getString());
                s.shelvedBy = q.getColumn(6).getString();
                s.reason = q.getColumn(7).getString();
                s.shelvedAt = alarmMsToTicks(q.getColumn(8).getInt64());
                s.expiresAt = alarmMsToTicks(q.getColumn(9).getInt64());
                // No shelf lasts longer than a shelve may ask: a row saying otherwise would hide
                // its alarms for good.
                const std::int64_t latest = std::min(s.shelvedAt, now) + kMaxShelveTicks;
                if (s.expiresAt > latest) s.expiresAt = latest;
                shelves_.try_emplace(key, std::move(s));
            }
        } catch (const std::exception& e) {
            spdlog::error("[AlarmManager] loadShelves failed: {}", platform::sanitizedForLog(e.what()));
        }
    }
    if (!shelves_.empty())
        spdlog::info("[AlarmManager] {} alarm shelf/shelves restored after restart.", shelves_.size());
}

// Queues a write in memory and returns without touching the file, so it can be called under
// stateLock_. Queuing under that lock also keeps the writes in the order of the state changes.
void AlarmManager::enqueuePersist(PersistOp op) {
    {
        std::lock_guard l(queueMutex_);
        // An update carries the alarm's whole state, so a waiting one only needs the newest.
        if (auto* update = std::get_if<UpdateOp>(&op)) {
            // The waiting update keeps its place and takes the new content, so it still follows
            // its alarm's insert. If an alarm clears and is acknowledged while the file is locked,
            // one update with the final state is written. Neither the count nor the queue grows,
            // and the writer needs no new signal.
            if (auto it = queuedUpdates_.find(update->record.id); it != queuedUpdates_.end()) {
                it->second->record = std::move(update->record);
                return;
            }
        }
        // Other writes (new activations, shelves, the shelve log) each take a place, so a file
        // refusing writes for good would grow the queue without end: past the bound they are dropped.
        if (persistQueue_.size() >= maxQueuedWrites_) {
            // With three drops the count goes 1, 2, 3, and just the first sets the notice and
            // wakes the writer.
            if (droppedWrites_++ != 0) return;
            dropNoticeDue_ = true;  // the writer says it, with no lock held
        } else {
            persistQueue_.push_back(std::move(op));
            if (auto* update = std::get_if<UpdateOp>(&persistQueue_.back()))
                queuedUpdates_[update->record.id] = update;
            // Counts accepted writes only. A merged or dropped one has no place of its own, and
            // counting it would leave flushJournal waiting for a write that never comes.
            ++queuedCount_;
        }
    }
    queueCv_.notify_one();
}

// Includes the operation the writer has in hand, since writtenCount_ rises after it is finished:
// 10 queued and 7 written give 3.
std::size_t AlarmManager::pendingJournalWrites() {
    std::lock_guard l(queueMutex_);
    return static_cast<std::size_t>(queuedCount_ - writtenCount_);
}

// Waits for the writes queued up to now; later ones do not extend the wait. Operations that were
// given up count as written too, so a return does not prove that the file holds them. Do not call
// it with dbMutex_ held, because the writer needs that mutex to make progress.
void AlarmManager::flushJournal() {
    std::unique_lock l(queueMutex_);
    const std::uint64_t target = queuedCount_;
    // Without the second condition a stopped writer would leave the caller waiting forever.
    queueDrained_.wait(l, [&] { return writtenCount_ >= target || !writerRunning_; });
}

// Takes operations from the queue in order, one at a time, and retries a temporarily refused one
// before touching the next. queueMutex_ is released during file access and logging, so threads
// raising alarms do not wait for the disk. After a stop request the rest of the queue is still
// worked through.
void AlarmManager::writerLoop() {
    // The pause doubles from 100 ms: 200, 400 and so on to 25,600 ms, after which the cap of
    // 30,000 ms applies.
    constexpr std::chrono::milliseconds kFirstRetry{100};
    constexpr std::chrono::milliseconds kLastRetry{30'000};
    // Stays empty without a journal. Operations are then taken from the queue and counted without
    // being written, so the queue still empties and flushJournal returns.
    std::optional<WriterStatements> statements;
    if (journalDb_) statements.emplace(*journalDb_);
    // Writes the file still refused at the stop: said once, then counted, however many wait.
    std::uint64_t lostAtStop = 0;
    std::unique_lock l(queueMutex_);
    // Called with l held; says that the queue just filled with no lock held.
    const auto sayQueueFull = [&] {
        // The flag is cleared before the lock is released, so one overflow is reported once.
        // Because the lock is dropped here, callers must not rely on queue state they read
        // earlier.
        if (!std::exchange(dropNoticeDue_, false)) return;
        l.unlock();
        spdlog::error("[AlarmManager] The journal queue is full ({} writes): later alarm changes are not journalled "
                      "until it drains.",
                      maxQueuedWrites_);
        l.lock();
    };
    while (true) {
        while (!persistQueue_.empty()) {
            // The index entry must go before the operation is moved out, or it would point to a
            // removed element. From here on, a new update for this alarm gets its own place
            // instead of changing the one being written.
            if (const auto* update = std::get_if<UpdateOp>(&persistQueue_.front()))
                queuedUpdates_.erase(update->record.id);
            PersistOp op = std::move(persistQueue_.front());
            persistQueue_.pop_front();
            sayQueueFull();
            l.unlock();
            // A write the file refuses for now waits at the head of the queue, so the order holds
            // (behind it the queue is bounded); at stop it gets one last try.
            auto pause = kFirstRetry;
            for (std::uint32_t attempt = 1; statements; ++attempt) {
                PersistResult result;
                {
                    // Held per attempt, not during the pause, so reads get their turn while a
                    // write is being retried.
                    std::lock_guard db(dbMutex_);
                    // The refusal is reported on the first attempt of an operation, and no longer
                    // once a write was lost at the stop, so a long queue does not repeat the
                    // message at shutdown.
                    result = runPersist(*statements, op, attempt == 1 && lostAtStop == 0);
                }
                if (result == PersistResult::Done) {
                    if (attempt > 1) {
                        l.lock();
                        // Says first that the queue was full, so that message comes before the one
                        // about writes resuming.
                        sayQueueFull();
                        // Resetting the count makes the next overflow be reported again.
                        const std::uint64_t dropped = std::exchange(droppedWrites_, 0);
                        l.unlock();
                        if (dropped != 0)
                            spdlog::warn("[AlarmManager] Journal writes resumed after {} attempt(s); {} journal "
                                         "write(s) were dropped while the queue was full.",
                                         attempt, dropped);
                        else
                            spdlog::warn("[AlarmManager] Journal writes resumed after {} attempt(s).", attempt);
                    }
                    break;
                }
                l.lock();
                // Read before the pause: a stop arriving during the pause ends it and leads to one
                // more attempt. If that fails too, this is true and the operation is given up.
                const bool stopping = !writerRunning_;
                if (!stopping)
                    queueCv_.wait_for(l, pause, [this] { return !writerRunning_ || dropNoticeDue_; });
                sayQueueFull();
                l.unlock();
                if (stopping) {
                    if (lostAtStop++ == 0)
                        spdlog::error("[AlarmManager] A journal write was lost at shutdown: the file still refuses it.");
                    break;
                }
                pause = std::min(pause * 2, kLastRetry);
            }
            l.lock();
            // Also counts operations that were given up, since flushJournal would otherwise wait
            // for them without end.
            ++writtenCount_;
            queueDrained_.notify_all();
        }
        // A burst that filled the queue while the file took every write ends here.
        sayQueueFull();
        if (const std::uint64_t dropped = std::exchange(droppedWrites_, 0); dropped != 0) {
            l.unlock();
            spdlog::warn("[AlarmManager] The journal queue drained; {} journal write(s) were dropped while it was full.",
                         dropped);
            l.lock();
            // The lock was released for logging, so new work or a stop may have arrived unnoticed.
            // The queue must be checked again before waiting.
            continue;
        }
        // Reached with an empty queue only, so a stop does not skip waiting operations.
        if (!writerRunning_) break;
        // Needs no predicate: queue and stop flag were checked under the same lock just before,
        // and an early wake merely runs the loop again.
        queueCv_.wait(l);
    }
    // A single loss was already reported when it happened; the total is worth a line from two on.
    if (lostAtStop > 1) {
        l.unlock();
        spdlog::error("[AlarmManager] {} journal writes in all were lost at shutdown: the file still refuses them.",
                      lostAtStop);
        l.lock();
    }
    // Wakes callers of flushJournal so that they see the writer has stopped.
    queueDrained_.notify_all();
    l.unlock();
    // The statements belong to the shared connection, so they are released under its mutex, after
    // queueMutex_ has been given up.
    std::lock_guard db(dbMutex_);
    statements.reset();
}

namespace {

// Refusals that pass: another writer holds the file, the disk is full or failing, memory is short.
bool isTransient(const SQLite::Exception& e) {
    // The low byte is the primary code; extended codes carry details above it.
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF = 5, which is SQLITE_BUSY. A constraint
    // violation is not listed: repeating it would fail again and hold up the queue.
    switch (e.getErrorCode() & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL: return true;
    default: return false;
    }
}

}  // namespace

// One statement per operation, each in autocommit. A refusal that passes keeps the operation
// (said on its first attempt only); any other failure loses that one operation and the writer goes on.
AlarmManager::PersistResult AlarmManager::runPersist(WriterStatements& s, const PersistOp& op, bool firstAttempt) {
    PersistResult result = PersistResult::Done;
    const auto failed = [&](const char* name, const std::exception& e) {
        // Exceptions that do not come from SQLite count as lasting failures.
        const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e);
        if (sqlite && isTransient(*sqlite)) {
            result = PersistResult::Retry;
            if (firstAttempt)
                spdlog::error("[AlarmManager] {} failed: {}; kept and retried, later journal writes wait behind it.",
                              name, platform::sanitizedForLog(e.what()));
            return;
        }
        spdlog::error("[AlarmManager] {} failed: {}", name, platform::sanitizedForLog(e.what()));
    };
    const auto run = [&](SQLite::Statement& q, const char* name, const auto& bind) {
        try {
            // SQLite refuses to bind values to a statement that has run and was not reset.
            // Clearing the bindings keeps values of the previous operation from being carried
            // over.
            q.reset();
            q.clearBindings();
            bind(q);
            q.exec();
        } catch (const std::exception& e) {
            failed(name, e);
            try {
                // Ends the failed run so the statement does not stay open until its next use. The
                // reset reports the same error again, which is already logged and is therefore
                // swallowed.
                q.reset();
            } catch (...) {
            }
        }
    };
    // Compiling can fail as well, for instance on a locked file, so it goes through the same
    // sorting into retry or loss. Null means that `result` is already set.
    const auto prepare = [&](std::unique_ptr<SQLite::Statement>& slot, const char* sql,
                             const char* name) -> SQLite::Statement* {
        try {
            return &s.get(slot, sql);
        } catch (const std::exception& e) {
            failed(name, e);
            return nullptr;
        }
    };
    // The last branch takes whatever the earlier ones do not name. A new kind of operation needs
    // its own branch before it.
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, InsertOp>) {
                auto* q = prepare(s.insert, kInsert, "persistInsert");
                if (!q) return;
                run(*q, "persistInsert", [&](SQLite::Statement& st) {
                    const AlarmRecord& r = o.record;
                    st.bind(1, r.id);
                    st.bind(2, r.tagPath);
                    st.bind(3, r.limitKey);
                    st.bind(4, r.message);
                    st.bind(5, alarmPriorityName(r.priority));
                    // Stored as text that parseState reads back, so a changed name here needs the
                    // same change there.
                    st.bind(6, alarmStateName(r.state));
                    st.bind(7, r.active ? 1 : 0);
                    st.bind(8, static_cast<std::int64_t>(alarmTicksToMs(r.activeTime)));
                    st.bind(9, static_cast<std::int64_t>(alarmTicksToMs(r.ackTime)));
                    st.bind(10, r.ackedBy);
                });
            } else if constexpr (std::is_same_v<T, UpdateOp>) {
                auto* q = prepare(s.update, kUpdate, "persistUpdate");
                if (!q) return;
                run(*q, "persistUpdate", [&](SQLite::Statement& st) {
                    const AlarmRecord& r = o.record;
                    st.bind(1, alarmStateName(r.state));
                    st.bind(2, r.active ? 1 : 0);
                    st.bind(3, static_cast<std::int64_t>(alarmTicksToMs(r.ackTime)));
                    st.bind(4, r.ackedBy);
                    st.bind(5, r.message);
                    st.bind(6, alarmPriorityName(r.priority));
                    // If no row has this id, the statement changes nothing and still succeeds.
                    // That happens when the alarm's insert was dropped because the queue was full.
                    st.bind(7, r.id);
                });
            } else if constexpr (std::is_same_v<T, ShelveSaveOp>) {
                auto* q = prepare(s.shelveSave, kShelveSave, "persistShelveSave");
                if (!q) return;
                run(*q, "persistShelveSave", [&](SQLite::Statement& st) {
                    const ShelfEntry& e = o.shelf;
                    st.bind(1, o.key);
                    st.bind(2, e.alarmId);
                    st.bind(3, e.tagPath);
                    st.bind(4, e.limitKey);
                    st.bind(5, e.message);
                    st.bind(6, alarmPriorityName(e.priority));
                    st.bind(7, e.shelvedBy);
                    st.bind(8, e.reason);
                    st.bind(9, static_cast<std::int64_t>(alarmTicksToMs(e.shelvedAt)));
                    st.bind(10, static_cast<std::int64_t>(alarmTicksToMs(e.expiresAt)));
                });
            } else if constexpr (std::is_same_v<T, ShelveDeleteOp>) {
                auto* q = prepare(s.shelveDelete, kShelveDelete, "persistShelveDelete");
                if (!q) return;
                // Deleting a key that has no row is a success too.
                run(*q, "persistShelveDelete", [&](SQLite::Statement& st) { st.bind(1, o.key); });
            } else {
                auto* q = prepare(s.shelveLog, kShelveLog, "persistShelveLog");
                if (!q) return;
                run(*q, "persistShelveLog", [&](SQLite::Statement& st) {
                    const ShelveLogEntry& e = o.entry;
                    st.bind(1, static_cast<std::int64_t>(alarmTicksToMs(e.logTime)));
                    st.bind(2, e.event);
                    st.bind(3, e.alarmId);
                    st.bind(4, e.tagPath);
                    st.bind(5, e.limitKey);
                    st.bind(6, e.username);
                    st.bind(7, e.reason);
                    st.bind(8, static_cast<std::int64_t>(e.durationMs));
                    st.bind(9, e.automatic ? 1 : 0);
                });
            }
        },
        op);
    return result;
}

// Removes at most batchSize journal rows and as many shelve log entries older than the cutoff,
// oldest first. Small batches keep dbMutex_ free for the writer and the reads in between. The
// result counts the journal rows alone.
std::int64_t AlarmManager::pruneJournalBatch(std::int64_t cutoffTicks, std::uint32_t batchSize) {
    if (batchSize == 0) return 0;
    std::lock_guard l(dbMutex_);
    if (!journalDb_) return 0;
    const std::int64_t cutoffMs = alarmTicksToMs(cutoffTicks);
    try {
        // The limit sits in a subquery because SQLite accepts LIMIT directly on DELETE only when
        // built with a special option. Active and unacknowledged rows stay whatever their age,
        // since they are still open alarms.
        SQLite::Statement journal(*journalDb_,
                                  "DELETE FROM alarm_journal WHERE rowid IN (SELECT rowid FROM alarm_journal WHERE "
                                  "active = 0 AND state != 'unacknowledged' AND active_time < ? ORDER BY active_time "
                                  "LIMIT ?)");
        journal.bind(1, cutoffMs);
        journal.bind(2, static_cast<std::int64_t>(batchSize));
        const std::int64_t removed = journal.exec();
        SQLite::Statement log(*journalDb_,
                              "DELETE FROM alarm_shelve_log WHERE id IN (SELECT id FROM alarm_shelve_log WHERE "
                              "log_time < ? ORDER BY log_time LIMIT ?)");
        log.bind(1, cutoffMs);
        log.bind(2, static_cast<std::int64_t>(batchSize));
        log.exec();
        return removed;
    } catch (const std::exception& e) {
        spdlog::error("[AlarmManager] pruneJournalBatch failed: {}", platform::sanitizedForLog(e.what()));
        return 0;
    }
}

// Settles the open rows of the previous run against the configuration: a row whose limit is still
// enabled becomes a live alarm again, the others are closed in the journal. The limits must be
// installed before the call, because a row without a matching limit is closed. The rows are
// consumed, so a second call finds nothing.
void AlarmManager::reattachAfterRestart() {
    // Log lines are collected here and written once stateLock_ is released.
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    {
        std::unique_lock lock(stateLock_);
        if (pendingOpenRows_.empty()) return;
        std::vector<AlarmRecord> rows = std::move(pendingOpenRows_);
        pendingOpenRows_.clear();
        for (AlarmRecord& row : rows) {
            std::string configuredPath;
            const TagAlarmConfig* config = nullptr;
            if (auto it = configs_.find(row.tagPath); it != configs_.end()) {
                configuredPath = it->first;
                config = &it->second;
            } else {
                // No exact match, so the paths are compared in normalized form. This scans the
                // configured tags, which is acceptable for the few rows that get here.
                const std::string wanted = normalizeAlarmTagPath(row.tagPath);
                for (const auto& [path, c] : configs_) {
                    if (normalizeAlarmTagPath(path) != wanted) continue;
                    configuredPath = path;
                    config = &c;
                    break;
                }
            }
            const AlarmLimitConfig* limit = nullptr;
            if (config) {
                if (row.limitKey == "hiHi") limit = &config->hiHi;
                else if (row.limitKey == "hi") limit = &config->hi;
                else if (row.limitKey == "lo") limit = &config->lo;
                else if (row.limitKey == "loLo") limit = &config->loLo;
            }
            bool close = true;
            // Not one of the four setpoint limits, so there is no configuration to attach it to:
            // the row is closed, and the message says why if it was still active.
            if (row.limitKey == "plausibility") {
                if (row.active) row.message += " (cleared: gateway restarted)";
            } else if (limit && limit->enabled) {
                const std::string key = alarmKey(configuredPath, row.limitKey);
                // A key holds one record. If an alarm is already live under it, this row stays
                // marked for closing.
                if (!liveAlarms_.contains(key)) {
                    // The row takes the configured spelling of the path, so its key is the one
                    // evaluateLimit builds and later values find the alarm. Its state is kept as
                    // stored; if the value has returned to normal meanwhile, the next evaluation
                    // clears it in the usual way.
                    row.tagPath = configuredPath;
                    liveAlarms_.emplace(key, row);
                    lines.emplace_back(spdlog::level::info,
                                       fmt::format("[AlarmManager] Re-attached open journal row after restart: {} ({})",
                                                   platform::sanitizedForLog(row.tagPath),
                                                   platform::sanitizedForLog(row.limitKey)));
                    close = false;
                }
            }
            if (!close) continue;
            row.active = false;
            if (row.state == AlarmState::Unacknowledged) {
                const std::string ownKey = alarmKey(row.tagPath, row.limitKey);
                // A closed but unacknowledged row should still be offered for acknowledgment, so
                // it goes into the live map if its key is free. If the key is taken, the row is
                // acknowledged by the system; left unacknowledged, it would match the open filter
                // of loadJournal again after each restart.
                if (liveAlarms_.contains(ownKey)) {
                    row.state = AlarmState::Acknowledged;
                    row.ackTime = systemNow();
                    row.ackedBy = "system (superseded after restart)";
                } else {
                    liveAlarms_.emplace(ownKey, row);
                }
            }
            lines.emplace_back(spdlog::level::info,
                               fmt::format("[AlarmManager] Closed open journal row after restart: {} ({})",
                                           platform::sanitizedForLog(row.tagPath),
                                           platform::sanitizedForLog(row.limitKey)));
            enqueuePersist(UpdateOp{row});
        }
    }
    // The text is passed as an argument, not as the format string, so braces in a tag path are not
    // taken for placeholders.
    for (const auto& [level, text] : lines) spdlog::log(level, "{}", text);
}

}  // namespace ostrel::core
