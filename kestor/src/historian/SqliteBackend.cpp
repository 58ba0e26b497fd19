/*
 * Keeps tag history in one SQLite file and answers range, page, bucket and free-form queries from
 * it. open() makes db_ and brings the schema up to date; until then the other methods have no
 * database and return early or throw. mutex_ guards db_ and is held for a method's whole run,
 * while the small helpers rely on their caller holding it. Samples carry ticks outside and whole
 * seconds in the table, so times are converted on the way in and out. Rows of one connection can
 * also serve as a buffer: they are read in id order, then deleted, moved to dead_letter, or tied
 * to a batch in doubt until settleInDoubt() decides. Failures are logged almost everywhere, but
 * some methods throw and others answer with an empty result.
 */
#include "historian/SqliteBackend.h"

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include "historian/HistorySql.h"
#include "historian/SqliteDeadline.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Another connection (a read-only named query, a script) may hold the file
// briefly; wait for it instead of failing the batch.
constexpr int kBusyTimeoutMs = 5000;
// As long as a server connection waits for a statement's answer.
constexpr std::chrono::seconds kSqliteQueryTime{30};

// One schema step as a number and a text for the log; the SQL itself sits in the branches of
// migrateSchema().
struct Migration {
    int version;
    const char* description;
};
// Must stay in ascending order, because migrateSchema() skips an entry whose version is not above
// the last one applied. Its final branch takes whatever is neither 1 nor 2, so a further entry
// needs a branch of its own there.
constexpr Migration kMigrations[] = {
    {1, "initial tag_history table"},
    {2, "ADR-040: per-connection routing column"},
    {3, "index by (connection_name, tag_path, timestamp)"},
};

// An empty name means rows of every connection: no condition and no placeholder. Callers must bind
// the name only when it is not empty, or the later parameters shift by one.
std::string connFilter(const std::string& name) {
    return name.empty() ? std::string() : std::string(" AND connection_name = ?");
}

// Expects the columns timestamp, value, quality, connection_name in that order, on a statement
// that stands on a row. A stored value that does not decode gives nothing, so the caller drops
// that row instead of failing the whole read.
std::optional<HistorySample> rowSample(SQLite::Statement& q, const std::string& tagPath) {
    auto value = decodeHistoryValue(q.getColumn(1).getString());
    if (!value) return std::nullopt;
    HistorySample s;
    s.tagPath = tagPath;
    // The table holds seconds, so a sample read back falls on a whole second.
    s.timestamp = q.getColumn(0).getInt64() * kTicksPerSecond;
    s.value = std::move(*value);
    s.quality = static_cast<core::TagQuality>(q.getColumn(2).getInt());
    s.connectionName = q.getColumn(3).getString();
    return s;
}

// Tells a fault in the rows themselves from a fault of the database such as a lock or a full disk.
// store() turns the first kind into HistoryDataError, so its caller can tell the two apart.
bool isDataFault(const SQLite::Exception& e) {
    // The low byte of a SQLite code is the primary code. An extended one such as
    // SQLITE_CONSTRAINT_NOTNULL, 1299, gives 1299 & 0xff = 19, which is SQLITE_CONSTRAINT.
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_CONSTRAINT || code == SQLITE_TOOBIG || code == SQLITE_MISMATCH;
}

// Binds one JSON value to a 1-based placeholder by its own type. SQLite has no boolean type, so
// true and false go in as 1 and 0.
void bindJson(SQLite::Statement& q, int index, const nlohmann::json& v) {
    if (v.is_null())
        q.bind(index);
    else if (v.is_boolean())
        q.bind(index, v.get<bool>() ? 1 : 0);
    else if (v.is_number_unsigned())
        q.bind(index, static_cast<std::int64_t>(v.get<std::uint64_t>()));
    else if (v.is_number_integer())
        q.bind(index, v.get<std::int64_t>());
    else if (v.is_number_float())
        q.bind(index, v.get<double>());
    else
        q.bind(index, v.get<std::string>());  // objects and arrays throw the JSON type error
}

// Prepares the statement without running it and asks SQLite whether it writes. This backs up the
// keyword check that callers make first, and throws with the name of the calling form in the
// message.
void requireReadOnly(SQLite::Database& db, const std::string& sql, const char* form) {
    // The first keyword can hide a write (WITH ... DELETE, SELECT ... INTO);
    // SQLite itself knows whether the prepared statement writes.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.getHandle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // finalize accepts null, which is what a failed prepare leaves in stmt.
        sqlite3_finalize(stmt);
        return;  // the real prepare reports the error
    }
    // Text that holds no statement, such as a lone comment, prepares successfully to null. It has
    // nothing to write, so it passes here.
    const bool readOnly = stmt == nullptr || sqlite3_stmt_readonly(stmt);
    // Freed before the throw below, since a raw handle has no destructor to do it.
    sqlite3_finalize(stmt);
    if (!readOnly) throw std::runtime_error(std::string(form) + " is restricted to SELECT/WITH statements");
}

}  // namespace

SqliteBackend::SqliteBackend(std::string path) : path_(std::move(path)) {}

SqliteBackend::~SqliteBackend() {
    close();
}

