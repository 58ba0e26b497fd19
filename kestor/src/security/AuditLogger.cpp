/*
 * Stores audit records in one SQLite table through a single writer thread and reads them back or
 * prunes them by age. A record becomes a row of nine texts stamped on the caller's thread, goes
 * into queue_ under queueMutex_, and is taken by writerLoop, which commits a batch in one
 * transaction and then tells each waiting caller how its record fared. mutex_ guards the
 * connection and its prepared statements, shared by the writer, query and prune. The blocking
 * calls wait for the commit, the async ones do not, and the anonymous ones first pass a rate limit
 * per address and in total.
 */
#include "security/AuditLogger.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include "platform/Utf8.h"
#include "security/CoalescedWalVfs.h"
#include "security/AuthClocks.h"
#include "platform/LogText.h"

namespace ostrel::security {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero, so times before 1970
// land in the right second: floorDiv(-1500, 1000) is -1 with a remainder and differing signs,
// hence -2. b must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A bound of 1-15 digits is milliseconds since 1970; any other text is kept.
std::string boundText(const std::string& bound) {
    // Fifteen digits fit an int64, so stoll below cannot overflow. An empty bound comes back
    // empty, which query takes as no bound.
    if (bound.empty() || bound.size() > 15 || !std::ranges::all_of(bound, [](char c) { return c >= '0' && c <= '9'; }))
        return bound;
    // "1700000000000" becomes 1700000000 seconds and then "2023-11-14T22:13:20Z", the form in
    // which rows are stamped, so the two compare as texts.
    return formatAuditTime(floorDiv(std::stoll(bound), 1000));
}

// Prepared once: the writer runs these for every commit.
void runPrepared(SQLite::Statement& statement) {
    try {
        statement.exec();
    } catch (...) {
        // tryReset reports by return code instead of throwing, so the error from exec is the one
        // the caller sees, and the statement can be run again.
        statement.tryReset();
        throw;
    }
    statement.reset();
}

bool hasColumn(SQLite::Database& db, const char* name) {
    // Each row of table_info describes one column, with its name at index 1.
    SQLite::Statement info(db, "PRAGMA table_info(audit_events)");
    while (info.executeStep())
        if (info.getColumn(1).getString() == name) return true;
    return false;
}

}  // namespace

// Gives UTC in a fixed-width form, so for four-digit years the order of the texts is the order of
// the times; query and prune compare timestamps as text and depend on this. A time that cannot be
// broken down or printed comes back as its plain number of seconds.
std::string formatAuditTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(unixSeconds);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::to_string(unixSeconds);
    return buf;
}

