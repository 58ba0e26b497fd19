#include <format>
#include "historian/PostgreSqlBackend.h"

#include <poll.h>

#include <charconv>

#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include "historian/HistorySql.h"

namespace ostrel::historian {

namespace {

using Clock = std::chrono::steady_clock;

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Waits until the socket is ready or the deadline passes; false on timeout.
bool waitSocket(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let libpq report the socket's error
    }
}

std::int64_t fieldInt64(const char* text) {
    std::int64_t v = 0;
    const std::string_view s(text ? text : "");
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc()) throw std::invalid_argument("not a number: " + std::string(s));
    return v;
}

std::optional<double> fieldDouble(const char* text) {
    if (!text || !*text) return std::nullopt;
    return std::strtod(text, nullptr);
}

}  // namespace

class PostgreSqlBackend::Result {
public:
    explicit Result(PGresult* r = nullptr) : r_(r) {}
    Result(Result&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    Result& operator=(Result&& o) noexcept {
        std::swap(r_, o.r_);
        return *this;
    }
    ~Result() {
        if (r_) PQclear(r_);
    }
    PGresult* get() const { return r_; }
    int rows() const { return r_ ? PQntuples(r_) : 0; }
    int cols() const { return r_ ? PQnfields(r_) : 0; }
    bool isNull(int row, int col) const { return PQgetisnull(r_, row, col); }
    const char* text(int row, int col) const { return PQgetvalue(r_, row, col); }

private:
    PGresult* r_;
};

PostgreSqlBackend::PostgreSqlBackend(ServerConnectionSettings settings, ServerDeadlines deadlines)
    : settings_(std::move(settings)), deadlines_(deadlines) {}

PostgreSqlBackend::~PostgreSqlBackend() {
    close();
}

std::string PostgreSqlBackend::target() const {
    return settings_.host + ":" + std::to_string(settings_.port) + " (" + settings_.database + ")";
}

bool PostgreSqlBackend::isOpen() const {
    std::lock_guard lock(mutex_);
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void PostgreSqlBackend::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void PostgreSqlBackend::closeLocked() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool PostgreSqlBackend::open() {
    std::lock_guard lock(mutex_);
    return openLocked();
}

bool PostgreSqlBackend::reconnect() {
    // A fresh connection with its own deadline (a reset would block without
    // one) that also migrates again, so a dropped table comes back.
    std::lock_guard lock(mutex_);
    closeLocked();
    return openLocked();
}

bool PostgreSqlBackend::openLocked() {
    closeLocked();
    if (settings_.tls == TlsMode::Invalid) {
        spdlog::error("[Historian] PostgreSQL connection to {}:{} refused: its tls setting is not one of off, prefer, "
                      "require, verify-full. Fix the connection in Vestrin.",
                      settings_.host, settings_.port);
        return false;
    }
    const std::string port = std::to_string(settings_.port);
    std::vector<const char*> keys{"host", "port", "dbname", "user", "password", "sslmode"};
    std::vector<const char*> values{settings_.host.c_str(), port.c_str(), settings_.database.c_str(),
                                    settings_.user.c_str(), settings_.password.c_str()};
    switch (settings_.tls) {
        case TlsMode::Off: values.push_back("disable"); break;
        case TlsMode::Prefer: values.push_back("prefer"); break;
        case TlsMode::Require: values.push_back("require"); break;
        default: values.push_back("verify-full"); break;
    }
    if (settings_.tls != TlsMode::Off) {
        if (!settings_.tlsCaPath.empty()) {
            keys.push_back("sslrootcert");
            values.push_back(settings_.tlsCaPath.c_str());
        } else if (settings_.tls == TlsMode::VerifyFull && PQlibVersion() >= 160000) {
            keys.push_back("sslrootcert");
            values.push_back("system");
        }
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    const auto deadline = Clock::now() + deadlines_.connect;
    conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn_) {
        spdlog::error("[PostgreSqlBackend] Failed to connect: {}", "out of memory");
        return false;
    }
    bool ok = PQstatus(conn_) != CONNECTION_BAD;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (ok && st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED) {
            ok = false;
            break;
        }
        if (!waitSocket(PQsocket(conn_), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
            spdlog::error("[PostgreSqlBackend] Failed to connect: no answer from {}:{} within {} ms", settings_.host,
                          settings_.port, deadlines_.connect.count());
            closeLocked();
            return false;
        }
        st = PQconnectPoll(conn_);
    }
    if (!ok || PQstatus(conn_) != CONNECTION_OK) {
        spdlog::error("[PostgreSqlBackend] Failed to connect: {}", trimmed(PQerrorMessage(conn_)));
        closeLocked();
        return false;
    }
    const bool encrypted = PQsslInUse(conn_) == 1;
    if (!encrypted && (settings_.tls == TlsMode::Require || settings_.tls == TlsMode::VerifyFull)) {
        spdlog::error("[PostgreSqlBackend] Failed to connect: tls={} but the session to {}:{} is not encrypted",
                      tlsModeName(settings_.tls), settings_.host, settings_.port);
        closeLocked();
        return false;
    }
    if (!encrypted && settings_.tls == TlsMode::Prefer)
        spdlog::warn("[PostgreSqlBackend] {}:{} offers no TLS; tls=prefer fell back to an UNENCRYPTED connection. Set "
                     "tls to require or verify-full to refuse plain connections.",
                     settings_.host, settings_.port);
    try {
        createSchema();
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] createSchema failed: {}", e.what());
        closeLocked();
        return false;
    }
    spdlog::info("[PostgreSqlBackend] Connected to {}:{}/{} (tls={}, in use={})", settings_.host, settings_.port,
                 settings_.database, tlsModeName(settings_.tls), encrypted ? "yes" : "no");
    return true;
}

PostgreSqlBackend::Result PostgreSqlBackend::exec(const std::string& sql, const Params& params, bool rows) {
    if (!conn_) throw std::runtime_error("PostgreSqlBackend: not connected");
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    const auto deadline = Clock::now() + deadlines_.statement;
    auto timedOut = [&]() -> Result {
        closeLocked();
        throw std::runtime_error("no answer from the server within " + std::to_string(deadlines_.statement.count()) +
                                 " ms; the session was dropped");
    };
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0))
        throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
    for (;;) {
        const int f = PQflush(conn_);
        if (f == 0) break;
        if (f < 0) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
        if (!waitSocket(PQsocket(conn_), POLLOUT | POLLIN, deadline)) return timedOut();
        if (!PQconsumeInput(conn_)) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
    }
    Result last;
    for (;;) {
        while (PQisBusy(conn_)) {
            if (!waitSocket(PQsocket(conn_), POLLIN, deadline)) return timedOut();
            if (!PQconsumeInput(conn_)) {
                const std::string message = trimmed(PQerrorMessage(conn_));
                throw std::runtime_error(message);
            }
        }
        PGresult* r = PQgetResult(conn_);
        if (!r) break;
        Result next(r);
        // Keep the first failure; otherwise the last result.
        if (!last.get() || (PQresultStatus(last.get()) != PGRES_FATAL_ERROR)) last = std::move(next);
    }
    if (!last.get()) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
    const auto status = PQresultStatus(last.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        if (rows && status != PGRES_TUPLES_OK) throw std::runtime_error("the statement returned no rows");
        return last;
    }
    std::string message = trimmed(PQresultErrorMessage(last.get()));
    if (message.empty()) message = trimmed(PQerrorMessage(conn_));
    const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
    // Classes 22 (data exception) and 23 (integrity) are faults of the rows
    // themselves; anything else (privilege, read-only, missing table) is not.
    if (state && (std::string_view(state).starts_with("22") || std::string_view(state).starts_with("23")))
        throw HistoryDataError(message);
    throw std::runtime_error(message);
}