// Creates the file when it is absent, sets the connection up and migrates the schema. An exception
// from one of these steps is logged and becomes false, so the caller must check the result.
bool SqliteBackend::open() {
    Lock lock(mutex_);
    try {
        db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Set before the first statement, because the switch to WAL and the migrations may already
        // have to wait for another connection's lock.
        db_->setBusyTimeout(kBusyTimeoutMs);
        // With a write-ahead log, readers on other connections can go on while this one writes.
        db_->exec("PRAGMA journal_mode=WAL;");
        // In WAL mode this syncs at checkpoints and not at every commit. A power cut can cost the
        // latest commits but does not corrupt the file.
        db_->exec("PRAGMA synchronous=NORMAL;");
        db_->exec("PRAGMA wal_autocheckpoint=1000;");
        // 33554432 bytes is 32 MiB: a log that grew past this is cut back to it after a checkpoint
        // resets it.
        db_->exec("PRAGMA journal_size_limit=33554432;");
        migrateSchema();
        spdlog::info("[SqliteBackend] Opened: {}", path_);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] Failed to open {}: {}", path_, platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Runs the steps above the highest number in schema_version, each in a transaction of its own
// together with the row that records it. A file at version 1 skips the first step and runs 2 and
// 3. A failing step rolls back alone, earlier ones stay, and the exception goes on to open().
// Called with db_ set and mutex_ held.
void SqliteBackend::migrateSchema() {
    db_->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
    // MAX over an empty table is NULL; COALESCE makes that 0, so a new file runs every step.
    const int before = db_->execAndGet("SELECT COALESCE(MAX(version), 0) FROM schema_version;").getInt();
    int current = before;
    for (const auto& m : kMigrations) {
        if (m.version <= current) continue;
        try {
            // Rolls back in its destructor unless commit() was reached, so a half-done step leaves
            // neither its tables nor its version row.
            SQLite::Transaction tx(*db_);
            if (m.version == 1) {
                db_->exec(
                    "CREATE TABLE IF NOT EXISTS tag_history (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_path TEXT NOT "
                    "NULL, timestamp INTEGER NOT NULL, value TEXT NOT NULL, quality INTEGER NOT NULL); CREATE INDEX "
                    "IF NOT EXISTS idx_tag_history_path_time ON tag_history (tag_path, timestamp);");
            } else if (m.version == 2) {
                // SQLite has no ADD COLUMN IF NOT EXISTS, and adding a column twice is an error.
                // The column list is read first, so a table that already has the column passes and
                // only the version gets recorded.
                bool has = false;
                SQLite::Statement cols(*db_, "PRAGMA table_info(tag_history);");
                while (cols.executeStep())
                    if (cols.getColumn(1).getString() == "connection_name") has = true;
                // SQLite demands a default that is not NULL when it adds a NOT NULL column; the
                // rows already present take that default.
                if (!has) db_->exec("ALTER TABLE tag_history ADD COLUMN connection_name TEXT NOT NULL DEFAULT '';");
            } else {
                db_->exec(
                    "CREATE INDEX IF NOT EXISTS idx_tag_history_conn_path_time ON tag_history (connection_name, "
                    "tag_path, timestamp);");
            }
            // Inside the step's transaction, so the recorded version and the schema cannot drift
            // apart.
            SQLite::Statement ins(*db_, "INSERT INTO schema_version(version) VALUES (?);");
            ins.bind(1, m.version);
            ins.exec();
            tx.commit();
            spdlog::info("[SqliteBackend] Migration v{} applied: {}", m.version, m.description);
            current = m.version;
        } catch (const std::exception& e) {
            spdlog::error("[SqliteBackend] Migration v{} ('{}') failed: {}. Database remains at v{}. Aborting further "
                          "migrations.",
                          m.version, m.description, platform::sanitizedForLog(e.what()), current);
            // Later steps build on this one, so the loop must not go on to them.
            throw;
        }
    }
    if (current != before) spdlog::info("[SqliteBackend] Schema upgraded from v{} to v{}", before, current);
}

void SqliteBackend::close() {
    Lock lock(mutex_);
    db_.reset();
}

bool SqliteBackend::isOpen() const {
    Lock lock(mutex_);
    return db_ != nullptr;
}

// Drops the old handle before the file is opened again; the result is that of open().
bool SqliteBackend::reconnect() {
    close();
    return open();
}

// Writes the samples in one transaction, all or none, each under its own connectionName. A failure
// is logged and thrown again as HistoryDataError when the rows are at fault, otherwise as
// std::runtime_error. With no samples or no open database it returns without writing.
void SqliteBackend::store(std::span<const HistorySample> samples) {
    Lock lock(mutex_);
    if (!db_ || samples.empty()) return;
    try {
        SQLite::Transaction tx(*db_);
        SQLite::Statement ins(*db_,
                              "INSERT INTO tag_history (tag_path, timestamp, value, quality, connection_name) VALUES "
                              "(?, ?, ?, ?, ?)");
        for (const auto& s : samples) {
            // A statement that has been stepped refuses new bindings until it is reset. The reset
            // keeps the old bindings, so all five are set again for each sample.
            ins.reset();
            ins.bind(1, s.tagPath);
            ins.bind(2, ticksToSeconds(s.timestamp));
            ins.bind(3, encodeHistoryValue(s.value));
            ins.bind(4, static_cast<int>(s.quality));
            ins.bind(5, s.connectionName);
            ins.exec();
        }
        tx.commit();
    } catch (const SQLite::Exception& e) {
        spdlog::error("[SqliteBackend] store() failed: {}", platform::sanitizedForLog(e.what()));
        // This handler has to come before the one for std::exception, which is a base of
        // SQLite::Exception and would hide the error code.
        if (isDataFault(e)) throw HistoryDataError(std::string("SqliteBackend store failed: ") + e.what());
        throw std::runtime_error(std::string("SqliteBackend store failed: ") + e.what());
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] store() failed: {}", platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("SqliteBackend store failed: ") + e.what());
    }
}

