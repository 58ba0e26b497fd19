/*
 * Carries out the history reads, writes, pruning and free SQL that PostgreSQL and MariaDB have in
 * common; the two differ here in placeholders and a few expressions. Public operations take mutex_
 * for their whole length, check ready(), then go through begin, exec and commit, or exec and
 * endRead, and roll back when a step throws. Statements written by a caller also run under a
 * CallerStatement, which lets a stop request interrupt them from another thread through
 * cancelMutex_. The lock order is mutex_ first, then cancelMutex_. The host lookup and the stop of
 * connects serve the opening of a connection.
 */
#include "historian/ServerSqlBackend.h"
#include "platform/LogText.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stop_token>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace ostrel::historian {

namespace {

// Reads a whole-number cell. NULL gives 0, while text without leading digits, or a number beyond
// 64 bits, throws, so a bad cell fails the read instead of passing as a zero.
std::int64_t cellInt64(const std::optional<std::string>& text) {
    std::int64_t v = 0;
    if (!text) return 0;
    const auto res = std::from_chars(text->data(), text->data() + text->size(), v);
    if (res.ec != std::errc()) throw std::invalid_argument("not a number: " + *text);
    return v;
}

// NULL and empty text give no value rather than 0, so a bucket without a minimum or an average is
// not mistaken for one at zero.
std::optional<double> cellDouble(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return std::strtod(text->c_str(), nullptr);
}

// A whole number the server may spell as a decimal (FLOOR and SUM answer DECIMAL in MariaDB).
std::int64_t cellWhole(const std::optional<std::string>& text) {
    // "12.0000" becomes 12 and NULL becomes 0. The way through double is exact up to 2^53, far
    // above the row counts and bucket numbers read with it.
    return static_cast<std::int64_t>(cellDouble(text).value_or(0));
}

}  // namespace

// Marks the time in which a caller's own SQL runs, and ties that caller's stop token to it. Create
// it with mutex_ held, so that one such statement exists at a time: callerStatement_ and
// cancelRequested_ are single flags of the backend, and a second scope would clear the first one's
// cancel.
class ServerSqlBackend::CallerStatement {
public:
    CallerStatement(ServerSqlBackend& backend, std::stop_token stop) : backend_(backend) {
        {
            // Drops a cancel left from before and lets go of the mutex before the callback is
            // registered. With a stop already requested, the callback runs on this thread inside
            // emplace and locks the same mutex, so holding it there would deadlock.
            std::lock_guard lock(backend_.cancelMutex_);
            backend_.callerStatement_ = true;
            backend_.cancelRequested_ = false;
        }
        // Runs at once when the stop came first: the check below then ends the statement before it starts.
        if (stop.stop_possible()) onStop_.emplace(std::move(stop), [this] { backend_.cancelCallerStatement(); });
    }
    ~CallerStatement() {
        // Destroying a stop_callback waits for a callback that is running on another thread. After
        // this line no late stop can reach the backend and interrupt whatever statement comes next
        // on the session.
        onStop_.reset();  // first: a running callback takes cancelMutex_
        std::lock_guard lock(backend_.cancelMutex_);
        backend_.callerStatement_ = false;
        backend_.cancelRequested_ = false;
    }
    CallerStatement(const CallerStatement&) = delete;
    CallerStatement& operator=(const CallerStatement&) = delete;

