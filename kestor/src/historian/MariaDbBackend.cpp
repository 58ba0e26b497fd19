#include "historian/MariaDbBackend.h"

#include <charconv>
#include <cstring>
#include <format>
#include <memory>

#include <mysql.h>
#include <errmsg.h>
#include <spdlog/spdlog.h>

namespace ostrel::historian {

namespace {

unsigned int wholeSeconds(std::chrono::milliseconds d) {
    return static_cast<unsigned int>(std::max<long long>(1, (d.count() + 999) / 1000));
}

bool sessionGone(unsigned int code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
           code == CR_CONN_HOST_ERROR;
}

ColumnKind kindOfField(enum_field_types type) {
    switch (type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR: return ColumnKind::Integer;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE: return ColumnKind::Real;
        default: return ColumnKind::Text;
    }
}

std::int64_t toInt64(const std::optional<std::string>& text) {
    std::int64_t v = 0;
    if (!text) return 0;
    const auto res = std::from_chars(text->data(), text->data() + text->size(), v);
    if (res.ec != std::errc()) throw std::invalid_argument("not a number: " + *text);
    return v;
}

std::optional<double> toDouble(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return std::strtod(text->c_str(), nullptr);
}

struct StatementCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

MariaDbBackend::Param paramOf(const nlohmann::json& v) {
    if (v.is_null()) return std::monostate{};
    if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_float()) return v.get<double>();
    return v.get<std::string>();  // objects and arrays: the library's type error
}

std::vector<MariaDbBackend::Param> paramsOf(const BoundSql& bound) {
    std::vector<MariaDbBackend::Param> out;
    out.reserve(bound.values.size());
    for (const auto& v : bound.values) out.push_back(paramOf(v));
    return out;
}

}  // namespace

MariaDbBackend::MariaDbBackend(ServerConnectionSettings settings, ServerDeadlines deadlines)
    : settings_(std::move(settings)), deadlines_(deadlines) {}

MariaDbBackend::~MariaDbBackend() {
    close();
}

std::string MariaDbBackend::target() const {
    return settings_.host + ":" + std::to_string(settings_.port) + " (" + settings_.database + ")";
}

bool MariaDbBackend::usable() const {
    return session_ && !lost_;
}

bool MariaDbBackend::isOpen() const {
    std::lock_guard lock(mutex_);
    return usable();
}

void MariaDbBackend::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void MariaDbBackend::closeLocked() {
    if (session_) mysql_close(session_);
    session_ = nullptr;
    lost_ = false;
}

bool MariaDbBackend::open() {
    std::lock_guard lock(mutex_);
    return openLocked();
}

bool MariaDbBackend::reconnect() {
    std::lock_guard lock(mutex_);
    closeLocked();
    return openLocked();
}