// Like store(), but files every sample under connectionName, whatever the sample itself says, and
// reports failure by returning false instead of throwing. When a batch id is given, the id range
// of the new rows is noted in buffer_in_doubt within the same transaction, so rows and note appear
// together or not at all.
bool SqliteBackend::storeTagged(std::span<const HistorySample> samples, const std::string& connectionName,
                                const std::string& inDoubtBatchId) {
    Lock lock(mutex_);
    if (!db_) {
        if (!samples.empty())
            spdlog::error("[SqliteBackend] storeTagged() failed: {}", "database not open");
        // With nothing to store, a closed database is no failure.
        return samples.empty();
    }
    if (samples.empty()) return true;
    try {
        // Done before the transaction starts, so the table remains even if the insert below is
        // rolled back.
        if (!inDoubtBatchId.empty()) ensureInDoubtTable();
        SQLite::Transaction tx(*db_);
        SQLite::Statement ins(*db_,
                              "INSERT INTO tag_history (tag_path, timestamp, value, quality, connection_name) VALUES "
                              "(?, ?, ?, ?, ?)");
        // Zero stands for not set yet, which works because AUTOINCREMENT ids start at 1.
        std::int64_t firstId = 0;
        for (const auto& s : samples) {
            ins.reset();
            ins.bind(1, s.tagPath);
            ins.bind(2, ticksToSeconds(s.timestamp));
            ins.bind(3, encodeHistoryValue(s.value));
            ins.bind(4, static_cast<int>(s.quality));
            ins.bind(5, connectionName);
            ins.exec();
            // Taken from the first insert only. The first insert also takes SQLite's write lock,
            // so no other connection can slip rows in before the commit: three samples given ids
            // 41, 42 and 43 are fully described by 41 and 43.
            if (firstId == 0) firstId = db_->getLastInsertRowid();
        }
        if (!inDoubtBatchId.empty()) {
            SQLite::Statement mark(*db_,
                                   "INSERT OR REPLACE INTO buffer_in_doubt (batch_id, connection_name, first_id, "
                                   "last_id) VALUES (?, ?, ?, ?)");
            mark.bind(1, inDoubtBatchId);
            mark.bind(2, connectionName);
            mark.bind(3, firstId);
            // Read before mark.exec(), because that insert goes to another table and changes the
            // last rowid.
            mark.bind(4, db_->getLastInsertRowid());
            mark.exec();
        }
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] storeTagged() failed: {}", platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Both ends count, after conversion to seconds. Rows of the same second come in the order they
// were inserted. A failure throws HistoryReadError, so an empty answer from an open database means
// that no readable row was found.
std::vector<HistorySample> SqliteBackend::queryRange(const std::string& tagPath, std::int64_t start,
                                                     std::int64_t end, const std::string& connectionName,
                                                     std::size_t limit) {
    Lock lock(mutex_);
    std::vector<HistorySample> out;
    if (!db_) return out;
    try {
        std::string sql =
            "SELECT timestamp, value, quality, connection_name FROM tag_history WHERE tag_path = ? AND timestamp "
            "BETWEEN ? AND ?" +
            connFilter(connectionName) + " ORDER BY timestamp ASC, id ASC";
        // A limit of 0 leaves the clause out. The limit counts rows before decoding, so the result
        // can hold fewer samples than the limit even when more rows follow.
        if (limit > 0) sql += " LIMIT ?";
        SQLite::Statement q(*db_, sql);
        // A running index, since the name and the limit may be absent: with no name the limit is
        // parameter 4, with one it is 5.
        int i = 1;
        q.bind(i++, tagPath);
        q.bind(i++, ticksToSeconds(start));
        q.bind(i++, ticksToSeconds(end));
        if (!connectionName.empty()) q.bind(i++, connectionName);
        if (limit > 0) q.bind(i++, static_cast<std::int64_t>(limit));
        while (q.executeStep())
            if (auto s = rowSample(q, tagPath)) out.push_back(std::move(*s));
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] queryRange() failed: {}", platform::sanitizedForLog(e.what()));
        throw HistoryReadError(std::string("the history database failed reading the range: ") + e.what());
    }
    return out;
}

// The highest id breaks a tie within one second. Only one row is fetched, so if its value does not
// decode the answer is empty and no older row is tried. An error is logged and gives the same
// empty answer.
std::optional<HistorySample> SqliteBackend::queryLatest(const std::string& tagPath,
                                                        const std::string& connectionName) {
    Lock lock(mutex_);
    if (!db_) return std::nullopt;
    try {
        SQLite::Statement q(*db_, "SELECT timestamp, value, quality, connection_name FROM tag_history WHERE tag_path = ?" +
                                      connFilter(connectionName) + " ORDER BY timestamp DESC, id DESC LIMIT 1");
        q.bind(1, tagPath);
        if (!connectionName.empty()) q.bind(2, connectionName);
        if (q.executeStep()) return rowSample(q, tagPath);
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] queryLatest() failed: {}", platform::sanitizedForLog(e.what()));
    }
    return std::nullopt;
}

// Repeats in batches of 5000 and releases the lock between them, so other callers can get in. A
// batch that fails returns 0 and so ends the loop as well.
void SqliteBackend::pruneExpired(std::int64_t cutoff) {
    while (pruneExpiredBatch(cutoff, 5000, true) > 0) {
    }
}