    // Ends the statement before anything is sent when the stop came earlier, for example while the
    // caller was still waiting for mutex_.
    void check() {
        if (backend_.takeCancel()) throwCancelled();
    }

private:
    ServerSqlBackend& backend_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// Called on the thread that requests the stop, while the statement's own thread sits in exec with
// mutex_ held. It therefore takes cancelMutex_ alone; waiting for mutex_ here would last until the
// statement had ended by itself.
void ServerSqlBackend::cancelCallerStatement() {
    std::lock_guard lock(cancelMutex_);
    if (!callerStatement_) return;
    // Set before the interrupt, so the statement's thread finds the reason already noted when its
    // call comes back early.
    cancelRequested_ = true;
    try {
        // Sent with cancelMutex_ still held: the CallerStatement cannot finish meanwhile, so the
        // interrupt cannot hit a later statement. A failure is logged and goes no further, since
        // an exception leaving a stop callback would terminate the process.
        interruptStatement();
    } catch (const std::exception& e) {
        spdlog::warn("[{}] Could not end the running statement: {}", logName_, platform::sanitizedForLog(e.what()));
    }
}

void ServerSqlBackend::setConnectsStopped(bool stopped) {
    // The flag goes first: a connect woken before it was set would see no reason to give up and
    // could wait on.
    connectsStopped_ = stopped;
    if (stopped) wakeConnect();
}

// Tells whether a stopping gateway may cut the statement now running. The backend's own reads and
// writes answer true; a caller's statement answers false, as it has its own way to be cancelled.
bool ServerSqlBackend::stopEndsStatement() {
    if (!connectsStopped()) return false;
    std::lock_guard lock(cancelMutex_);
    return !callerStatement_;
}

// Runs f with cancelMutex_ held, so no caller's statement can begin between the test and the end
// of f. For the same reason f must not take that mutex or create a CallerStatement.
void ServerSqlBackend::unlessCallerStatement(const std::function<void()>& f) {
    std::lock_guard lock(cancelMutex_);
    if (!callerStatement_) f();
}

void ServerSqlBackend::noteConnectStopped() const {
    spdlog::info("[{}] Connect to {}:{} cut short: the gateway is stopping", logName_,
                 platform::sanitizedForLog(settings_.host), settings_.port);
}

std::expected<std::shared_ptr<platform::HostLookup>, platform::LookupFailure> ServerSqlBackend::startLookup(
    const std::string& host, const std::string& port) {
    return platform::HostLookup::start(host, port);
}

bool ServerSqlBackend::hostNeedsLookup() const {
    const std::string& host = settings_.host;
    // An empty host leaves the choice to the client library, and a leading '/' or '@' is libpq's
    // spelling of a Unix socket, so there is no name to resolve.
    if (host.empty() || host.front() == '/' || host.front() == '@') return false;
    // A list of hosts is libpq's own to split and try; it keeps its lookups.
    if (host.find(',') != std::string::npos) return false;
    return platform::numericAddress(host, std::to_string(settings_.port)) == nullptr;
}

namespace {

// More addresses than a database host has; the rest are not tried.
constexpr std::size_t kMostAddresses = 16;

// Turns the resolver's list into address texts, keeping its order, which is the order of
// preference. Families other than IPv4 and IPv6 and entries that cannot be printed are passed
// over.
std::vector<std::string> numericTexts(const addrinfo* list) {
    std::vector<std::string> out;
    for (const addrinfo* a = list; a && out.size() < kMostAddresses; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        // getnameinfo keeps a link-local address's interface ("fe80::1%eth0"), which inet_ntop drops.
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        // The resolver may list one address several times, once per socket type; without this a
        // dead address would be tried again for each.
        if (std::ranges::find(out, std::string(text)) == out.end()) out.emplace_back(text);
    }
    return out;
}

}  // namespace

// Resolves the configured host, waiting no longer than the deadline. An empty answer means no
// connect should be tried; its reason has been logged by then. The lookup is kept in lookup_ over
// a timeout or a stop, so the next open goes on waiting for the same one instead of starting
// another beside it.
std::optional<std::vector<std::string>> ServerSqlBackend::lookUpHost(std::chrono::steady_clock::time_point deadline) {
    using platform::LookupFailure;
    const std::string host = platform::sanitizedForLog(settings_.host);
    if (!lookup_) {
        auto started = startLookup(settings_.host, std::to_string(settings_.port));
        if (!started) {
            spdlog::error("[{}] Failed to connect: the name {} could not be looked up{}", logName_, host,
                          platform::lookupFailureNote(started.error()));
            return std::nullopt;
        }
        lookup_ = std::move(*started);
    }
    // Rounded up, so 0.4 ms left waits 1 ms rather than not at all. A deadline already past gives
    // 0 after the clamp, and the upper limit of one day, 86400000 ms, fits in an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto answer = lookup_->wait(static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)),
                                &connectsStopped_);
    if (!answer) {
        switch (answer.error()) {
            // This case and the timeout return before the reset below, which keeps the unfinished
            // lookup. Any other failure counts as an answer: it falls through, drops the lookup
            // and ends as a name that could not be resolved.
            case LookupFailure::Stopped: noteConnectStopped(); return std::nullopt;
            case LookupFailure::TimedOut:
                spdlog::error("[{}] Failed to connect: the name {} was not resolved within {} ms", logName_, host,
                              deadlines_.connect.count());
                return std::nullopt;
            default: break;
        }
    }
    lookup_.reset();  // answered: the next open asks afresh
    auto addresses = answer ? numericTexts(answer->get()) : std::vector<std::string>{};
    // Also reached when the lookup succeeded but numericTexts could use none of its entries.
    if (addresses.empty())
        spdlog::error("[{}] Failed to connect: the name {} could not be resolved", logName_, host);
    if (addresses.empty()) return std::nullopt;
    return addresses;
}

void ServerSqlBackend::throwCancelled() {
    throw StatementCancelledError(std::string(kStatementCancelled));
}

namespace {

// A caller's failure with what it was doing in front; a cancel stays one and is no fault of the server.
[[noreturn]] void rethrowAs(const char* logName, const char* what, const std::exception& e) {
    // Keeps the exception type, by which callers tell a cancel from a failure, and logs it as
    // information. The text for the log is sanitized; the one thrown to the caller is passed on as
    // it came.
    if (dynamic_cast<const StatementCancelledError*>(&e) != nullptr) {
        spdlog::info("[{}] {}: {}", logName, what, platform::sanitizedForLog(e.what()));
        throw StatementCancelledError(std::string(what) + " failed: " + e.what());
    }
    spdlog::error("[{}] {} failed: {}", logName, what, platform::sanitizedForLog(e.what()));
    throw std::runtime_error(std::string(what) + " failed: " + e.what());
}

}  // namespace