void PostgreSqlBackend::createSchema() {
    exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
    auto r = exec("SELECT COALESCE(MAX(version), 0) FROM schema_version;", {}, true);
    const int before = r.rows() > 0 && !r.isNull(0, 0) ? static_cast<int>(fieldInt64(r.text(0, 0))) : 0;
    int current = before;
    struct Migration {
        int version;
        const char* description;
        std::vector<const char*> statements;
    };
    const Migration migrations[] = {
        {1,
         "initial tag_history table",
         {"CREATE TABLE IF NOT EXISTS tag_history (id BIGSERIAL PRIMARY KEY, tag_path VARCHAR(512) NOT NULL, "
          "timestamp BIGINT NOT NULL, value TEXT NOT NULL, quality INT NOT NULL)",
          "CREATE INDEX IF NOT EXISTS idx_tag_history_path_time ON tag_history (tag_path, timestamp)"}},
        {2,
         "batch ledger",
         {"CREATE TABLE IF NOT EXISTS ostrel_history_batches (batch_id VARCHAR(64) PRIMARY KEY, stored_at BIGINT NOT "
          "NULL)"}},
    };
    for (const auto& m : migrations) {
        if (m.version <= current) continue;
        try {
            exec("BEGIN");
            for (const char* s : m.statements) exec(s);
            exec("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(m.version)});
            exec("COMMIT");
            spdlog::info("[PostgreSqlBackend] Migration v{} applied: {}", m.version, m.description);
            current = m.version;
        } catch (const std::exception& e) {
            try {
                if (conn_) exec("ROLLBACK");
            } catch (...) {
            }
            spdlog::error("[PostgreSqlBackend] Migration v{} ('{}') failed: {}. Database remains at v{}. Aborting "
                          "further migrations.",
                          m.version, m.description, e.what(), current);
            throw;
        }
    }
    if (current != before) spdlog::info("[PostgreSqlBackend] Schema upgraded from v{} to v{}", before, current);
    exec("DELETE FROM ostrel_history_batches WHERE stored_at < $1",
         {std::to_string(ticksToSeconds(core::nowTicks()) - kLedgerKeepSeconds)});
}

void PostgreSqlBackend::store(std::span<const HistorySample> samples) {
    std::lock_guard lock(mutex_);
    storeLocked(samples, {});
}

void PostgreSqlBackend::storeBatch(std::span<const HistorySample> samples, std::string_view batchId) {
    std::lock_guard lock(mutex_);
    storeLocked(samples, batchId);
}

void PostgreSqlBackend::storeLocked(std::span<const HistorySample> samples, std::string_view batchId) {
    if (!conn_ || samples.empty()) return;
    try {
        exec("BEGIN");
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] store() BEGIN failed: {}", e.what());
        throw std::runtime_error(std::string("PostgreSqlBackend store BEGIN failed: ") + e.what());
    }
    bool dataFault = false;
    std::string message;
    try {
        for (std::size_t at = 0; at < samples.size(); at += kInsertChunk) {
            const std::size_t n = std::min(kInsertChunk, samples.size() - at);
            std::string sql = "INSERT INTO tag_history (tag_path, timestamp, value, quality) VALUES ";
            Params params;
            params.reserve(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                const auto& s = samples[at + i];
                if (i) sql += ',';
                sql += std::format("(${},${},${},${})", 4 * i + 1, 4 * i + 2, 4 * i + 3, 4 * i + 4);
                params.emplace_back(s.tagPath);
                params.emplace_back(std::to_string(ticksToSeconds(s.timestamp)));
                params.emplace_back(encodeHistoryValue(s.value));
                params.emplace_back(std::to_string(static_cast<int>(s.quality)));
            }
            try {
                exec(sql, params);
            } catch (const std::exception& e) {
                spdlog::error("[PostgreSqlBackend] store() batch INSERT failed: {}", e.what());
                throw;
            }
        }
        if (!batchId.empty())
            exec("INSERT INTO ostrel_history_batches (batch_id, stored_at) VALUES ($1, $2)",
                 {std::string(batchId), std::to_string(ticksToSeconds(core::nowTicks()))});
        exec("COMMIT");
        return;
    } catch (const HistoryDataError& e) {
        dataFault = true;
        message = e.what();
    } catch (const std::exception& e) {
        message = e.what();
    }
    try {
        if (conn_) exec("ROLLBACK");
    } catch (...) {
    }
    const std::string text = "PostgreSqlBackend store failed: " + message;
    if (dataFault) throw HistoryDataError(text);
    throw std::runtime_error(text);
}