// Deletes at most batchSize rows older than cutoff, from tag_history first and then from
// dead_letter with what is left of the allowance, and returns the sum. It tries the lowest ids
// first, which costs little. With scan false, expired rows with higher ids than that first stretch
// are left, and 0 does not prove that none remain.
std::int64_t SqliteBackend::pruneExpiredBatch(std::int64_t cutoff, std::uint64_t batchSize, bool scan) {
    Lock lock(mutex_);
    if (!db_ || batchSize == 0) return 0;
    const std::int64_t cutoffS = ticksToSeconds(cutoff);
    // SQLite reads a negative LIMIT as no limit, so a size beyond the signed range is capped
    // before the cast.
    const auto batch = static_cast<std::int64_t>(std::min<std::uint64_t>(batchSize, INT64_MAX));
    try {
        std::int64_t deleted = 0;
        // Finds the last id of the first stretch by primary key. With a batch of 3 and ids 4, 5, 6
        // and 9 this gives 6, and the delete below looks no further than that row.
        SQLite::Statement maxQ(*db_, "SELECT MAX(id) FROM (SELECT id FROM tag_history ORDER BY id LIMIT ?)");
        maxQ.bind(1, batch);
        std::int64_t maxId = 0;
        // MAX returns a row even for an empty table, holding NULL; maxId then stays 0 and the
        // delete is skipped.
        if (maxQ.executeStep() && !maxQ.getColumn(0).isNull()) maxId = maxQ.getColumn(0).getInt64();
        if (maxId > 0) {
            SQLite::Statement del(*db_, "DELETE FROM tag_history WHERE id <= ? AND timestamp < ?");
            del.bind(1, maxId);
            del.bind(2, cutoffS);
            deleted = del.exec();
        }
        // Rows may arrive out of time order, so expired ones can sit behind newer ones with lower
        // ids. Neither index starts with timestamp, so this search may read the whole table, which
        // is why the caller chooses it and it runs only when the cheap pass found nothing.
        if (deleted == 0 && scan) {
            SQLite::Statement any(*db_, "SELECT 1 FROM tag_history WHERE timestamp < ? LIMIT 1");
            any.bind(1, cutoffS);
            if (any.executeStep()) {
                // The inner SELECT carries the limit because SQLite accepts LIMIT on a DELETE only
                // when built with that option.
                SQLite::Statement del(*db_,
                                      "DELETE FROM tag_history WHERE id IN (SELECT id FROM tag_history WHERE timestamp "
                                      "< ? LIMIT ?)");
                del.bind(1, cutoffS);
                del.bind(2, batch);
                deleted = del.exec();
            }
        }
        // The table exists only once deadLetterBufferRows() has made it. Its rows expire by
        // failed_at, the time they were set aside, and not by the sample's own time.
        if (deleted < batch && hasTable("dead_letter")) {
            SQLite::Statement del(*db_,
                                  "DELETE FROM dead_letter WHERE id IN (SELECT id FROM dead_letter WHERE failed_at < ? "
                                  "LIMIT ?)");
            del.bind(1, cutoffS);
            // With a batch of 5000 and 1200 rows already deleted, 3800 remain for this table.
            del.bind(2, batch - deleted);
            deleted += del.exec();
        }
        return deleted;
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] pruneExpiredBatch() failed: {}", platform::sanitizedForLog(e.what()));
        return 0;
    }
}

// Each path once, in ascending order. An error is logged, and the paths read before it are
// returned.
std::vector<std::string> SqliteBackend::getAllPaths(const std::string& connectionName) {
    Lock lock(mutex_);
    std::vector<std::string> out;
    if (!db_) return out;
    try {
        SQLite::Statement q(*db_, std::string("SELECT DISTINCT tag_path FROM tag_history") +
                                      (connectionName.empty() ? "" : " WHERE connection_name = ?") +
                                      " ORDER BY tag_path ASC");
        if (!connectionName.empty()) q.bind(1, connectionName);
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] getAllPaths() failed: {}", platform::sanitizedForLog(e.what()));
    }
    return out;
}

// Lets SQLite reduce the range to one row per bucket, which bucketFromRow() turns into the result.
// Buckets without rows do not appear. A failure throws HistoryReadError.
std::vector<HistoryBucket> SqliteBackend::queryAggregated(const std::string& tagPath, std::int64_t start,
                                                          std::int64_t end, std::int32_t buckets,
                                                          const std::string& connectionName) {
    Lock lock(mutex_);
    std::vector<HistoryBucket> out;
    if (!db_) return out;
    // Start, end and width come from one layout, and the same layout is handed to bucketFromRow(),
    // so the SQL index and the result refer to the same buckets.
    const auto layout = bucketLayout(start, end, buckets);
    const std::string n = numericValueSql(SqlDialect::SQLite, "value");
    // Only quality 0 counts as good. Other rows become NULL here, which MIN, MAX, AVG and COUNT
    // skip, so they affect cnt_any and bad_count but not the values.
    const std::string g = "CASE WHEN quality = 0 THEN (" + n + ") ELSE NULL END";
    const std::string p = packedTimestampSql(SqlDialect::SQLite, "timestamp");
    // Integer division picks the bucket: start 1000 and width 60 put timestamp 1130 in (1130 -
    // 1000) / 60 = 2. The packed columns join time and value into one text, so that MIN and MAX
    // find the first and last good value without a second query. Joining with NULL gives NULL,
    // which keeps rows that are not good out of them.
    const std::string sql =
        "SELECT (timestamp - ?) / ? AS bucket_idx, MIN(" + g + ") AS min_val, MAX(" + g + ") AS max_val, AVG(" + g +
        ") AS avg_val, COUNT(" + g + ") AS cnt_good, COUNT(" + n +
        ") AS cnt_any, SUM(CASE WHEN quality = 0 THEN 1 ELSE 0 END) AS good_count, SUM(CASE WHEN quality != 0 THEN "
        "1 ELSE 0 END) AS bad_count, MIN(" +
        p + " || '|' || CAST(" + g + " AS TEXT)) AS first_packed, MAX(" + p + " || '|' || CAST(" + g +
        " AS TEXT)) AS last_packed FROM tag_history WHERE tag_path = ? AND timestamp BETWEEN ? AND ?" +
        connFilter(connectionName) + " GROUP BY bucket_idx ORDER BY bucket_idx ASC";
    try {
        SQLite::Statement q(*db_, sql);
        // The first two placeholders stand in the select list, ahead of those in the WHERE clause,
        // so the start is bound twice.
        q.bind(1, layout.startSeconds);
        q.bind(2, layout.width);
        q.bind(3, tagPath);
        q.bind(4, layout.startSeconds);
        q.bind(5, layout.endSeconds);
        if (!connectionName.empty()) q.bind(6, connectionName);
        // MIN, MAX and AVG are NULL when a bucket has no good numeric value; getDouble() would
        // turn that into 0, a value nobody measured.
        auto optDouble = [&](int col) -> std::optional<double> {
            if (q.getColumn(col).isNull()) return std::nullopt;
            return q.getColumn(col).getDouble();
        };
        while (q.executeStep()) {
            AggregateRow row;
            row.bucketIndex = q.getColumn(0).getInt64();
            row.minVal = optDouble(1);
            row.maxVal = optDouble(2);
            row.avgVal = optDouble(3);
            row.countGood = q.getColumn(4).getInt64();
            row.countAny = q.getColumn(5).getInt64();
            row.goodCount = q.getColumn(6).getInt64();
            row.badCount = q.getColumn(7).getInt64();
            row.firstPacked = q.getColumn(8).getString();
            row.lastPacked = q.getColumn(9).getString();
            // The columns are read by position, so the select list and these reads must change
            // together.
            if (auto b = bucketFromRow(row, layout)) out.push_back(*b);
        }
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] queryAggregated() failed: {}", platform::sanitizedForLog(e.what()));
        throw HistoryReadError(std::string("the history database failed computing the buckets: ") + e.what());
    }
    return out;
}