// Only stores the settings; no connection is made here. logName is kept as a pointer, so it must
// outlive the backend, as a string literal does.
ServerSqlBackend::ServerSqlBackend(SqlDialect dialect, const char* logName, ServerConnectionSettings settings,
                                   ServerDeadlines deadlines)
    : dialect_(dialect), logName_(logName), settings_(std::move(settings)), deadlines_(deadlines) {}

std::string ServerSqlBackend::target() const {
    return settings_.host + ":" + std::to_string(settings_.port) + " (" + settings_.database + ")";
}

// n counts from 1. MariaDB's "?" carries no number, so the parameters of a statement must be
// listed in the order in which their placeholders appear in its text, and a value used twice must
// be passed twice.
std::string ServerSqlBackend::placeholder(int n) const {
    return dialect_ == SqlDialect::PostgreSQL ? "$" + std::to_string(n) : std::string("?");
}

std::string ServerSqlBackend::notConnected() const {
    return std::string(logName_) + ": not connected";
}

// Brings the schema up to the newest migration, one transaction for each. It takes no lock itself,
// unlike the public operations. An empty schema_version table reads as version 0, so a new
// database runs them all.
void ServerSqlBackend::migrate() {
    begin();
    exec("CREATE TABLE IF NOT EXISTS schema_version (version INT NOT NULL)");
    commit();
    const auto versions = exec("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    endRead();
    const int before =
        versions.rows.empty() || !versions.rows[0][0] ? 0 : static_cast<int>(cellInt64(versions.rows[0][0]));
    int current = before;
    for (const auto& m : migrations()) {
        // Applied versions are skipped, so a repeated call changes nothing. As current moves up
        // with each step, the list has to be in ascending order: after version 3 a later entry
        // numbered 2 would be passed over.
        if (m.version <= current) continue;
        try {
            begin();
            for (const char* statement : m.statements) exec(statement);
            // Written after the migration's statements, so a version is recorded only once all of
            // them have run; a failure leaves the old number and the next call tries the same
            // migration again.
            exec("INSERT INTO schema_version (version) VALUES (" + placeholder(1) + ")", {std::int64_t{m.version}});
            commit();
        } catch (const std::exception& e) {
            rollbackQuietly();
            spdlog::error("[{}] Migration v{} ('{}') failed: {}. Database remains at v{}. Aborting further "
                          "migrations.",
                          logName_, m.version, m.description, platform::sanitizedForLog(e.what()), current);
            // Rethrown so that no later migration runs on a schema that lacks this one.
            throw;
        }
        spdlog::info("[{}] Migration v{} applied: {}", logName_, m.version, m.description);
        current = m.version;
    }
    if (current != before) spdlog::info("[{}] Schema upgraded from v{} to v{}", logName_, before, current);
}

// Forgets the batch keys older than kLedgerKeepSeconds, seven days. After that hasBatch answers
// false for them, so a batch must not be offered again later than this.
void ServerSqlBackend::pruneBatchLedger() {
    std::lock_guard lock(mutex_);
    if (!ready()) throw std::runtime_error(notConnected());
    try {
        begin();
        exec("DELETE FROM ostrel_history_batches WHERE stored_at < " + placeholder(1),
             {ticksToSeconds(core::nowTicks()) - kLedgerKeepSeconds});
        commit();
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

void ServerSqlBackend::store(std::span<const HistorySample> samples) {
    std::lock_guard lock(mutex_);
    storeLocked(samples, {});
}

// As store(), but leaves batchId in the ledger, where hasBatch finds it. A sender that lost the
// answer to a commit can ask there before it sends the samples again.
void ServerSqlBackend::storeBatch(std::span<const HistorySample> samples, std::string_view batchId) {
    std::lock_guard lock(mutex_);
    storeLocked(samples, batchId);
}

// Expects mutex_ to be held. All samples go in under one transaction, so either the whole span is
// stored or none of it; an empty batchId means no ledger entry.
void ServerSqlBackend::storeLocked(std::span<const HistorySample> samples, std::string_view batchId) {
    if (!ready() || samples.empty()) return;
    bool dataFault = false;
    std::string message;
    try {
        begin();
        // 1200 samples become three inserts of 500, 500 and 200 rows. The limit keeps a statement
        // at 2000 parameters, four for each row.
        for (std::size_t at = 0; at < samples.size(); at += kInsertChunk) {
            const std::size_t n = std::min(kInsertChunk, samples.size() - at);
            std::string sql = "INSERT INTO tag_history (tag_path, timestamp, value, quality) VALUES ";
            std::vector<Param> params;
            params.reserve(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                const auto& s = samples[at + i];
                // Number of the row's first placeholder: row 0 uses 1 to 4, row 1 uses 5 to 8. The
                // four values below are added in the same order as the columns.
                const int first = static_cast<int>(4 * i) + 1;
                sql += i ? ",(" : "(";
                sql += placeholder(first) + "," + placeholder(first + 1) + "," + placeholder(first + 2) + "," +
                       placeholder(first + 3) + ")";
                params.emplace_back(s.tagPath);
                params.emplace_back(ticksToSeconds(s.timestamp));
                params.emplace_back(encodeHistoryValue(s.value));
                params.emplace_back(std::int64_t{static_cast<int>(s.quality)});
            }
            exec(sql, params);
        }
        // In the same transaction as the samples, so the key is there exactly when they are. In a
        // transaction of its own it could claim a batch that was rolled back, or miss one that was
        // stored.
        if (!batchId.empty())
            exec("INSERT INTO ostrel_history_batches (batch_id, stored_at) VALUES (" + placeholder(1) + ", " +
                     placeholder(2) + ")",
                 {std::string(batchId), ticksToSeconds(core::nowTicks())});
        commit();
        return;
    } catch (const HistoryDataError& e) {
        // Remembered so the error leaves as a HistoryDataError again: the caller can then tell
        // values the database refuses from a server that failed, where a later try may succeed.
        dataFault = true;
        message = e.what();
    } catch (const std::exception& e) {
        message = e.what();
    }
    spdlog::error("[{}] store() failed: {}", logName_, platform::sanitizedForLog(message, 500));
    rollbackQuietly();
    const std::string text = std::string(logName_) + " store failed: " + message;
    if (dataFault) throw HistoryDataError(text);
    throw std::runtime_error(text);
}

// Throws when not connected or when the query fails, so false means the ledger was read and does
// not hold the key.
std::optional<bool> ServerSqlBackend::hasBatch(std::string_view batchId) {
    std::lock_guard lock(mutex_);
    if (!ready()) throw std::runtime_error(notConnected());
    const auto t =
        exec("SELECT 1 FROM ostrel_history_batches WHERE batch_id = " + placeholder(1), {std::string(batchId)});
    endRead();
    return !t.rows.empty();
}

// Takes rows of timestamp, value and quality, in that column order. A NULL value or one that does
// not decode leaves its row out, so the result may be shorter than the table. Stored times are
// whole seconds and come back as ticks.
std::vector<HistorySample> ServerSqlBackend::samplesFrom(const Table& t, const std::string& tagPath) const {
    std::vector<HistorySample> out;
    for (const auto& row : t.rows) {
        auto value = row[1] ? decodeHistoryValue(*row[1]) : std::nullopt;
        if (!value) continue;
        out.push_back(HistorySample{tagPath, std::move(*value), static_cast<core::TagQuality>(cellInt64(row[2])),
                                    cellInt64(row[0]) * kTicksPerSecond, {}});
    }
    return out;
}

// Reads the samples from start to end, both included, oldest first. Times are stored in whole
// seconds, so several samples can share one; the id then keeps them in the order of their
// insertion. A limit of 0 means no limit, and the LIMIT clause is left out.
std::vector<HistorySample> ServerSqlBackend::queryRange(const std::string& tagPath, std::int64_t start,
                                                        std::int64_t end, const std::string&, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (!ready()) return {};
    try {
        std::string sql = "SELECT timestamp, value, quality FROM tag_history WHERE tag_path = " + placeholder(1) +
                          " AND timestamp BETWEEN " + placeholder(2) + " AND " + placeholder(3) +
                          " ORDER BY timestamp ASC, id ASC";
        std::vector<Param> params{tagPath, ticksToSeconds(start), ticksToSeconds(end)};
        if (limit > 0) {
            sql += " LIMIT " + placeholder(4);
            params.emplace_back(static_cast<std::int64_t>(limit));
        }
        const auto t = exec(sql, params);
        endRead();
        return samplesFrom(t, tagPath);
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[{}] queryRange() failed: {}", logName_, platform::sanitizedForLog(e.what()));
        // Thrown rather than answered with an empty list, which would look like a range without
        // samples.
        throw HistoryReadError(std::string("the history database failed reading the range: ") + e.what());
    }
}

std::optional<HistorySample> ServerSqlBackend::queryLatest(const std::string& tagPath, const std::string&) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    try {
        const auto t = exec("SELECT timestamp, value, quality FROM tag_history WHERE tag_path = " + placeholder(1) +
                                " ORDER BY timestamp DESC, id DESC LIMIT 1",
                            {tagPath});
        endRead();
        auto rows = samplesFrom(t, tagPath);
        if (!rows.empty()) return rows.front();
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[{}] queryLatest() failed: {}", logName_, platform::sanitizedForLog(e.what()));
    }
    // Reached for a tag without a readable newest row and also after a failed read, which has been
    // logged. queryPreceding differs: it throws on failure.
    return std::nullopt;
}

// Finds the newest sample before the range, the value still in force when the range begins. The
// comparison is strict: a row in the same second as `before` belongs to the range itself.
std::optional<HistorySample> ServerSqlBackend::queryPreceding(const std::string& tagPath, std::int64_t before,
                                                              const std::string&) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    try {
        const auto t = exec("SELECT timestamp, value, quality FROM tag_history WHERE tag_path = " + placeholder(1) +
                                " AND timestamp < " + placeholder(2) + " ORDER BY timestamp DESC, id DESC LIMIT 1",
                            {tagPath, ticksToSeconds(before)});
        endRead();
        auto rows = samplesFrom(t, tagPath);
        if (rows.empty()) return std::nullopt;
        return rows.front();
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[{}] queryPreceding() failed: {}", logName_, platform::sanitizedForLog(e.what()));
        throw HistoryReadError("the history database failed reading the row before the range");
    }
}

// Reads one page and returns the cursor for the next. The cursor is the second and id of the last
// row read; the range's start is not used, so the first cursor has to carry it, in seconds rather
// than ticks.
HistoryPage ServerSqlBackend::queryRangePage(const std::string& tagPath, std::int64_t, std::int64_t end,
                                             HistoryCursor cursor, std::uint64_t limit, const std::string&) {
    std::lock_guard lock(mutex_);
    HistoryPage page;
    page.cursor = cursor;
    if (!ready() || limit == 0) return page;
    try {
        // Rows after the cursor are those of a later second, or of the same second with a higher
        // id. With the cursor at second 100, id 7, the row (100, 8) and the row (101, 3) follow,
        // while (100, 7) does not. The second is bound twice because "?" cannot refer back to an
        // earlier value.
        const auto t = exec("SELECT id, timestamp, value, quality FROM tag_history WHERE tag_path = " +
                                placeholder(1) + " AND timestamp >= " + placeholder(2) + " AND timestamp <= " +
                                placeholder(3) + " AND (timestamp > " + placeholder(4) + " OR id > " + placeholder(5) +
                                ") ORDER BY timestamp ASC, id ASC LIMIT " + placeholder(6),
                            {tagPath, cursor.timestamp, ticksToSeconds(end), cursor.timestamp, cursor.id,
                             static_cast<std::int64_t>(limit)});
        endRead();
        for (const auto& row : t.rows) {
            // Moved on before the value is decoded: a page full of unreadable values would
            // otherwise return the same cursor and be read again without end.
            page.cursor = {cellInt64(row[1]), cellInt64(row[0])};
            auto value = row[2] ? decodeHistoryValue(*row[2]) : std::nullopt;
            if (!value) continue;
            page.samples.push_back(HistorySample{tagPath, std::move(*value),
                                                 static_cast<core::TagQuality>(cellInt64(row[3])),
                                                 page.cursor.timestamp * kTicksPerSecond, {}});
        }
        // Counts the rows read, not the samples kept. When the last rows fill a page exactly, this
        // is still true and one more, empty page follows.
        page.hasMore = static_cast<std::uint64_t>(t.rows.size()) == limit;
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[{}] queryRangePage() failed: {}", logName_, platform::sanitizedForLog(e.what()));
        // Drops the samples gathered so far and puts the old cursor back, so the caller can ask
        // for the same page again without a gap or duplicates.
        page = HistoryPage{};
        page.cursor = cursor;
        page.failed = true;
    }
    return page;
}

// Lets the server reduce the range to buckets in one grouped query; bucketFromRow then builds each
// result. Buckets without a row do not appear in the output.
std::vector<HistoryBucket> ServerSqlBackend::queryAggregated(const std::string& tagPath, std::int64_t start,
                                                             std::int64_t end, std::int32_t buckets,
                                                             const std::string&) {
    std::lock_guard lock(mutex_);
    std::vector<HistoryBucket> out;
    if (!ready()) return out;
    const auto layout = bucketLayout(start, end, buckets);
    const bool maria = dialect_ == SqlDialect::MariaDB;
    const std::string num = numericValueSql(dialect_, "value");
    const std::string key = packedTimestampSql(dialect_, "timestamp");
    // NULL for a sample that is not good, which MIN, MAX, AVG and COUNT pass over. Joining NULL to
    // a text gives NULL as well, so first_packed and last_packed are also taken from good samples
    // only.
    const std::string good = "CASE WHEN quality = 0 THEN (" + num + ") ELSE NULL END";
    // The first and last good value in one aggregate each: the time, zero-padded, then the value.
    const std::string packed = maria ? "CONCAT(" + key + ", '|', CAST(" + good + " AS CHAR))"
                                     : key + " || '|' || CAST(" + good + " AS TEXT)";
    // MariaDB divides whole numbers to a decimal, so FLOOR is added below; PostgreSQL already
    // drops the fraction. With start 1000 and width 60, a row at 1130 gives 130 / 60, bucket 2 in
    // both. No row lies before the start, so cutting and flooring agree.
    const std::string offset = "(timestamp - " + placeholder(1) + ") / " + placeholder(2);
    const std::string sql =
        "SELECT " + (maria ? "FLOOR(" + offset + ")" : offset) + " AS bucket_idx, MIN(" + good + ") AS min_val, MAX(" +
        good + ") AS max_val, AVG(" + good + ") AS avg_val, COUNT(" + good + ") AS cnt_good, COUNT(" + num +
        ") AS cnt_any, SUM(CASE WHEN quality = 0 THEN 1 ELSE 0 END) AS good_count, SUM(CASE WHEN quality != 0 THEN "
        "1 ELSE 0 END) AS bad_count, MIN(" +
        packed + ") AS first_packed, MAX(" + packed + ") AS last_packed FROM tag_history WHERE tag_path = " +
        placeholder(3) + " AND timestamp BETWEEN " + placeholder(4) + " AND " + placeholder(5) +
        " GROUP BY bucket_idx ORDER BY bucket_idx ASC";
    try {
        // The order follows the placeholders in the text, with the start given twice: once for the
        // offset and once for the range.
        const auto t = exec(sql, {layout.startSeconds, layout.width, tagPath, layout.startSeconds, layout.endSeconds});
        endRead();
        for (const auto& r : t.rows) {
            AggregateRow row;
            row.bucketIndex = cellWhole(r[0]);
            row.minVal = cellDouble(r[1]);
            row.maxVal = cellDouble(r[2]);
            row.avgVal = cellDouble(r[3]);
            row.countGood = cellInt64(r[4]);
            row.countAny = cellInt64(r[5]);
            // SUM may arrive as a decimal text, unlike the COUNT columns above, hence cellWhole.
            row.goodCount = cellWhole(r[6]);
            row.badCount = cellWhole(r[7]);
            row.firstPacked = r[8].value_or("");
            row.lastPacked = r[9].value_or("");
            if (auto b = bucketFromRow(row, layout)) out.push_back(*b);
        }
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[{}] queryAggregated() failed: {}", logName_, platform::sanitizedForLog(e.what()));
        throw HistoryReadError(std::string("the history database failed computing the buckets: ") + e.what());
    }
    return out;
}

std::vector<std::string> ServerSqlBackend::getAllPaths(const std::string&) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (!ready()) return out;
    try {
        const auto t = exec("SELECT DISTINCT tag_path FROM tag_history ORDER BY tag_path ASC");
        endRead();
        for (const auto& row : t.rows)
            if (row[0]) out.push_back(*row[0]);
    } catch (const std::exception& e) {
        rollbackQuietly();
        spdlog::error("[{}] getAllPaths() failed: {}", logName_, platform::sanitizedForLog(e.what()));
    }
    return out;
}