std::optional<bool> PostgreSqlBackend::hasBatch(std::string_view batchId) {
    std::lock_guard lock(mutex_);
    auto r = exec("SELECT 1 FROM ostrel_history_batches WHERE batch_id = $1", {std::string(batchId)}, true);
    return r.rows() > 0;
}

std::vector<HistorySample> PostgreSqlBackend::samplesFrom(const Result& r, const std::string& tagPath) const {
    std::vector<HistorySample> out;
    for (int i = 0; i < r.rows(); ++i) {
        auto value = decodeHistoryValue(r.text(i, 1));
        if (!value) continue;
        out.push_back(HistorySample{tagPath, std::move(*value), static_cast<core::TagQuality>(fieldInt64(r.text(i, 2))),
                                    fieldInt64(r.text(i, 0)) * kTicksPerSecond, {}});
    }
    return out;
}

std::vector<HistorySample> PostgreSqlBackend::queryRange(const std::string& tagPath, std::int64_t start,
                                                         std::int64_t end, const std::string&, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (!conn_) return {};
    try {
        std::string sql =
            "SELECT timestamp, value, quality FROM tag_history WHERE tag_path = $1 AND timestamp BETWEEN $2 AND $3 "
            "ORDER BY timestamp ASC, id ASC";
        Params params{tagPath, std::to_string(ticksToSeconds(start)), std::to_string(ticksToSeconds(end))};
        if (limit > 0) {
            sql += " LIMIT $4";
            params.emplace_back(std::to_string(limit));
        }
        return samplesFrom(exec(sql, params, true), tagPath);
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] queryRange() failed: {}", e.what());
        throw HistoryReadError(std::string("the history database failed reading the range: ") + e.what());
    }
}