bool MariaDbBackend::connect(bool withTls) {
    closeLocked();
    session_ = mysql_init(nullptr);
    if (!session_) throw std::runtime_error("out of memory");
    const unsigned int connectSeconds = wholeSeconds(deadlines_.connect);
    const unsigned int ioSeconds = wholeSeconds(deadlines_.statement);
    mysql_optionsv(session_, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_optionsv(session_, MYSQL_OPT_READ_TIMEOUT, &ioSeconds);
    mysql_optionsv(session_, MYSQL_OPT_WRITE_TIMEOUT, &ioSeconds);
    mysql_optionsv(session_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Set for every mode: the connector's own defaults changed between versions.
    const TlsMode mode = settings_.tls;
    my_bool enforce = withTls ? 1 : 0;
    my_bool verify =
        withTls && (mode == TlsMode::VerifyFull || (mode == TlsMode::Require && !settings_.tlsCaPath.empty())) ? 1 : 0;
    mysql_optionsv(session_, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_optionsv(session_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (withTls && !settings_.tlsCaPath.empty()) mysql_optionsv(session_, MYSQL_OPT_SSL_CA, settings_.tlsCaPath.c_str());
    if (mysql_real_connect(session_, settings_.host.c_str(), settings_.user.c_str(), settings_.password.c_str(),
                           settings_.database.c_str(), static_cast<unsigned int>(settings_.port), nullptr, 0))
        return true;
    return false;
}

bool MariaDbBackend::openLocked() {
    if (settings_.tls == TlsMode::Invalid) {
        spdlog::error("[Historian] MariaDB connection to {}:{} refused: its tls setting is not one of off, prefer, "
                      "require, verify-full. Fix the connection in Vestrin.",
                      settings_.host, settings_.port);
        return false;
    }
    try {
        const bool tls = settings_.tls != TlsMode::Off;
        if (!connect(tls)) {
            const unsigned int code = mysql_errno(session_);
            const std::string message = mysql_error(session_);
            if (settings_.tls == TlsMode::Prefer && code == CR_SSL_CONNECTION_ERROR) {
                spdlog::warn("[MariaDbBackend] TLS to {}:{} failed to negotiate ({}); tls is 'prefer', retrying "
                             "without TLS. Set tls to 'require' to refuse this.",
                             settings_.host, settings_.port, message);
                if (!connect(false)) throw std::runtime_error(mysql_error(session_));
            } else {
                throw std::runtime_error(message);
            }
        }
        const bool encrypted = mysql_get_ssl_cipher(session_) != nullptr;
        // The connector goes on in the clear when the server offers no TLS at all.
        if (settings_.tls == TlsMode::Prefer && !encrypted)
            spdlog::warn("[MariaDbBackend] {}:{} offers no TLS; tls is 'prefer', so the session runs without TLS. Set "
                         "tls to 'require' to refuse this.",
                         settings_.host, settings_.port);
        if ((settings_.tls == TlsMode::Require || settings_.tls == TlsMode::VerifyFull) && !encrypted) {
            spdlog::error("[Historian] MariaDB {}:{}: tls is '{}' but the session is not encrypted; disconnecting.",
                          settings_.host, settings_.port, tlsModeName(settings_.tls));
            closeLocked();
            return false;
        }
        if (mysql_autocommit(session_, 0)) throw std::runtime_error(mysql_error(session_));
        migrate();
        spdlog::info("[MariaDbBackend] Connected to {}:{}/{} (tls={})", settings_.host, settings_.port,
                     settings_.database, tlsModeName(settings_.tls));
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] Failed to connect: {}", e.what());
        // A half-open session would report itself open; the registry reconnects.
        closeLocked();
        return false;
    }
}

MariaDbBackend::Table MariaDbBackend::exec(const std::string& sql, const std::vector<Param>& params) {
    if (!session_) throw std::runtime_error("MariaDbBackend: not connected");
    std::unique_ptr<MYSQL_STMT, StatementCloser> statement(mysql_stmt_init(session_));
    MYSQL_STMT* st = statement.get();
    auto fail = [&]() -> Table {
        const unsigned int code = st ? mysql_stmt_errno(st) : mysql_errno(session_);
        const std::string message = st ? mysql_stmt_error(st) : mysql_error(session_);
        const std::string_view state = st ? mysql_stmt_sqlstate(st) : mysql_sqlstate(session_);
        if (sessionGone(code)) lost_ = true;
        // Classes 22 (data) and 23 (integrity) are faults of the rows themselves.
        if (state.starts_with("22") || state.starts_with("23")) throw HistoryDataError(message);
        throw std::runtime_error(message);
    };
    if (!st) return fail();
    if (mysql_stmt_prepare(st, sql.data(), sql.size())) return fail();
    if (mysql_stmt_param_count(st) != params.size())
        throw std::runtime_error(std::format("the statement has {} placeholder(s) for {} value(s)",
                                             mysql_stmt_param_count(st), params.size()));

    std::vector<MYSQL_BIND> in(params.size());
    std::vector<long long> ints(params.size());
    std::vector<double> reals(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& b = in[i];
        std::memset(&b, 0, sizeof b);
        if (const auto* v = std::get_if<std::int64_t>(&params[i])) {
            ints[i] = *v;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
        } else if (const auto* d = std::get_if<double>(&params[i])) {
            reals[i] = *d;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &reals[i];
        } else if (const auto* s = std::get_if<std::string>(&params[i])) {
            lengths[i] = s->size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(s->data());
            b.buffer_length = s->size();
            b.length = &lengths[i];
        } else {
            b.buffer_type = MYSQL_TYPE_NULL;
        }
    }
    if (!in.empty() && mysql_stmt_bind_param(st, in.data())) return fail();
    if (mysql_stmt_execute(st)) return fail();

    Table table;
    table.affected = mysql_stmt_affected_rows(st);
    std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(st));
    if (!meta) return table;
    if (mysql_stmt_store_result(st)) return fail();
    const unsigned int n = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());

    // Integers and doubles arrive as numbers (their text exact); the rest as text.
    struct Column {
        long long integer = 0;
        double real = 0;
        std::vector<char> text = std::vector<char>(256);
        unsigned long length = 0;
        my_bool null = 0;
        my_bool error = 0;
        enum { Integer, Real, Text } as = Text;
        bool isUnsigned = false;
    };
    std::vector<Column> columns(n);
    std::vector<MYSQL_BIND> out(n);
    for (unsigned int c = 0; c < n; ++c) {
        const MYSQL_FIELD& f = fields[c];
        table.labels.emplace_back(f.name ? f.name : "");
        table.kinds.push_back(kindOfField(f.type));
        Column& col = columns[c];
        MYSQL_BIND& b = out[c];
        std::memset(&b, 0, sizeof b);
        b.is_null = &col.null;
        b.length = &col.length;
        b.error = &col.error;
        if (table.kinds.back() == ColumnKind::Integer) {
            col.as = Column::Integer;
            col.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &col.integer;
            b.is_unsigned = col.isUnsigned;
        } else if (f.type == MYSQL_TYPE_DOUBLE || f.type == MYSQL_TYPE_FLOAT) {
            col.as = Column::Real;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &col.real;
        } else {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = col.text.data();
            b.buffer_length = col.text.size();
        }
    }
    if (mysql_stmt_bind_result(st, out.data())) return fail();
    for (;;) {
        const int r = mysql_stmt_fetch(st);
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) return fail();
        auto& row = table.rows.emplace_back(n);
        for (unsigned int c = 0; c < n; ++c) {
            Column& col = columns[c];
            if (col.null) continue;
            switch (col.as) {
                case Column::Integer:
                    row[c] = col.isUnsigned ? std::to_string(static_cast<unsigned long long>(col.integer))
                                            : std::to_string(col.integer);
                    break;
                case Column::Real: row[c] = shortestDouble(col.real); break;
                case Column::Text:
                    if (col.length <= col.text.size()) {
                        row[c] = std::string(col.text.data(), col.length);
                    } else {
                        // Longer than the buffer: fetch this column again, whole.
                        std::string whole(col.length, '\0');
                        MYSQL_BIND again;
                        std::memset(&again, 0, sizeof again);
                        unsigned long got = 0;
                        again.buffer_type = MYSQL_TYPE_STRING;
                        again.buffer = whole.data();
                        again.buffer_length = whole.size();
                        again.length = &got;
                        if (mysql_stmt_fetch_column(st, &again, c, 0)) return fail();
                        whole.resize(std::min<unsigned long>(got, whole.size()));
                        row[c] = std::move(whole);
                    }
                    break;
            }
        }
    }
    return table;
}