AuditLogger::AuditLogger(const std::string& path, std::function<std::int64_t()> wallTicks,
                         std::chrono::milliseconds recordWait, BeforeCommit beforeCommit)
    : recordWait_(recordWait),
      wallTicks_(wallTicks ? std::move(wallTicks) : std::function<std::int64_t()>(systemWallTicks)),
      beforeCommit_(std::move(beforeCommit)) {
    // A commit's frames reach the kernel in one write (see CoalescedWalVfs.h).
    database_ = std::make_unique<SQLite::Database>(path.c_str(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0,
                                                   coalescedWalVfsName());
    SQLite::Database& db = *database_;
    // The WAL's gathered frames reach the kernel only at a sync: each commit
    // must sync them before it is published, whatever the library's default.
    db.exec("PRAGMA synchronous=FULL");
    db.exec("PRAGMA journal_mode=WAL");
    // The writer checkpoints between commits (checkpointIfDue) instead of
    // SQLite inside the commit that crosses its threshold; this hook replaces
    // the automatic one and only counts.
    sqlite3_wal_hook(
        db.getHandle(),
        [](void* self, sqlite3*, const char*, int frames) {
            // Relaxed order is enough: the number only decides when to checkpoint, and no other
            // data is published through it. The hook holds a raw pointer to this object, so the
            // object must stay at its address while the connection is open.
            static_cast<AuditLogger*>(self)->walFrames_.store(frames, std::memory_order_relaxed);
            return SQLITE_OK;
        },
        this);
    db.exec(
        "CREATE TABLE IF NOT EXISTS audit_events ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "timestamp TEXT NOT NULL, "
        "username TEXT NOT NULL, "
        "role TEXT NOT NULL DEFAULT '', "
        "action TEXT NOT NULL, "
        "target TEXT NOT NULL DEFAULT '', "
        "result TEXT NOT NULL DEFAULT 'success', "
        "ip TEXT NOT NULL DEFAULT '', "
        "old_value TEXT NOT NULL DEFAULT '', "
        "new_value TEXT NOT NULL DEFAULT '')");
    // Files of earlier releases lack the value columns.
    if (!hasColumn(db, "old_value")) db.exec("ALTER TABLE audit_events ADD COLUMN old_value TEXT NOT NULL DEFAULT ''");
    if (!hasColumn(db, "new_value")) db.exec("ALTER TABLE audit_events ADD COLUMN new_value TEXT NOT NULL DEFAULT ''");
    // The time index serves the bounds in query and the oldest-first selection in prune; the next
    // one serves the filter by user.
    db.exec("CREATE INDEX IF NOT EXISTS idx_audit_ts ON audit_events(timestamp)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_audit_user ON audit_events(username)");
    // The placeholders follow the order of the array built by fieldsOf, since insertRow binds by
    // position. This form leaves the two value columns to their empty defaults. insertChange_
    // names them, so it can be prepared only after the columns have been added above.
    insertEvent_ = std::make_unique<SQLite::Statement>(
        db, "INSERT INTO audit_events (timestamp, username, role, action, target, result, ip) VALUES (?, ?, ?, ?, ?, "
            "?, ?)");
    insertChange_ = std::make_unique<SQLite::Statement>(
        db, "INSERT INTO audit_events (timestamp, username, role, action, target, result, ip, old_value, new_value) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    begin_ = std::make_unique<SQLite::Statement>(db, "BEGIN");
    commit_ = std::make_unique<SQLite::Statement>(db, "COMMIT");
    rollback_ = std::make_unique<SQLite::Statement>(db, "ROLLBACK");
    // Started last, because the writer uses the connection and all the prepared statements as soon
    // as a record arrives.
    writer_ = std::thread([this] { writerLoop(); });
    spdlog::info("[AuditLogger] opened '{}'.", path);
}

AuditLogger::~AuditLogger() {
    {
        std::lock_guard lock(queueMutex_);
        // Set under queueMutex_ so that the writer cannot check its condition, miss the change and
        // then sleep through the notification. From here on enqueue refuses new records.
        stopWriter_ = true;
    }
    queueCv_.notify_all();
    // The writer commits what is queued before it ends.
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mutex_);
    // The statements are finalised here, after the writer has ended and while the connection they
    // belong to is still open.
    insertEvent_.reset();
    insertChange_.reset();
    begin_.reset();
    commit_.reset();
    rollback_.reset();
}

// Builds the nine texts in column order. The position matters elsewhere: index 3 is the action,
// which noteFailure and the beforeCommit_ hook read, and the last two are bound only for changes.
AuditLogger::Fields AuditLogger::fieldsOf(const std::string& username, const std::string& role,
                                          const std::string& action, const std::string& target,
                                          const std::string& result, const std::string& ip,
                                          const std::string& oldValue, const std::string& newValue) const {
    const auto cut = [](const std::string& v) {
        // A value of exactly kMaxFieldBytes is kept whole. The dots are added after the cut and do
        // not count towards the limit.
        return v.size() <= kMaxFieldBytes ? v : platform::truncatedUtf8(v, kMaxFieldBytes) + "...";
    };
    // Stamped when the record is made, not when its transaction commits.
    return Fields{formatAuditTime(floorDiv(wallTicks_(), kTicksPerSecond)),
                  cut(username),
                  cut(role),
                  cut(action),
                  cut(target),
                  cut(result),
                  cut(ip),
                  cut(oldValue),
                  cut(newValue)};
}

// Hands a record to the writer, or refuses it when the writer is stopping or kMaxQueuedRecords are
// already waiting. A refused record is counted as failed, and its completion runs with false on
// the calling thread before this returns 0. That happens outside queueMutex_, so the completion
// may itself record something.
std::uint64_t AuditLogger::enqueue(bool change, Fields fields, Stored stored, bool withdrawable) {
    Pending row{change, std::move(fields), std::move(stored)};
    bool stopping = false;
    {
        std::unique_lock lock(queueMutex_);
        stopping = stopWriter_;
        if (!stopping && queue_.size() < kMaxQueuedRecords) {
            if (withdrawable) row.ticket = nextTicket_++;
            // Copied first, because row is moved into the queue and the writer may take it once
            // the lock is released.
            const auto ticket = row.ticket;
            queue_.push_back(std::move(row));
            lock.unlock();
            queueCv_.notify_one();
            return ticket;
        }
    }
    noteFailure(row, stopping ? "the audit writer has stopped" : "too many audit records are waiting to be written");
    if (row.stored) {
        try {
            row.stored(false);
        } catch (...) {
        }
    }
    return 0;
}

// Blocks until the record's fate is known: true means its transaction committed, false that it was
// not stored. A refused record is answered inside enqueue, so the first wait returns at once and
// its ticket of 0 never reaches withdraw.
bool AuditLogger::waitStored(bool change, Fields fields) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool stored = false;
    };
    if (std::this_thread::get_id() == writer_.get_id()) {
        // A completion that records again: the writer cannot wait for itself.
        std::vector<Pending> one;
        one.push_back(Pending{change, std::move(fields), {}});
        // Completions run after writerLoop has released mutex_, so it can be taken here. The
        // record skips the queue and may be stored before others that were queued earlier.
        std::lock_guard lock(mutex_);
        std::string error;
        if (commitBatch(one, error)) return true;
        noteFailure(one.front(), error);
        return false;
    }
    // Shared with the completion, because the writer may still be releasing the mutex inside
    // Outcome when this caller has already woken and returned.
    auto outcome = std::make_shared<Outcome>();
    const std::uint64_t ticket = enqueue(
        change, std::move(fields),
        [outcome](bool stored) {
            std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            outcome->stored = stored;
            outcome->cv.notify_all();
        },
        true);
    // The writer answers every record, also when it stops; the deadline only
    // covers a disk that no longer answers.
    std::unique_lock lock(outcome->mutex);
    if (outcome->cv.wait_for(lock, recordWait_, [&] { return outcome->done; })) return outcome->stored;
    // Released so that the writer can deliver its answer while the queue is searched. If it does
    // so just now, withdraw finds nothing and the second wait ends at once.
    lock.unlock();
    if (withdraw(ticket)) {
        spdlog::error("[AuditLogger] an audit record was not committed within {} ms; it is withdrawn and its caller "
                      "goes on without it.",
                      recordWait_.count());
        return false;
    }
    // The writer has taken it: the answer must say what its commit did.
    lock.lock();
    // This wait has no deadline: once the record is in a batch, returning false early could deny a
    // row that is then stored.
    outcome->cv.wait(lock, [&] { return outcome->done; });
    return outcome->stored;
}