// The last row strictly before the given time, compared in whole seconds: a row in the same second
// as before does not count. Unlike queryLatest(), a failure throws, so nothing returned means no
// such row, a value that did not decode, or no open database.
std::optional<HistorySample> SqliteBackend::queryPreceding(const std::string& tagPath, std::int64_t before,
                                                           const std::string& connectionName) {
    Lock lock(mutex_);
    if (!db_) return std::nullopt;
    try {
        SQLite::Statement q(*db_,
                            "SELECT timestamp, value, quality, connection_name FROM tag_history WHERE tag_path = ? AND "
                            "timestamp < ?" +
                                connFilter(connectionName) + " ORDER BY timestamp DESC, id DESC LIMIT 1");
        q.bind(1, tagPath);
        q.bind(2, ticksToSeconds(before));
        if (!connectionName.empty()) q.bind(3, connectionName);
        if (q.executeStep()) return rowSample(q, tagPath);
        return std::nullopt;
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] queryPreceding() failed: {}", platform::sanitizedForLog(e.what()));
        throw HistoryReadError("the history database failed reading the row before the range");
    }
}

// Returns the rows after the cursor, ordered by time and then id, so paging neither repeats nor
// skips rows that share a second. The start argument is unused: the cursor's timestamp is the
// lower bound, so the first cursor has to carry the start of the range. Errors set failed and do
// not throw.
HistoryPage SqliteBackend::queryRangePage(const std::string& tagPath, std::int64_t, std::int64_t end,
                                          HistoryCursor cursor, std::uint64_t limit,
                                          const std::string& connectionName) {
    Lock lock(mutex_);
    HistoryPage page;
    page.cursor = cursor;
    if (!db_ || limit == 0) return page;
    std::uint64_t count = 0;
    try {
        // After a cursor of time 100 and id 7, a row at 100 with id 8 passes by its id and a row
        // at 101 with id 3 passes by its time, while the row at 100 with id 7 is left out.
        SQLite::Statement q(*db_,
                            "SELECT id, timestamp, value, quality, connection_name FROM tag_history WHERE tag_path = ? "
                            "AND timestamp >= ? AND timestamp <= ? AND (timestamp > ? OR id > ?)" +
                                connFilter(connectionName) + " ORDER BY timestamp ASC, id ASC LIMIT ?");
        int i = 1;
        q.bind(i++, tagPath);
        q.bind(i++, cursor.timestamp);
        q.bind(i++, ticksToSeconds(end));
        q.bind(i++, cursor.timestamp);
        q.bind(i++, cursor.id);
        if (!connectionName.empty()) q.bind(i++, connectionName);
        q.bind(i++, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
        while (q.executeStep()) {
            // Moved on before the value is decoded, so a row that cannot be decoded is passed over
            // and not met again on the next page.
            page.cursor = {q.getColumn(1).getInt64(), q.getColumn(0).getInt64()};
            ++count;
            auto value = decodeHistoryValue(q.getColumn(2).getString());
            if (!value) continue;
            HistorySample s;
            s.tagPath = tagPath;
            s.timestamp = page.cursor.timestamp * kTicksPerSecond;
            s.value = std::move(*value);
            s.quality = static_cast<core::TagQuality>(q.getColumn(3).getInt());
            s.connectionName = q.getColumn(4).getString();
            page.samples.push_back(std::move(s));
        }
        // Counts rows read, not samples kept, so undecodable rows do not end the paging early.
        // When exactly limit rows were left this is still true, and the next page comes back empty
        // with hasMore false.
        page.hasMore = count == limit;
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] queryRangePage() failed: {}", platform::sanitizedForLog(e.what()));
        // The samples read so far and the cursor of the last row reached stay in the page.
        page.failed = true;
        page.hasMore = false;
    }
    return page;
}

// Matches the connection name exactly, with no form that means every connection. Rows come grouped
// by path and in time order within a path; undecodable ones are left out, and an error is logged
// without being thrown.
std::vector<HistorySample> SqliteBackend::queryAllForConnection(const std::string& connectionName,
                                                                std::int64_t start, std::int64_t end) {
    Lock lock(mutex_);
    std::vector<HistorySample> out;
    if (!db_) return out;
    try {
        SQLite::Statement q(*db_,
                            "SELECT tag_path, timestamp, value, quality FROM tag_history WHERE connection_name = ? AND "
                            "timestamp BETWEEN ? AND ? ORDER BY tag_path ASC, timestamp ASC");
        q.bind(1, connectionName);
        q.bind(2, ticksToSeconds(start));
        q.bind(3, ticksToSeconds(end));
        while (q.executeStep()) {
            auto value = decodeHistoryValue(q.getColumn(2).getString());
            if (!value) continue;
            out.push_back(HistorySample{q.getColumn(0).getString(), std::move(*value),
                                        static_cast<core::TagQuality>(q.getColumn(3).getInt()),
                                        q.getColumn(1).getInt64() * kTicksPerSecond, connectionName});
        }
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] queryAllForConnection('{}') failed: {}", connectionName,
                      platform::sanitizedForLog(e.what()));
    }
    return out;
}

// The end counts, in whole seconds, and the delete does not look at values, so rows that
// queryAllForConnection() leaves out as undecodable go too. An error is only logged.
void SqliteBackend::pruneRangeForConnection(const std::string& connectionName, std::int64_t end) {
    Lock lock(mutex_);
    if (!db_) return;
    try {
        SQLite::Statement q(*db_, "DELETE FROM tag_history WHERE connection_name = ? AND timestamp <= ?");
        q.bind(1, connectionName);
        q.bind(2, ticksToSeconds(end));
        q.exec();
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] pruneRangeForConnection('{}') failed: {}", connectionName,
                      platform::sanitizedForLog(e.what()));
    }
}