void MariaDbBackend::commit() {
    if (mysql_commit(session_)) {
        if (sessionGone(mysql_errno(session_))) lost_ = true;
        throw std::runtime_error(mysql_error(session_));
    }
}

void MariaDbBackend::rollbackQuietly() {
    if (session_ && !lost_ && mysql_rollback(session_) && sessionGone(mysql_errno(session_))) lost_ = true;
}

void MariaDbBackend::migrate() {
    exec("CREATE TABLE IF NOT EXISTS schema_version (version INT NOT NULL)");
    commit();
    const auto versions = exec("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    rollbackQuietly();
    const int before =
        versions.rows.empty() || !versions.rows[0][0] ? 0 : static_cast<int>(toInt64(versions.rows[0][0]));
    int current = before;
    struct Migration {
        int version;
        const char* description;
        const char* statement;
    };
    const Migration migrations[] = {
        {1, "initial tag_history table",
         "CREATE TABLE IF NOT EXISTS tag_history (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, tag_path "
         "VARCHAR(512) NOT NULL, timestamp BIGINT NOT NULL, value TEXT NOT NULL, quality INT NOT NULL, INDEX "
         "idx_tag_history_path_time (tag_path, timestamp))"},
        {2, "batch ledger",
         "CREATE TABLE IF NOT EXISTS ostrel_history_batches (batch_id VARCHAR(64) PRIMARY KEY, stored_at BIGINT NOT "
         "NULL)"},
    };
    for (const auto& m : migrations) {
        if (m.version <= current) continue;
        try {
            exec(m.statement);
            exec("INSERT INTO schema_version (version) VALUES (?)", {std::int64_t{m.version}});
            commit();
        } catch (const std::exception& e) {
            rollbackQuietly();
            spdlog::error("[MariaDbBackend] Migration v{} ('{}') failed: {}. Database remains at v{}. Aborting further "
                          "migrations.",
                          m.version, m.description, e.what(), current);
            throw;
        }
        spdlog::info("[MariaDbBackend] Migration v{} applied: {}", m.version, m.description);
        current = m.version;
    }
    if (current != before) spdlog::info("[MariaDbBackend] Schema upgraded from v{} to v{}", before, current);
    exec("DELETE FROM ostrel_history_batches WHERE stored_at < ?",
         {ticksToSeconds(core::nowTicks()) - kLedgerKeepSeconds});
    commit();
}

void MariaDbBackend::store(std::span<const HistorySample> samples) {
    std::lock_guard lock(mutex_);
    storeLocked(samples, {});
}

void MariaDbBackend::storeBatch(std::span<const HistorySample> samples, std::string_view batchId) {
    std::lock_guard lock(mutex_);
    storeLocked(samples, batchId);
}

void MariaDbBackend::storeLocked(std::span<const HistorySample> samples, std::string_view batchId) {
    if (!usable() || samples.empty()) return;
    bool dataFault = false;
    std::string message;
    try {
        for (std::size_t at = 0; at < samples.size(); at += kInsertChunk) {
            const std::size_t n = std::min(kInsertChunk, samples.size() - at);
            std::string sql = "INSERT INTO tag_history (tag_path, timestamp, value, quality) VALUES ";
            std::vector<Param> params;
            params.reserve(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                const auto& s = samples[at + i];
                sql += i ? ",(?,?,?,?)" : "(?,?,?,?)";
                params.emplace_back(s.tagPath);
                params.emplace_back(ticksToSeconds(s.timestamp));
                params.emplace_back(encodeHistoryValue(s.value));
                params.emplace_back(std::int64_t{static_cast<int>(s.quality)});
            }
            exec(sql, params);
        }
        if (!batchId.empty())
            exec("INSERT INTO ostrel_history_batches (batch_id, stored_at) VALUES (?, ?)",
                 {std::string(batchId), ticksToSeconds(core::nowTicks())});
        commit();
        return;
    } catch (const HistoryDataError& e) {
        dataFault = true;
        message = e.what();
    } catch (const std::exception& e) {
        message = e.what();
    }
    spdlog::error("[MariaDbBackend] store() failed: {}", message);
    rollbackQuietly();
    const std::string text = "MariaDbBackend store failed: " + message;
    if (dataFault) throw HistoryDataError(text);
    throw std::runtime_error(text);
}

std::optional<bool> MariaDbBackend::hasBatch(std::string_view batchId) {
    std::lock_guard lock(mutex_);
    if (!usable()) throw std::runtime_error("MariaDbBackend: not connected");
    const auto t = exec("SELECT 1 FROM ostrel_history_batches WHERE batch_id = ?", {std::string(batchId)});
    rollbackQuietly();
    return !t.rows.empty();
}

std::vector<HistorySample> MariaDbBackend::samplesFrom(const Table& t, const std::string& tagPath) const {
    std::vector<HistorySample> out;
    for (const auto& row : t.rows) {
        auto value = row[1] ? decodeHistoryValue(*row[1]) : std::nullopt;
        if (!value) continue;
        out.push_back(HistorySample{tagPath, std::move(*value), static_cast<core::TagQuality>(toInt64(row[2])),
                                    toInt64(row[0]) * kTicksPerSecond, {}});
    }
    return out;
}

std::vector<HistorySample> MariaDbBackend::queryRange(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                                      const std::string&, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (!usable()) return {};
    try {
        std::string sql =
            "SELECT timestamp, value, quality FROM tag_history WHERE tag_path = ? AND timestamp BETWEEN ? AND ? "
            "ORDER BY timestamp ASC, id ASC";
        std::vector<Param> params{tagPath, ticksToSeconds(start), ticksToSeconds(end)};
        if (limit > 0) {
            sql += " LIMIT ?";
            params.emplace_back(static_cast<std::int64_t>(limit));
        }
        const auto t = exec(sql, params);
        // Each read ends its transaction, so the next one sees rows committed since.
        rollbackQuietly();
        return samplesFrom(t, tagPath);
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[MariaDbBackend] queryRange() failed: {}", e.what());
        throw HistoryReadError(std::string("the history database failed reading the range: ") + e.what());
    }
}

std::optional<HistorySample> MariaDbBackend::queryLatest(const std::string& tagPath, const std::string&) {
    std::lock_guard lock(mutex_);
    if (!usable()) return std::nullopt;
    try {
        const auto t = exec("SELECT timestamp, value, quality FROM tag_history WHERE tag_path = ? ORDER BY timestamp "
                            "DESC, id DESC LIMIT 1",
                            {tagPath});
        rollbackQuietly();
        auto rows = samplesFrom(t, tagPath);
        if (!rows.empty()) return rows.front();
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[MariaDbBackend] queryLatest() failed: {}", e.what());
    }
    return std::nullopt;
}

std::optional<HistorySample> MariaDbBackend::queryPreceding(const std::string& tagPath, std::int64_t before,
                                                            const std::string&) {
    std::lock_guard lock(mutex_);
    if (!usable()) return std::nullopt;
    try {
        const auto t = exec("SELECT timestamp, value, quality FROM tag_history WHERE tag_path = ? AND timestamp < ? "
                            "ORDER BY timestamp DESC, id DESC LIMIT 1",
                            {tagPath, ticksToSeconds(before)});
        rollbackQuietly();
        auto rows = samplesFrom(t, tagPath);
        if (rows.empty()) return std::nullopt;
        return rows.front();
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[MariaDbBackend] queryPreceding() failed: {}", e.what());
        throw HistoryReadError("the history database failed reading the row before the range");
    }
}

HistoryPage MariaDbBackend::queryRangePage(const std::string& tagPath, std::int64_t, std::int64_t end,
                                           HistoryCursor cursor, std::uint64_t limit, const std::string&) {
    std::lock_guard lock(mutex_);
    HistoryPage page;
    page.cursor = cursor;
    if (!usable() || limit == 0) return page;
    try {
        const auto t = exec("SELECT id, timestamp, value, quality FROM tag_history WHERE tag_path = ? AND timestamp >= "
                            "? AND timestamp <= ? AND (timestamp > ? OR id > ?) ORDER BY timestamp ASC, id ASC LIMIT ?",
                            {tagPath, cursor.timestamp, ticksToSeconds(end), cursor.timestamp, cursor.id,
                             static_cast<std::int64_t>(limit)});
        rollbackQuietly();
        for (const auto& row : t.rows) {
            page.cursor = {toInt64(row[1]), toInt64(row[0])};
            auto value = row[2] ? decodeHistoryValue(*row[2]) : std::nullopt;
            if (!value) continue;
            page.samples.push_back(HistorySample{tagPath, std::move(*value),
                                                 static_cast<core::TagQuality>(toInt64(row[3])),
                                                 page.cursor.timestamp * kTicksPerSecond, {}});
        }
        page.hasMore = static_cast<std::uint64_t>(t.rows.size()) == limit;
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[MariaDbBackend] queryRangePage() failed: {}", e.what());
        page = HistoryPage{};
        page.cursor = cursor;
        page.failed = true;
    }
    return page;
}

std::vector<HistoryBucket> MariaDbBackend::queryAggregated(const std::string& tagPath, std::int64_t start,
                                                           std::int64_t end, std::int32_t buckets, const std::string&) {
    std::lock_guard lock(mutex_);
    std::vector<HistoryBucket> out;
    if (!usable()) return out;
    const auto layout = bucketLayout(start, end, buckets);
    const std::string num = numericValueSql(SqlDialect::MariaDB, "value");
    const std::string key = packedTimestampSql(SqlDialect::MariaDB, "timestamp");
    const std::string good = "CASE WHEN quality = 0 THEN (" + num + ") ELSE NULL END";
    const std::string sql =
        "SELECT FLOOR((timestamp - ?) / ?) AS bucket_idx, MIN(" + good + ") AS min_val, MAX(" + good +
        ") AS max_val, AVG(" + good + ") AS avg_val, COUNT(" + good + ") AS cnt_good, COUNT(" + num +
        ") AS cnt_any, SUM(CASE WHEN quality = 0 THEN 1 ELSE 0 END) AS good_count, SUM(CASE WHEN quality != 0 THEN "
        "1 ELSE 0 END) AS bad_count, MIN(CONCAT(" +
        key + ", '|', CAST(" + good + " AS CHAR))) AS first_packed, MAX(CONCAT(" + key + ", '|', CAST(" + good +
        " AS CHAR))) AS last_packed FROM tag_history WHERE tag_path = ? AND timestamp BETWEEN ? AND ? GROUP BY "
        "bucket_idx ORDER BY bucket_idx ASC";
    try {
        const auto t = exec(sql, {layout.startSeconds, layout.width, tagPath, layout.startSeconds, layout.endSeconds});
        rollbackQuietly();
        for (const auto& r : t.rows) {
            AggregateRow row;
            row.bucketIndex = static_cast<std::int64_t>(toDouble(r[0]).value_or(0));
            row.minVal = toDouble(r[1]);
            row.maxVal = toDouble(r[2]);
            row.avgVal = toDouble(r[3]);
            row.countGood = toInt64(r[4]);
            row.countAny = toInt64(r[5]);
            row.goodCount = static_cast<std::int64_t>(toDouble(r[6]).value_or(0));
            row.badCount = static_cast<std::int64_t>(toDouble(r[7]).value_or(0));
            row.firstPacked = r[8].value_or("");
            row.lastPacked = r[9].value_or("");
            if (auto b = bucketFromRow(row, layout)) out.push_back(*b);
        }
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[MariaDbBackend] queryAggregated() failed: {}", e.what());
        throw HistoryReadError(std::string("the history database failed computing the buckets: ") + e.what());
    }
    return out;
}

std::vector<std::string> MariaDbBackend::getAllPaths(const std::string&) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (!usable()) return out;
    try {
        const auto t = exec("SELECT DISTINCT tag_path FROM tag_history ORDER BY tag_path ASC");
        rollbackQuietly();
        for (const auto& row : t.rows)
            if (row[0]) out.push_back(*row[0]);
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[MariaDbBackend] getAllPaths() failed: {}", e.what());
    }
    return out;
}