// Deletes all expired rows in one statement and transaction, which can take long on a large table;
// pruneExpiredBatch does the same in steps. A failure is logged and not passed on.
void ServerSqlBackend::pruneExpired(std::int64_t cutoff) {
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    try {
        begin();
        exec("DELETE FROM tag_history WHERE timestamp < " + placeholder(1), {ticksToSeconds(cutoff)});
        commit();
    } catch (const std::exception& e) {
        spdlog::error("[{}] pruneExpired() failed: {}", logName_, platform::sanitizedForLog(e.what()));
        rollbackQuietly();
    }
}

// Deletes some expired rows and returns how many. It looks first at the batchSize lowest ids,
// which is cheap, and with `scan` searches by time when that found nothing. A result below
// batchSize does not mean the work is done, and a failure also gives 0.
std::int64_t ServerSqlBackend::pruneExpiredBatch(std::int64_t cutoff, std::uint64_t batchSize, bool scan) {
    std::lock_guard lock(mutex_);
    if (!ready() || batchSize == 0) return 0;
    const std::int64_t cut = ticksToSeconds(cutoff);
    const auto batch = static_cast<std::int64_t>(batchSize);
    try {
        begin();
        // The oldest rows by id first: they are the oldest by time too unless clocks went back.
        const auto m =
            exec("SELECT MAX(id) FROM (SELECT id FROM tag_history ORDER BY id LIMIT " + placeholder(1) + ") w", {batch});
        // MAX over an empty table is NULL and becomes 0, which skips the delete.
        const std::int64_t maxId = m.rows.empty() || !m.rows[0][0] ? 0 : cellInt64(m.rows[0][0]);
        std::int64_t deleted = 0;
        if (maxId >= 1) {
            // The id limit holds the delete to the rows just looked at, batchSize at most. The
            // time condition stays, as a low id may carry a recent timestamp.
            deleted = static_cast<std::int64_t>(
                exec("DELETE FROM tag_history WHERE id <= " + placeholder(1) + " AND timestamp < " + placeholder(2),
                     {maxId, cut})
                    .affected);
            if (deleted > 0) {
                commit();
                return deleted;
            }
        }
        // Finds expired rows that lie behind newer ones in id order. With a batch of 100 and the
        // 100 lowest ids all recent, the step above finds nothing each time, however many old rows
        // follow them.
        if (scan) {
            // MariaDB takes no LIMIT in an IN subquery, so the ids are read first.
            const auto ids = exec("SELECT id FROM tag_history WHERE timestamp < " + placeholder(1) + " LIMIT " +
                                      placeholder(2),
                                  {cut, batch});
            std::string list;
            for (const auto& row : ids.rows) {
                if (!row[0]) continue;
                if (!list.empty()) list += ',';
                list += std::to_string(cellInt64(row[0]));  // numbers the server gave, re-printed
            }
            if (!list.empty())
                deleted += static_cast<std::int64_t>(
                    exec("DELETE FROM tag_history WHERE id IN (" + list + ")").affected);
        }
        commit();
        return deleted;
    } catch (const std::exception& e) {
        spdlog::error("[{}] pruneExpiredBatch() failed: {}", logName_, platform::sanitizedForLog(e.what()));
        rollbackQuietly();
        return 0;
    }
}