// A bound of 0 bytes means none.
std::vector<JsonRow> SqliteBackend::runQuery(const std::string& sql, const QueryParams& params) {
    return runQueryBounded(sql, params, 0);
}

// Turns the table into rows keyed by column label. Of two columns with the same label the later
// one overwrites the earlier, hence the ByName count. Whether rows were cut off is not passed on;
// runQueryTable() tells that.
std::vector<JsonRow> SqliteBackend::runQueryBounded(const std::string& sql, const QueryParams& params,
                                                    std::uint64_t maxBytes) {
    QueryTable table = readTable(sql, params, {}, maxBytes, RowByteBudget::Columns::ByName);
    std::vector<JsonRow> rows;
    for (auto& values : table.rows) {
        JsonRow row;
        for (std::size_t c = 0; c < values.size(); ++c) row[table.labels[c]] = std::move(values[c]);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Keeps columns by position, so repeated labels survive and the budget counts every column.
QueryTable SqliteBackend::runQueryTable(const std::string& sql, const QueryParams& params, std::stop_token stop,
                                        std::uint64_t maxBytes) {
    return readTable(sql, params, std::move(stop), maxBytes, RowByteBudget::Columns::Every);
}

// The shared path of the parameter forms: check the text, replace named parameters with
// placeholders, ask SQLite whether the result writes, then run it under a deadline and a byte
// budget. mutex_ is held throughout, so other callers wait while the query runs.
QueryTable SqliteBackend::readTable(const std::string& sql, const QueryParams& params, std::stop_token stop,
                                    std::uint64_t maxBytes, RowByteBudget::Columns kept) {
    Lock lock(mutex_);
    if (!db_) return {};
    if (!isReadOnlySql(sql)) {
        spdlog::warn("[SqliteBackend] runQuery(params) rejected non-SELECT statement.");
        throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    }
    const BoundSql bound = bindNamedParameters(sql, params, PlaceholderStyle::Question);
    // Checks the bound text, since that is what will be prepared and run.
    requireReadOnly(*db_, bound.sql, "runQuery");
    QueryTable table;
    // A read-only statement of a caller's own: bounded, so it cannot hold this connection for ever.
    SqliteDeadline deadline(db_->getHandle(), std::chrono::steady_clock::now() + kSqliteQueryTime, std::move(stop));
    try {
        SQLite::Statement q(*db_, bound.sql);
        // Placeholders count from 1 and the vector from 0.
        for (std::size_t i = 0; i < bound.values.size(); ++i) bindJson(q, static_cast<int>(i + 1), bound.values[i]);
        const int cols = q.getColumnCount();
        for (int c = 0; c < cols; ++c) table.labels.push_back(q.getColumnName(c));
        RowByteBudget budget(maxBytes, table.labels, kept);
        while (q.executeStep()) {
            std::vector<nlohmann::json> values;
            for (int c = 0; c < cols; ++c) {
                const auto col = q.getColumn(c);
                // SQLite gives each value a type of its own, not each column, so the type is asked
                // again for every cell. Text and blobs both take the default branch.
                switch (col.getType()) {
                    case SQLITE_NULL: values.emplace_back(nullptr); break;
                    case SQLITE_INTEGER: values.emplace_back(col.getInt64()); break;
                    case SQLITE_FLOAT: values.emplace_back(col.getDouble()); break;
                    default: values.emplace_back(col.getString()); break;
                }
            }
            // The row that would go over the budget is dropped whole and ends the read; truncated
            // tells the caller that the answer is not complete.
            if (!budget.take([&](std::size_t c) { return RowByteBudget::valueBytes(values[c]); })) {
                table.truncated = true;
                break;
            }
            table.rows.push_back(std::move(values));
        }
    } catch (const std::exception& e) {
        // When the deadline or the stop ends a statement, SQLite's own message only says that it
        // was interrupted, so the deadline object supplies the reason. It is declared outside the
        // try block so that it can still be asked here.
        const std::string reason = deadline.stopped()    ? std::string(kStatementCancelled)
                                   : deadline.timedOut() ? "the query ran longer than " +
                                                               std::to_string(kSqliteQueryTime.count()) + " s"
                                                         : std::string(e.what());
        // A cancel that was asked for has its own exception type and is not logged as an error.
        if (deadline.stopped()) throw StatementCancelledError("runQuery failed: " + reason);
        spdlog::error("[SqliteBackend] runQuery(params) failed: {}", platform::sanitizedForLog(reason, 500));
        throw std::runtime_error("runQuery failed: " + reason);
    }
    return table;
}

std::vector<TextRow> SqliteBackend::runQuery(const std::string& sql) {
    return runQueryBounded(sql, 0);
}

// The form without parameters: values come back as text, with the same checks and the same time
// limit but no stop token. Rows past the budget are left off without a mark.
std::vector<TextRow> SqliteBackend::runQueryBounded(const std::string& sql, std::uint64_t maxBytes) {
    Lock lock(mutex_);
    if (!db_) return {};
    if (!isReadOnlySql(sql)) {
        const std::string keyword = firstSqlKeyword(sql);
        spdlog::warn("[SqliteBackend] runQuery rejected non-SELECT statement (first keyword: '{}').", keyword);
        throw std::runtime_error("runQuery is restricted to SELECT/WITH statements; got '" + keyword + "'");
    }
    requireReadOnly(*db_, sql, "runQuery");
    std::vector<TextRow> rows;
    SqliteDeadline deadline(db_->getHandle(), std::chrono::steady_clock::now() + kSqliteQueryTime);
    try {
        SQLite::Statement q(*db_, sql);
        const int cols = q.getColumnCount();
        std::vector<std::string> labels;
        for (int c = 0; c < cols; ++c) labels.push_back(q.getColumnName(c));
        RowByteBudget budget(maxBytes, labels);
        while (q.executeStep()) {
            std::vector<std::string> values;
            std::vector<bool> nulls;
            for (int c = 0; c < cols; ++c) {
                const auto column = q.getColumn(c);
                // Noted apart from the text, because getString() does not show whether a value was
                // NULL.
                nulls.push_back(column.isNull());
                values.push_back(column.getString());
            }
            // A NULL counts as the typed forms count it.
            if (!budget.take([&](std::size_t c) { return nulls[c] ? std::uint64_t{8} : values[c].size(); })) break;
            TextRow row;
            for (int c = 0; c < cols; ++c) row[labels[c]] = std::move(values[c]);
            rows.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] runQuery() failed: {}", platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("runQuery failed: ") + e.what());
    }
    return rows;
}

namespace {

// Allows a write only when its first keyword is one of the three, so one that opens with WITH is
// refused. logForm must hold exactly one placeholder, for the keyword; fmt::runtime is needed
// because the format is not a compile-time constant here.
void requireWriteKeyword(const std::string& sql, const char* logForm) {
    const std::string keyword = firstSqlKeyword(sql);
    if (keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE") return;
    spdlog::warn(fmt::runtime(logForm), keyword);
    throw std::runtime_error("runNonQuery is restricted to INSERT/UPDATE/DELETE; got '" + keyword + "'");
}

}  // namespace

// Returns the number of rows changed. With no open database it throws, where the reads answer
// empty, so a lost write cannot pass for one that changed nothing.
std::int32_t SqliteBackend::runNonQuery(const std::string& sql, const QueryParams& params) {
    Lock lock(mutex_);
    if (!db_) throw std::runtime_error("SqliteBackend: database not open");
    requireWriteKeyword(sql, "[SqliteBackend] runNonQuery(params) rejected statement (first keyword: '{}').");
    const BoundSql bound = bindNamedParameters(sql, params, PlaceholderStyle::Question);
    try {
        SQLite::Statement q(*db_, bound.sql);
        for (std::size_t i = 0; i < bound.values.size(); ++i) bindJson(q, static_cast<int>(i + 1), bound.values[i]);
        return q.exec();
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] runNonQuery(params) failed: {}", platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("runNonQuery failed: ") + e.what());
    }
}

std::int32_t SqliteBackend::runNonQuery(const std::string& sql) {
    Lock lock(mutex_);
    if (!db_) throw std::runtime_error("SqliteBackend: database not open");
    requireWriteKeyword(sql, "[SqliteBackend] runNonQuery rejected statement (first keyword: '{}').");
    try {
        SQLite::Statement q(*db_, sql);
        return q.exec();
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] runNonQuery() failed: {}", platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("runNonQuery failed: ") + e.what());
    }
}

// Reads buffered rows by id, the order they were inserted, starting after afterId. firstId, lastId
// and rowsRead cover undecodable rows as well, while samples and ids hold the decoded ones at
// matching positions. For rows 7, 8 and 9 where 8 does not decode, the page has firstId 7, lastId
// 9, rowsRead 3 and ids 7 and 9.
BufferPage SqliteBackend::readBufferPage(const std::string& connectionName, std::int64_t afterId,
                                         std::uint64_t limit) {
    Lock lock(mutex_);
    BufferPage page;
    if (!db_) return page;
    try {
        SQLite::Statement q(*db_,
                            "SELECT id, tag_path, timestamp, value, quality FROM tag_history WHERE connection_name = ? "
                            "AND id > ? ORDER BY id ASC LIMIT ?");
        q.bind(1, connectionName);
        q.bind(2, afterId);
        q.bind(3, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
        while (q.executeStep()) {
            const std::int64_t id = q.getColumn(0).getInt64();
            // Tested before the count goes up, so only the first row sets it.
            if (page.rowsRead == 0) page.firstId = id;
            page.lastId = id;
            ++page.rowsRead;
            auto value = decodeHistoryValue(q.getColumn(3).getString());
            if (!value) continue;
            page.samples.push_back(HistorySample{q.getColumn(1).getString(), std::move(*value),
                                                 static_cast<core::TagQuality>(q.getColumn(4).getInt()),
                                                 q.getColumn(2).getInt64() * kTicksPerSecond, connectionName});
            page.ids.push_back(id);
        }
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] readBufferPage('{}') failed: {}", connectionName,
                      platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("readBufferPage failed: ") + e.what());
    }
    return page;
}