// Takes a record back if the writer has not yet popped it. Both sides remove records under
// queueMutex_, so exactly one of them gets it. The completion of a withdrawn record is not called;
// waitStored gives the answer itself.
bool AuditLogger::withdraw(std::uint64_t ticket) {
    Pending withdrawn;
    {
        std::lock_guard lock(queueMutex_);
        const auto at = std::ranges::find(queue_, ticket, &Pending::ticket);
        if (at == queue_.end()) return false;
        withdrawn = std::move(*at);
        queue_.erase(at);
    }
    noteFailure(withdrawn, "not taken by the writer in time");
    return true;
}

void AuditLogger::writerLoop() {
    std::vector<Pending> batch;
    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            // Records that arrive during a commit collect in the queue and share the next
            // transaction, up to kMaxRecordsPerCommit. A stop request ends the loop only once the
            // queue is empty.
            queueCv_.wait(lock, [&] { return stopWriter_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            const std::size_t n = std::min(queue_.size(), kMaxRecordsPerCommit);
            batch.clear();
            for (std::size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        // One result per record, kept so that completions can be called after mutex_ is released.
        std::vector<char> stored(batch.size(), 0);
        {
            std::lock_guard lock(mutex_);
            // Inside the store's lock, as the commit itself: a held writer holds queries as a slow disk would.
            if (beforeCommit_) {
                try {
                    // The hook gets each record's action before the transaction begins. If it
                    // throws, the remaining calls for this batch are skipped and the commit goes
                    // ahead.
                    for (const auto& row : batch) beforeCommit_(row.fields[3]);
                } catch (...) {
                }
            }
            std::string error;
            if (commitBatch(batch, error)) {
                std::fill(stored.begin(), stored.end(), 1);
            } else if (batch.size() == 1) {
                noteFailure(batch.front(), error);
            } else {
                // One record that cannot be stored must not take the others with it.
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    // Each record gets its own transaction. If the second of three cannot be
                    // stored, the results are 1, 0, 1 and only that one is reported as failed.
                    std::vector<Pending> one;
                    one.push_back(std::move(batch[i]));
                    std::string rowError;
                    if (commitBatch(one, rowError)) stored[i] = 1;
                    else noteFailure(one.front(), rowError);
                    // Moved back because the record still holds the completion that is called
                    // below.
                    batch[i] = std::move(one.front());
                }
            }
        }
        // No lock is held here, so a completion may call log or query. An exception is caught for
        // each record, so that one failing completion neither ends the thread nor keeps the others
        // from their answers.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!batch[i].stored) continue;
            try {
                batch[i].stored(stored[i] != 0);
            } catch (const std::exception& e) {
                spdlog::error("[AuditLogger] a caller's completion failed: {}", platform::sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::error("[AuditLogger] a caller's completion failed.");
            }
        }
        batch.clear();
        checkpointIfDue();
    }
}

// Copies the WAL into the database file when it has grown enough. Below kCheckpointFrames nothing
// happens; from there up to kCheckpointFramesBusy it waits for an empty queue; beyond that it runs
// even with records waiting, so that steady load cannot put it off for ever. The count drops to 0
// only when every frame was copied; otherwise a later call tries again. The caller must not hold
// mutex_, which is taken here.
void AuditLogger::checkpointIfDue() {
    const int frames = walFrames_.load(std::memory_order_relaxed);
    if (frames < kCheckpointFrames) return;
    if (frames < kCheckpointFramesBusy) {
        std::lock_guard lock(queueMutex_);
        if (!queue_.empty()) return;
    }
    std::lock_guard lock(mutex_);
    int log = 0, done = 0;
    // Passive: a reader of the file is not waited for; what it still needs is
    // copied at a later turn. Synced as the automatic checkpoint is.
    const int rc = sqlite3_wal_checkpoint_v2(database_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    // A busy result is not an error: the frame count stays as it is, so the next call tries again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        spdlog::warn("[AuditLogger] checkpoint failed: {}", sqlite3_errstr(rc));
        return;
    }
    // All copied: the next commit starts the WAL over.
    if (rc == SQLITE_OK && log >= 0 && done == log) walFrames_.store(0, std::memory_order_relaxed);
}

// Stores the whole batch in one transaction or reports false with the first error. The caller
// holds mutex_. When BEGIN fails there is no transaction of this batch to roll back, so it returns
// at once.
bool AuditLogger::commitBatch(std::vector<Pending>& batch, std::string& error) {
    try {
        runPrepared(*begin_);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    try {
        for (const auto& row : batch) insertRow(row);
        runPrepared(*commit_);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    try {
        // SQLite may already have rolled back by itself after some errors, in which case this
        // statement fails; that is ignored so the original error stays in `error`.
        runPrepared(*rollback_);
    } catch (...) {
    }
    return false;
}

void AuditLogger::insertRow(const Pending& row) {
    SQLite::Statement& insert = row.change ? *insertChange_ : *insertEvent_;
    // Seven texts for an event, nine for a change; this must match the placeholders of the chosen
    // statement. Parameters count from 1, fields from 0.
    const std::size_t count = row.change ? 9 : 7;
    try {
        // The row outlives the statement's run: SQLite reads the texts in place.
        for (std::size_t i = 0; i < count; ++i) insert.bindNoCopy(static_cast<int>(i + 1), row.fields[i]);
        insert.exec();
    } catch (...) {
        insert.reset();
        insert.clearBindings();
        throw;
    }
    insert.reset();
    // Drops the pointers into row's texts before the row goes away; the statement itself lives on
    // for the next record.
    insert.clearBindings();
}

void AuditLogger::noteFailure(const Pending& row, const std::string& error) {
    // fetch_add gives the value before the addition, so n includes this failure. The count rises
    // even if writing the log line throws, and that exception is swallowed because this also runs
    // on the writer thread, where it would end the process.
    const std::uint64_t n = failedWrites_.fetch_add(1) + 1;
    try {
        spdlog::error(
            "[AuditLogger] failed to write {} '{}': {} ({} audit write(s) have failed since start; the audit trail has "
            "a gap)",
            row.change ? "tag-write event" : "event", row.fields[3], error, n);
    } catch (...) {
    }
}

// Returns only after the commit or a failure, so the caller may have to wait up to recordWait_
// and, if the writer has already taken the record, longer.
bool AuditLogger::log(const std::string& username, const std::string& role, const std::string& action,
                      const std::string& target, const std::string& result, const std::string& ip) {
    static const std::string none;
    return waitStored(false, fieldsOf(username, role, action, target, result, ip, none, none));
}

bool AuditLogger::logChange(const std::string& username, const std::string& role, const std::string& action,
                            const std::string& target, const std::string& result, const std::string& ip,
                            const std::string& oldValue, const std::string& newValue) {
    return waitStored(true, fieldsOf(username, role, action, target, result, ip, oldValue, newValue));
}

// Returns without waiting for the disk. The ticket is not asked for, so the record cannot be
// withdrawn. `stored` may be empty; otherwise it runs on the writer thread, or on this one before
// the return when the record is refused.
void AuditLogger::logAsync(const std::string& username, const std::string& role, const std::string& action,
                           const std::string& target, const std::string& result, const std::string& ip,
                           Stored stored) {
    static const std::string none;
    enqueue(false, fieldsOf(username, role, action, target, result, ip, none, none), std::move(stored));
}

void AuditLogger::logChangeAsync(const std::string& username, const std::string& role, const std::string& action,
                                 const std::string& target, const std::string& result, const std::string& ip,
                                 const std::string& oldValue, const std::string& newValue, Stored stored) {
    enqueue(true, fieldsOf(username, role, action, target, result, ip, oldValue, newValue), std::move(stored));
}

// Counts records in windows of 60 seconds, one per address and one for all together. With a limit
// of 5 per address, eight records in one window give five admitted and three suppressed; the first
// admitted in a later window returns 3 in `carried`.
bool AuditLogger::admitAnonymous(const std::string& ip, std::uint64_t& carried) {
    constexpr std::int64_t kWindow = 60 * kTicksPerSecond;
    std::lock_guard lock(anonymousMutex_);
    const std::int64_t now = wallTicks_();
    const auto roll = [&](AnonymousWindow& w) {
        // A clock set back also starts a new window, since otherwise the old one could last far
        // longer than a minute. The suppressed count is kept, as it has yet to be reported.
        if (now - w.start >= kWindow || now < w.start) {
            w.start = now;
            w.written = 0;
        }
    };
    if (anonymous_.size() >= kMaxTrackedAddresses && !anonymous_.contains(ip)) {
        // Makes room by dropping expired windows, but not those with a suppressed count still to
        // report.
        std::erase_if(anonymous_, [&](const auto& e) { return now - e.second.start >= kWindow && !e.second.suppressed; });
    }
    AnonymousWindow* own = nullptr;
    // When the table is still full, a new address gets no window of its own and is held only by
    // the total limit, which keeps memory bounded.
    if (anonymous_.size() < kMaxTrackedAddresses || anonymous_.contains(ip)) own = &anonymous_[ip];
    roll(anonymousTotal_);
    if (own) roll(*own);
    const bool allowed = anonymousTotal_.written < kAnonymousTotal && (!own || own->written < kAnonymousPerAddress);
    if (!allowed) {
        if (own) ++own->suppressed;
        else ++anonymousTotal_.suppressed;
        return false;
    }
    ++anonymousTotal_.written;
    if (own) {
        ++own->written;
        // The exchange empties the counter, so each suppressed record is reported once.
        carried = std::exchange(own->suppressed, 0);
    }
    return true;
}

// True means the record passed the limit, not that it was stored: the answer of log is not passed
// on. False means it was suppressed and only counted.
bool AuditLogger::logAnonymous(const std::string& username, const std::string& role, const std::string& action,
                               const std::string& target, const std::string& result, const std::string& ip) {
    std::uint64_t carried = 0;
    if (!admitAnonymous(ip, carried)) return false;
    if (carried > 0) {
        // This extra row does not count against the limits. Its target is the action of the record
        // now admitted, while the number covers whatever actions were held back for the address.
        log(username, role, "AUDIT_RATE_LIMITED", action, std::to_string(carried) + " suppressed", ip);
    }
    log(username, role, action, target, result, ip);
    return true;
}

bool AuditLogger::logAnonymousAsync(const std::string& username, const std::string& role, const std::string& action,
                                    const std::string& target, const std::string& result, const std::string& ip,
                                    const std::string& sender) {
    std::uint64_t carried = 0;
    // The limit is kept per sender where one is given, so that senders sharing the same `ip` text
    // do not use up each other's allowance.
    if (!admitAnonymous(sender.empty() ? ip : sender, carried)) return false;
    if (carried > 0) {
        // `ip` names only the protocol: the row says whose rows were held back.
        std::string result = std::to_string(carried) + " suppressed";
        // This `result` hides the parameter inside the block only; the record itself is logged
        // below with the caller's own. Three held back from sender "x" read "3 suppressed from x".
        if (!sender.empty()) result += " from " + platform::sanitizedForLog(sender, kMaxSenderBytes);
        logAsync(username, role, "AUDIT_RATE_LIMITED", action, result, ip, {});
    }
    logAsync(username, role, action, target, result, ip, {});
    return true;
}

// Returns the newest rows first, by id rather than by timestamp. Both time bounds are inclusive,
// and an empty argument leaves its condition out. After an error the rows read so far are
// returned, so an incomplete list looks like a complete one except in the log.
std::vector<AuditEvent> AuditLogger::query(const std::string& from, const std::string& to,
                                           const std::string& username, std::int32_t limit) const {
    const std::string fromText = boundText(from);
    const std::string toText = boundText(to);
    std::vector<AuditEvent> rows;
    std::lock_guard lock(mutex_);
    try {
        std::string sql =
            "SELECT timestamp, username, role, action, target, result, ip, old_value, new_value FROM audit_events "
            "WHERE 1=1";
        // The conditions are added here and bound below under the same tests in the same order,
        // which keeps the positions matched: with only a username given, it binds at 1 and the
        // limit at 2.
        if (!fromText.empty()) sql += " AND timestamp >= ?";
        if (!toText.empty()) sql += " AND timestamp <= ?";
        if (!username.empty()) sql += " AND username = ?";
        sql += " ORDER BY id DESC LIMIT ?";
        SQLite::Statement select(*database_, sql);
        int index = 1;
        if (!fromText.empty()) select.bind(index++, fromText);
        if (!toText.empty()) select.bind(index++, toText);
        if (!username.empty()) select.bind(index++, username);
        // SQLite reads a negative LIMIT as no limit at all.
        select.bind(index, std::clamp(limit, 0, kMaxQueryRows));
        while (select.executeStep()) {
            AuditEvent e;
            e.timestamp = select.getColumn(0).getString();
            e.username = select.getColumn(1).getString();
            e.role = select.getColumn(2).getString();
            e.action = select.getColumn(3).getString();
            e.target = select.getColumn(4).getString();
            e.result = select.getColumn(5).getString();
            e.ip = select.getColumn(6).getString();
            e.oldValue = select.getColumn(7).getString();
            e.newValue = select.getColumn(8).getString();
            rows.push_back(std::move(e));
        }
    } catch (const std::exception& e) {
        spdlog::error("[AuditLogger] query failed: {}", platform::sanitizedForLog(e.what()));
    }
    return rows;
}

// Deletes up to `limit` of the oldest records before the cutoff and returns how many went, or 0 on
// an error, so a large backlog can be cleared in several short holds of mutex_.
std::int64_t AuditLogger::prune(std::int64_t cutoff, std::uint64_t limit) {
    if (limit == 0) return 0;
    std::int64_t deleted = 0;
    try {
        std::lock_guard lock(mutex_);
        // The cutoff goes from ticks to milliseconds to whole seconds, rounding down. As the
        // comparison is strict, records stamped within the cutoff's own second are kept.
        const std::string cutoffText = formatAuditTime(floorDiv(floorDiv(cutoff, kTicksPerMs), 1000));
        SQLite::Statement del(*database_,
                              "DELETE FROM audit_events WHERE id IN (SELECT id FROM audit_events WHERE timestamp < ? "
                              "ORDER BY timestamp LIMIT ?)");
        del.bind(1, cutoffText);
        // Without the cap, a limit above the int64 range would turn negative, which SQLite takes
        // as no limit.
        del.bind(2, static_cast<std::int64_t>(
                        std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
        deleted = del.exec();
    } catch (const std::exception& e) {
        spdlog::error("[AuditLogger] retention prune failed: {}", platform::sanitizedForLog(e.what()));
        return 0;
    }
    // The lock taken inside the try block has been released by now, as checkpointIfDue needs
    // mutex_ itself. A large delete can fill the WAL without the writer having anything to commit.
    checkpointIfDue();
    return deleted;
}

}  // namespace ostrel::security