// Rows are stored without the name of a connection, so they cannot be selected by one; the same
// holds for the prune below.
std::vector<HistorySample> ServerSqlBackend::queryAllForConnection(const std::string&, std::int64_t, std::int64_t) {
    throw std::runtime_error("queryAllForConnection not supported by this backend type");
}

void ServerSqlBackend::pruneRangeForConnection(const std::string&, std::int64_t) {
    throw std::runtime_error("pruneRangeForConnection not supported by this backend type");
}

std::vector<ServerSqlBackend::Param> ServerSqlBackend::boundValues(const BoundSql& bound) const {
    std::vector<Param> out;
    out.reserve(bound.values.size());
    for (const auto& v : bound.values) out.push_back(boundValue(v));
    return out;
}

std::vector<JsonRow> ServerSqlBackend::runQuery(const std::string& sql, const QueryParams& params) {
    return runQueryBounded(sql, params, 0);
}

std::vector<JsonRow> ServerSqlBackend::runQueryBounded(const std::string& sql, const QueryParams& params,
                                                       std::uint64_t maxBytes) {
    QueryTable table = readTable(sql, params, {}, maxBytes, RowByteBudget::Columns::ByName);
    std::vector<JsonRow> rows;
    for (auto& values : table.rows) {
        JsonRow row;
        // Of two columns with one label the later overwrites the earlier, as the ByName budget
        // assumes: of a, b, a the first column is neither kept nor counted.
        for (std::size_t c = 0; c < values.size(); ++c) row[table.labels[c]] = std::move(values[c]);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Keeps the columns by position, so repeated labels all survive and all count towards maxBytes. A
// read that ended at the bound has `truncated` set.
QueryTable ServerSqlBackend::runQueryTable(const std::string& sql, const QueryParams& params, std::stop_token stop,
                                           std::uint64_t maxBytes) {
    return readTable(sql, params, std::move(stop), maxBytes, RowByteBudget::Columns::Every);
}

namespace {

// A budget over rows as they arrive, valueBytes(kind, text) the bytes of one value as the caller will hold it.
template <class ValueBytes>
ServerSqlBackend::RowGate budgetGate(std::uint64_t maxBytes, std::optional<RowByteBudget>& budget,
                                     ValueBytes valueBytes,
                                     RowByteBudget::Columns kept = RowByteBudget::Columns::ByName) {
    // An empty gate stands for no bound.
    if (maxBytes == 0) return {};
    return [maxBytes, &budget, valueBytes, kept](const ServerSqlBackend::Table& head,
                                                 const std::vector<std::optional<std::string>>& row) {
        // Made on the first row, as the labels are not known before the statement answers. The
        // budget belongs to the caller and is held by reference, so it must outlive the gate.
        if (!budget) budget.emplace(maxBytes, head.labels, kept);
        return budget->take([&](std::size_t c) { return valueBytes(head.kinds[c], row[c]); });
    };
}

}  // namespace

// Shared by the typed reads. Refusals before the CallerStatement, such as a lost connection or SQL
// that is not a read, reach the caller as they are; later failures go through rethrowAs.
QueryTable ServerSqlBackend::readTable(const std::string& sql, const QueryParams& params, std::stop_token stop,
                                       std::uint64_t maxBytes, RowByteBudget::Columns kept) {
    std::lock_guard lock(mutex_);
    if (!ready()) throw std::runtime_error(notConnected());
    if (!isReadOnlySql(sql)) throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    const BoundSql bound = bindNamedParameters(
        sql, params, dialect_ == SqlDialect::PostgreSQL ? PlaceholderStyle::Numbered : PlaceholderStyle::Question);
    const auto values = boundValues(bound);
    CallerStatement statement(*this, std::move(stop));
    std::optional<RowByteBudget> budget;
    const RowGate gate =
        budgetGate(maxBytes, budget, [](ColumnKind kind, const std::optional<std::string>& text) -> std::uint64_t {
            // Measures the value as the caller will hold it: a number sent as the text
            // "1234567890123" counts 8, not 13, while text counts its full length.
            if (!text) return 8;
            if (kind == ColumnKind::Text) return text->size();
            return RowByteBudget::valueBytes(jsonValueFromText(kind, *text));
        }, kept);
    try {
        statement.check();
        Table t;
        // A failed or cancelled step of the read's own transaction ends it too.
        try {
            beginReadOnly();
            t = exec(bound.sql, values, gate);
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        endReadOnly();
        QueryTable table;
        table.labels = t.labels;
        // Without any row the gate was never called and there is no budget, so nothing was cut
        // off.
        table.truncated = budget && budget->reached();
        for (const auto& r : t.rows) {
            std::vector<nlohmann::json> values;
            for (std::size_t c = 0; c < r.size(); ++c)
                values.push_back(r[c] ? jsonValueFromText(t.kinds[c], *r[c]) : nlohmann::json(nullptr));
            table.rows.push_back(std::move(values));
        }
        return table;
    } catch (const std::exception& e) {
        rethrowAs(logName_, "runQuery", e);
    }
}

std::vector<TextRow> ServerSqlBackend::runQuery(const std::string& sql) {
    return runQueryBounded(sql, 0);
}

// The plain-text form: values stay as the server spelled them and NULL becomes an empty text. No
// stop token is passed, but cancelCallerStatement can still end it.
std::vector<TextRow> ServerSqlBackend::runQueryBounded(const std::string& sql, std::uint64_t maxBytes) {
    std::lock_guard lock(mutex_);
    if (!ready()) throw std::runtime_error(notConnected());
    if (!isReadOnlySql(sql)) throw std::runtime_error("runQuery is restricted to SELECT/WITH statements");
    CallerStatement statement(*this, {});
    std::optional<RowByteBudget> budget;
    // A NULL counts as the typed forms count it.
    const RowGate gate = budgetGate(maxBytes, budget, [](ColumnKind, const std::optional<std::string>& text) {
        return static_cast<std::uint64_t>(text ? text->size() : 8);
    });
    try {
        statement.check();
        Table t;
        // A failed or cancelled step of the read's own transaction ends it too.
        try {
            beginReadOnly();
            t = exec(sql, {}, gate);
        } catch (...) {
            rollbackQuietly();
            throw;
        }
        endReadOnly();
        std::vector<TextRow> rows;
        for (const auto& r : t.rows) {
            TextRow row;
            for (std::size_t c = 0; c < r.size(); ++c) row[t.labels[c]] = r[c].value_or("");
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (const std::exception& e) {
        rethrowAs(logName_, "runQuery", e);
    }
}

// Runs one writing statement in its own transaction and returns the number of rows it affected.
std::int32_t ServerSqlBackend::runNonQuery(const std::string& sql, const QueryParams& params) {
    std::lock_guard lock(mutex_);
    if (!ready()) throw std::runtime_error(notConnected());
    requireWriteSql(sql);
    const BoundSql bound = bindNamedParameters(
        sql, params, dialect_ == SqlDialect::PostgreSQL ? PlaceholderStyle::Numbered : PlaceholderStyle::Question);
    const auto values = boundValues(bound);
    CallerStatement statement(*this, {});
    try {
        // A cancel found here goes to the handler below before begin() has run, so rollbackQuietly
        // must cope with no open transaction.
        statement.check();
        begin();
        const auto t = exec(bound.sql, values);
        commit();
        return static_cast<std::int32_t>(t.affected);
    } catch (const std::exception& e) {
        // Before rethrowAs, which does not return: the session must not keep a failed transaction
        // open for its next user.
        rollbackQuietly();
        rethrowAs(logName_, "runNonQuery", e);
    }
}

// The same for SQL without parameters, which is sent unchanged: the text is not searched for named
// ones.
std::int32_t ServerSqlBackend::runNonQuery(const std::string& sql) {
    std::lock_guard lock(mutex_);
    if (!ready()) throw std::runtime_error(notConnected());
    requireWriteSql(sql);
    CallerStatement statement(*this, {});
    try {
        statement.check();
        begin();
        const auto t = exec(sql);
        commit();
        return static_cast<std::int32_t>(t.affected);
    } catch (const std::exception& e) {
        rollbackQuietly();
        rethrowAs(logName_, "runNonQuery", e);
    }
}

}  // namespace ostrel::historian