std::optional<HistorySample> PostgreSqlBackend::queryLatest(const std::string& tagPath, const std::string&) {
    std::lock_guard lock(mutex_);
    if (!conn_) return std::nullopt;
    try {
        auto rows = samplesFrom(exec("SELECT timestamp, value, quality FROM tag_history WHERE tag_path = $1 ORDER BY "
                                     "timestamp DESC, id DESC LIMIT 1",
                                     {tagPath}, true),
                                tagPath);
        if (!rows.empty()) return rows.front();
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] queryLatest() failed: {}", e.what());
    }
    return std::nullopt;
}

std::optional<HistorySample> PostgreSqlBackend::queryPreceding(const std::string& tagPath, std::int64_t before,
                                                               const std::string&) {
    std::lock_guard lock(mutex_);
    if (!conn_) return std::nullopt;
    try {
        auto r = exec("SELECT timestamp, value, quality FROM tag_history WHERE tag_path = $1 AND timestamp < $2 ORDER "
                      "BY timestamp DESC, id DESC LIMIT 1",
                      {tagPath, std::to_string(ticksToSeconds(before))}, true);
        if (r.rows() == 0) return std::nullopt;
        auto rows = samplesFrom(r, tagPath);
        if (rows.empty()) return std::nullopt;
        return rows.front();
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] queryPreceding() failed: {}", e.what());
        throw HistoryReadError("the history database failed reading the row before the range");
    }
}

HistoryPage PostgreSqlBackend::queryRangePage(const std::string& tagPath, std::int64_t, std::int64_t end,
                                              HistoryCursor cursor, std::uint64_t limit, const std::string&) {
    std::lock_guard lock(mutex_);
    HistoryPage page;
    page.cursor = cursor;
    if (!conn_ || limit == 0) return page;
    try {
        auto r = exec("SELECT id, timestamp, value, quality FROM tag_history WHERE tag_path = $1 AND timestamp >= $2 "
                      "AND timestamp <= $3 AND (timestamp > $2 OR id > $4) ORDER BY timestamp ASC, id ASC LIMIT $5",
                      {tagPath, std::to_string(cursor.timestamp), std::to_string(ticksToSeconds(end)),
                       std::to_string(cursor.id), std::to_string(limit)},
                      true);
        for (int i = 0; i < r.rows(); ++i) {
            page.cursor = {fieldInt64(r.text(i, 1)), fieldInt64(r.text(i, 0))};
            auto value = decodeHistoryValue(r.text(i, 2));
            if (!value) continue;
            page.samples.push_back(HistorySample{tagPath, std::move(*value),
                                                 static_cast<core::TagQuality>(fieldInt64(r.text(i, 3))),
                                                 page.cursor.timestamp * kTicksPerSecond, {}});
        }
        page.hasMore = static_cast<std::uint64_t>(r.rows()) == limit;
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] queryRangePage() failed: {}", e.what());
        page = HistoryPage{};
        page.cursor = cursor;
        page.failed = true;
    }
    return page;
}