void MariaDbBackend::pruneExpired(std::int64_t cutoff) {
    std::lock_guard lock(mutex_);
    if (!usable()) return;
    try {
        exec("DELETE FROM tag_history WHERE timestamp < ?", {ticksToSeconds(cutoff)});
        commit();
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] pruneExpired() failed: {}", e.what());
        rollbackQuietly();
    }
}

std::int64_t MariaDbBackend::pruneExpiredBatch(std::int64_t cutoff, std::uint64_t batchSize, bool scan) {
    std::lock_guard lock(mutex_);
    if (!usable() || batchSize == 0) return 0;
    const std::int64_t cut = ticksToSeconds(cutoff);
    const auto batch = static_cast<std::int64_t>(batchSize);
    try {
        const auto m = exec("SELECT MAX(id) FROM (SELECT id FROM tag_history ORDER BY id LIMIT ?) w", {batch});
        const std::int64_t maxId = m.rows.empty() || !m.rows[0][0] ? 0 : toInt64(m.rows[0][0]);
        std::int64_t deleted = 0;
        if (maxId >= 1) {
            deleted = static_cast<std::int64_t>(
                exec("DELETE FROM tag_history WHERE id <= ? AND timestamp < ?", {maxId, cut}).affected);
            if (deleted > 0) {
                commit();
                return deleted;
            }
        }
        if (scan) {
            const auto ids = exec("SELECT id FROM tag_history WHERE timestamp < ? LIMIT ?", {cut, batch});
            std::string list;
            for (const auto& row : ids.rows) {
                if (!row[0]) continue;
                if (!list.empty()) list += ',';
                list += std::to_string(toInt64(row[0]));  // numbers the server gave, re-printed
            }
            if (!list.empty())
                deleted += static_cast<std::int64_t>(
                    exec("DELETE FROM tag_history WHERE id IN (" + list + ")").affected);
        }
        commit();
        return deleted;
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] pruneExpiredBatch() failed: {}", e.what());
        rollbackQuietly();
        return 0;
    }
}