// Removes everything the connection has up to and including lastId, also rows that
// readBufferPage() could not decode. It throws on failure, so the caller knows that the rows are
// still there.
void SqliteBackend::pruneBufferThroughRowid(const std::string& connectionName, std::int64_t lastId) {
    Lock lock(mutex_);
    if (!db_) return;
    try {
        SQLite::Statement q(*db_, "DELETE FROM tag_history WHERE connection_name = ? AND id <= ?");
        q.bind(1, connectionName);
        q.bind(2, lastId);
        q.exec();
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] pruneBufferThroughRowid('{}') failed: {}", connectionName,
                      platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("pruneBufferThroughRowid failed: ") + e.what());
    }
}

// For rows that do not form one closed range. One transaction covers all ids, so a failure removes
// none of them; an id that is already gone matches nothing and is no error.
void SqliteBackend::deleteBufferRows(const std::string& connectionName, std::span<const std::int64_t> ids) {
    Lock lock(mutex_);
    if (!db_ || ids.empty()) return;
    try {
        SQLite::Transaction tx(*db_);
        SQLite::Statement q(*db_, "DELETE FROM tag_history WHERE connection_name = ? AND id = ?");
        for (const auto id : ids) {
            q.reset();
            q.bind(1, connectionName);
            q.bind(2, id);
            q.exec();
        }
        tx.commit();
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] deleteBufferRows('{}') failed: {}", connectionName,
                      platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("deleteBufferRows failed: ") + e.what());
    }
}