std::vector<HistoryBucket> PostgreSqlBackend::queryAggregated(const std::string& tagPath, std::int64_t start,
                                                              std::int64_t end, std::int32_t buckets,
                                                              const std::string&) {
    std::lock_guard lock(mutex_);
    std::vector<HistoryBucket> out;
    if (!conn_) return out;
    const auto layout = bucketLayout(start, end, buckets);
    const std::string num = numericValueSql(SqlDialect::PostgreSQL, "value");
    const std::string key = packedTimestampSql(SqlDialect::PostgreSQL, "timestamp");
    const std::string good = "CASE WHEN quality = 0 THEN (" + num + ") ELSE NULL END";
    const std::string sql =
        "SELECT (timestamp - $1) / $2 AS bucket_idx, MIN(" + good + ") AS min_val, MAX(" + good + ") AS max_val, AVG(" +
        good + ") AS avg_val, COUNT(" + good + ") AS cnt_good, COUNT(" + num +
        ") AS cnt_any, SUM(CASE WHEN quality = 0 THEN 1 ELSE 0 END) AS good_count, SUM(CASE WHEN quality != 0 THEN "
        "1 ELSE 0 END) AS bad_count, MIN(" +
        key + " || '|' || CAST(" + good + " AS TEXT)) AS first_packed, MAX(" + key + " || '|' || CAST(" + good +
        " AS TEXT)) AS last_packed FROM tag_history WHERE tag_path = $3 AND timestamp BETWEEN $1 AND $4 GROUP BY "
        "bucket_idx ORDER BY bucket_idx ASC";
    try {
        auto r = exec(sql,
                      {std::to_string(layout.startSeconds), std::to_string(layout.width), tagPath,
                       std::to_string(layout.endSeconds)},
                      true);
        for (int i = 0; i < r.rows(); ++i) {
            AggregateRow row;
            row.bucketIndex = fieldInt64(r.text(i, 0));
            row.minVal = r.isNull(i, 1) ? std::nullopt : fieldDouble(r.text(i, 1));
            row.maxVal = r.isNull(i, 2) ? std::nullopt : fieldDouble(r.text(i, 2));
            row.avgVal = r.isNull(i, 3) ? std::nullopt : fieldDouble(r.text(i, 3));
            row.countGood = fieldInt64(r.text(i, 4));
            row.countAny = fieldInt64(r.text(i, 5));
            row.goodCount = fieldInt64(r.text(i, 6));
            row.badCount = fieldInt64(r.text(i, 7));
            row.firstPacked = r.text(i, 8);
            row.lastPacked = r.text(i, 9);
            if (auto b = bucketFromRow(row, layout)) out.push_back(*b);
        }
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] queryAggregated() failed: {}", e.what());
        throw HistoryReadError(std::string("the history database failed computing the buckets: ") + e.what());
    }
    return out;
}

std::vector<std::string> PostgreSqlBackend::getAllPaths(const std::string&) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return out;
    try {
        auto r = exec("SELECT DISTINCT tag_path FROM tag_history ORDER BY tag_path ASC", {}, true);
        for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0));
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] getAllPaths() failed: {}", e.what());
    }
    return out;
}

void PostgreSqlBackend::pruneExpired(std::int64_t cutoff) {
    std::lock_guard lock(mutex_);
    if (!conn_) return;
    try {
        exec("DELETE FROM tag_history WHERE timestamp < $1", {std::to_string(ticksToSeconds(cutoff))});
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] pruneExpired() failed: {}", e.what());
    }
}

std::int64_t PostgreSqlBackend::pruneExpiredBatch(std::int64_t cutoff, std::uint64_t batchSize, bool scan) {
    std::lock_guard lock(mutex_);
    if (!conn_ || batchSize == 0) return 0;
    const std::string cut = std::to_string(ticksToSeconds(cutoff));
    const std::string batch = std::to_string(batchSize);
    try {
        auto r = exec("SELECT MAX(id) FROM (SELECT id FROM tag_history ORDER BY id LIMIT $1::bigint) w", {batch}, true);
        const std::int64_t maxId = r.rows() > 0 && !r.isNull(0, 0) ? fieldInt64(r.text(0, 0)) : 0;
        if (maxId > 0) {
            auto d = exec("DELETE FROM tag_history WHERE id <= $1::bigint AND timestamp < $2::bigint",
                          {std::to_string(maxId), cut});
            const std::int64_t deleted = fieldInt64(PQcmdTuples(d.get()));
            if (deleted > 0) return deleted;
        }
        if (!scan) return 0;
        auto d = exec("DELETE FROM tag_history WHERE id IN (SELECT id FROM tag_history WHERE timestamp < $1::bigint "
                      "LIMIT $2::bigint)",
                      {cut, batch});
        return fieldInt64(PQcmdTuples(d.get()));
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] pruneExpiredBatch() failed: {}", e.what());
        return 0;
    }
}