std::vector<HistorySample> MariaDbBackend::queryAllForConnection(const std::string&, std::int64_t, std::int64_t) {
    throw std::runtime_error("queryAllForConnection not supported by this backend type");
}

void MariaDbBackend::pruneRangeForConnection(const std::string&, std::int64_t) {
    throw std::runtime_error("pruneRangeForConnection not supported by this backend type");
}

std::vector<JsonRow> MariaDbBackend::runQuery(const std::string& sql, const QueryParams& params) {
    std::lock_guard lock(mutex_);
    if (!usable()) throw std::runtime_error("MariaDbBackend: not connected");
    if (!isReadOnlySql(sql)) throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    const BoundSql bound = bindNamedParameters(sql, params, PlaceholderStyle::Question);
    const auto values = paramsOf(bound);
    try {
        // A read-only transaction: the server refuses any write the text hides.
        rollbackQuietly();
        exec("START TRANSACTION READ ONLY");
        Table t;
        try {
            t = exec(bound.sql, values);
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        rollbackQuietly();
        std::vector<JsonRow> rows;
        for (const auto& r : t.rows) {
            JsonRow row;
            for (std::size_t c = 0; c < r.size(); ++c)
                row[t.labels[c]] = r[c] ? jsonValueFromText(t.kinds[c], *r[c]) : nlohmann::json(nullptr);
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] runQuery(params) failed: {}", e.what());
        throw std::runtime_error(std::string("runQuery failed: ") + e.what());
    }
}

std::vector<TextRow> MariaDbBackend::runQuery(const std::string& sql) {
    std::lock_guard lock(mutex_);
    if (!usable()) throw std::runtime_error("MariaDbBackend: not connected");
    if (!isReadOnlySql(sql)) throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    try {
        rollbackQuietly();
        exec("START TRANSACTION READ ONLY");
        Table t;
        try {
            t = exec(sql);
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        rollbackQuietly();
        std::vector<TextRow> rows;
        for (const auto& r : t.rows) {
            TextRow row;
            for (std::size_t c = 0; c < r.size(); ++c) row[t.labels[c]] = r[c].value_or("");
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] runQuery() failed: {}", e.what());
        throw std::runtime_error(std::string("runQuery failed: ") + e.what());
    }
}

std::int32_t MariaDbBackend::runNonQuery(const std::string& sql, const QueryParams& params) {
    std::lock_guard lock(mutex_);
    if (!usable()) throw std::runtime_error("MariaDbBackend: not connected");
    requireWriteSql(sql);
    const BoundSql bound = bindNamedParameters(sql, params, PlaceholderStyle::Question);
    const auto values = paramsOf(bound);
    try {
        const auto t = exec(bound.sql, values);
        commit();
        return static_cast<std::int32_t>(t.affected);
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] runNonQuery(params) failed: {}", e.what());
        rollbackQuietly();
        throw std::runtime_error(std::string("runNonQuery failed: ") + e.what());
    }
}

std::int32_t MariaDbBackend::runNonQuery(const std::string& sql) {
    std::lock_guard lock(mutex_);
    if (!usable()) throw std::runtime_error("MariaDbBackend: not connected");
    requireWriteSql(sql);
    try {
        const auto t = exec(sql);
        commit();
        return static_cast<std::int32_t>(t.affected);
    } catch (const std::exception& e) {
        spdlog::error("[MariaDbBackend] runNonQuery() failed: {}", e.what());
        rollbackQuietly();
        throw std::runtime_error(std::string("runNonQuery failed: ") + e.what());
    }
}

}  // namespace ostrel::historian