// Moves an id range, both ends included, from tag_history to dead_letter, with the error text and
// the number of attempts. Copy and delete share a transaction, so a row is not lost between the
// tables or kept in both. The stored text is copied undecoded, so unreadable values can be moved
// too.
void SqliteBackend::deadLetterBufferRows(const std::string& connectionName, std::int64_t firstId,
                                         std::int64_t lastId, const std::string& error, std::int32_t attempts) {
    Lock lock(mutex_);
    if (!db_) return;
    try {
        SQLite::Transaction tx(*db_);
        // Made on first use and not by a migration, which is why pruneExpiredBatch() asks
        // hasTable() before touching it.
        db_->exec(
            "CREATE TABLE IF NOT EXISTS dead_letter ( id INTEGER PRIMARY KEY AUTOINCREMENT, original_id INTEGER NOT "
            "NULL, connection_name TEXT NOT NULL, tag_path TEXT NOT NULL, timestamp INTEGER NOT NULL, value TEXT NOT "
            "NULL, quality INTEGER NOT NULL, error TEXT NOT NULL, failed_at INTEGER NOT NULL, attempts INTEGER NOT "
            "NULL)");
        SQLite::Statement copy(*db_,
                               "INSERT INTO dead_letter (original_id, connection_name, tag_path, timestamp, value, "
                               "quality, error, failed_at, attempts) SELECT id, connection_name, tag_path, timestamp, "
                               "value, quality, ?, ?, ? FROM tag_history WHERE connection_name = ? AND id >= ? AND id "
                               "<= ? ORDER BY id");
        copy.bind(1, error);
        // In seconds, the unit in which pruneExpiredBatch() compares failed_at with its cutoff.
        copy.bind(2, ticksToSeconds(core::nowTicks()));
        copy.bind(3, attempts);
        copy.bind(4, connectionName);
        copy.bind(5, firstId);
        copy.bind(6, lastId);
        copy.exec();
        SQLite::Statement del(*db_, "DELETE FROM tag_history WHERE connection_name = ? AND id >= ? AND id <= ?");
        del.bind(1, connectionName);
        del.bind(2, firstId);
        del.bind(3, lastId);
        del.exec();
        tx.commit();
    } catch (const std::exception& e) {
        spdlog::error("[SqliteBackend] deadLetterBufferRows('{}') failed: {}", connectionName,
                      platform::sanitizedForLog(e.what()));
        throw std::runtime_error(std::string("deadLetterBufferRows failed: ") + e.what());
    }
}

// LIMIT 1 stops at the first match, so the cost does not grow with the buffer. A database error is
// not caught here and reaches the caller.
bool SqliteBackend::hasBufferedRows(const std::string& connectionName) {
    Lock lock(mutex_);
    if (!db_) return false;
    SQLite::Statement q(*db_, "SELECT 1 FROM tag_history WHERE connection_name = ? LIMIT 1");
    q.bind(1, connectionName);
    return q.executeStep();
}

// Needs an open db_ and the caller's lock, as it checks neither.
bool SqliteBackend::hasTable(const char* name) {
    SQLite::Statement q(*db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, name);
    return q.executeStep();
}

// batch_id is the primary key, so INSERT OR REPLACE on the same batch overwrites its range instead
// of adding a second row. Needs an open db_ and the caller's lock.
void SqliteBackend::ensureInDoubtTable() {
    db_->exec(
        "CREATE TABLE IF NOT EXISTS buffer_in_doubt (batch_id TEXT PRIMARY KEY, connection_name TEXT NOT NULL, "
        "first_id INTEGER NOT NULL, last_id INTEGER NOT NULL)");
}

// Notes an id range for rows that are already stored, where storeTagged() notes it along with the
// insert. Errors pass to the caller.
void SqliteBackend::markInDoubt(const std::string& connectionName, std::int64_t firstId, std::int64_t lastId,
                                const std::string& batchId) {
    Lock lock(mutex_);
    if (!db_) return;
    ensureInDoubtTable();
    SQLite::Statement q(*db_,
                        "INSERT OR REPLACE INTO buffer_in_doubt (batch_id, connection_name, first_id, last_id) VALUES "
                        "(?, ?, ?, ?)");
    q.bind(1, batchId);
    q.bind(2, connectionName);
    q.bind(3, firstId);
    q.bind(4, lastId);
    q.exec();
}

// Lists the connection's open batches, lowest ids first. The table is made on first use, so its
// absence simply means that there are none.
std::vector<InDoubtBatch> SqliteBackend::inDoubtBatches(const std::string& connectionName) {
    Lock lock(mutex_);
    std::vector<InDoubtBatch> out;
    if (!db_ || !hasTable("buffer_in_doubt")) return out;
    SQLite::Statement q(*db_,
                        "SELECT batch_id, first_id, last_id FROM buffer_in_doubt WHERE connection_name = ? ORDER BY "
                        "first_id");
    q.bind(1, connectionName);
    while (q.executeStep())
        out.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()});
    return out;
}

// Ends the doubt about a batch. If it was committed, its rows are deleted, since they are no
// longer needed here; if not, they stay as ordinary buffered rows and only the note goes. One
// transaction covers both deletes, so a note cannot vanish while the rows of a committed batch
// remain. The table has to exist already, as it does for a batch from inDoubtBatches().
void SqliteBackend::settleInDoubt(const std::string& connectionName, const InDoubtBatch& batch, bool committed) {
    Lock lock(mutex_);
    if (!db_) return;
    SQLite::Transaction tx(*db_);
    if (committed) {
        SQLite::Statement del(*db_, "DELETE FROM tag_history WHERE connection_name = ? AND id >= ? AND id <= ?");
        del.bind(1, connectionName);
        del.bind(2, batch.firstId);
        del.bind(3, batch.lastId);
        del.exec();
    }
    SQLite::Statement clear(*db_, "DELETE FROM buffer_in_doubt WHERE batch_id = ?");
    clear.bind(1, batch.batchId);
    clear.exec();
    tx.commit();
}

}  // namespace ostrel::historian