std::vector<HistorySample> PostgreSqlBackend::queryAllForConnection(const std::string&, std::int64_t, std::int64_t) {
    throw std::runtime_error("queryAllForConnection not supported by this backend type");
}

void PostgreSqlBackend::pruneRangeForConnection(const std::string&, std::int64_t) {
    throw std::runtime_error("pruneRangeForConnection not supported by this backend type");
}

namespace {

ColumnKind kindOf(Oid type) {
    switch (type) {
        case 16: return ColumnKind::Boolean;
        case 20:
        case 21:
        case 23: return ColumnKind::Integer;
        case 700:
        case 701:
        case 1700: return ColumnKind::Real;
        default: return ColumnKind::Text;
    }
}

}  // namespace

std::vector<JsonRow> PostgreSqlBackend::runQuery(const std::string& sql, const QueryParams& params) {
    std::lock_guard lock(mutex_);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error("PostgreSqlBackend: not connected");
    if (!isReadOnlySql(sql)) throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    const BoundSql bound = bindNamedParameters(sql, params, PlaceholderStyle::Numbered);
    Params values;
    for (const auto& v : bound.values)
        values.push_back(v.is_null() ? std::nullopt : std::optional<std::string>(jsonParameterText(v)));
    try {
        // A read-only transaction: the server refuses any write the text hides.
        exec("BEGIN READ ONLY");
        Result r;
        try {
            r = exec(bound.sql, values, true);
        } catch (...) {
            if (conn_) exec("ROLLBACK");
            throw;
        }
        exec("COMMIT");
        std::vector<JsonRow> rows;
        for (int i = 0; i < r.rows(); ++i) {
            JsonRow row;
            for (int c = 0; c < r.cols(); ++c)
                row[PQfname(r.get(), c)] =
                    r.isNull(i, c) ? nlohmann::json(nullptr) : jsonValueFromText(kindOf(PQftype(r.get(), c)), r.text(i, c));
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] runQuery(params) failed: {}", e.what());
        throw std::runtime_error(std::string("runQuery failed: ") + e.what());
    }
}

std::vector<TextRow> PostgreSqlBackend::runQuery(const std::string& sql) {
    std::lock_guard lock(mutex_);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error("PostgreSqlBackend: not connected");
    if (!isReadOnlySql(sql)) throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    try {
        exec("BEGIN READ ONLY");
        Result r;
        try {
            r = exec(sql, {}, true);
        } catch (...) {
            if (conn_) exec("ROLLBACK");
            throw;
        }
        exec("COMMIT");
        std::vector<TextRow> rows;
        for (int i = 0; i < r.rows(); ++i) {
            TextRow row;
            for (int c = 0; c < r.cols(); ++c) row[PQfname(r.get(), c)] = r.isNull(i, c) ? "" : r.text(i, c);
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] runQuery() failed: {}", e.what());
        throw std::runtime_error(std::string("runQuery failed: ") + e.what());
    }
}

namespace {

std::int32_t affected(PGresult* r) {
    std::int32_t n = 0;
    const std::string_view s(PQcmdTuples(r));
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}

}  // namespace

std::int32_t PostgreSqlBackend::runNonQuery(const std::string& sql, const QueryParams& params) {
    std::lock_guard lock(mutex_);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error("PostgreSqlBackend: not connected");
    requireWriteSql(sql);
    const BoundSql bound = bindNamedParameters(sql, params, PlaceholderStyle::Numbered);
    Params values;
    for (const auto& v : bound.values)
        values.push_back(v.is_null() ? std::nullopt : std::optional<std::string>(jsonParameterText(v)));
    try {
        return affected(exec(bound.sql, values).get());
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] runNonQuery(params) failed: {}", e.what());
        throw std::runtime_error(std::string("runNonQuery failed: ") + e.what());
    }
}

std::int32_t PostgreSqlBackend::runNonQuery(const std::string& sql) {
    std::lock_guard lock(mutex_);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error("PostgreSqlBackend: not connected");
    requireWriteSql(sql);
    try {
        return affected(exec(sql).get());
    } catch (const std::exception& e) {
        spdlog::error("[PostgreSqlBackend] runNonQuery() failed: {}", e.what());
        throw std::runtime_error(std::string("runNonQuery failed: ") + e.what());
    }
}

}  // namespace ostrel::historian
