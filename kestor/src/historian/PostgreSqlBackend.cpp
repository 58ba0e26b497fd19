#include "historian/PostgreSqlBackend.h"
#include "platform/LogText.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace ostrel::historian {

namespace {

using Clock = std::chrono::steady_clock;

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// How long the server has to answer a cancelled statement before the session is dropped.
constexpr std::chrono::seconds kCancelGrace{5};

enum class Wait { Ready, TimedOut, Woken };

// Waits until the socket is ready, the deadline passes, or (wakeFd, when not -1) a cancel wakes it.
Wait waitSocket(int fd, short events, Clock::time_point deadline, int wakeFd = -1) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (r > 0 && (p[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd, &count, sizeof count);
            return Wait::Woken;
        }
        if (r > 0) return Wait::Ready;
        if (r < 0 && errno != EINTR) return Wait::Ready;  // let libpq report the socket's error
    }
}

std::optional<std::string> paramText(const ServerSqlBackend::Param& p) {
    if (const auto* i = std::get_if<std::int64_t>(&p)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&p)) return shortestDouble(*d);
    if (const auto* t = std::get_if<std::string>(&p)) return *t;
    return std::nullopt;
}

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

void headOf(PGresult* r, ServerSqlBackend::Table& t) {
    const int cols = PQnfields(r);
    for (int c = 0; c < cols; ++c) {
        t.labels.emplace_back(PQfname(r, c));
        t.kinds.push_back(kindOf(PQftype(r, c)));
    }
}

std::vector<std::optional<std::string>> rowOf(PGresult* r, int i) {
    const int cols = PQnfields(r);
    std::vector<std::optional<std::string>> row(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c)
        if (!PQgetisnull(r, i, c)) row[c] = std::string(PQgetvalue(r, i, c), PQgetlength(r, i, c));
    return row;
}

ServerSqlBackend::Table tableOf(PGresult* r) {
    ServerSqlBackend::Table t;
    const std::string_view changed(PQcmdTuples(r));
    std::from_chars(changed.data(), changed.data() + changed.size(), t.affected);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return t;
    headOf(r, t);
    const int rows = PQntuples(r);
    t.rows.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) t.rows.push_back(rowOf(r, i));
    return t;
}

// Owns one libpq result.
class PgResult {
public:
    explicit PgResult(PGresult* r = nullptr) : r_(r) {}
    PgResult(PgResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    PgResult& operator=(PgResult&& o) noexcept {
        std::swap(r_, o.r_);
        return *this;
    }
    ~PgResult() {
        if (r_) PQclear(r_);
    }
    PGresult* get() const { return r_; }

private:
    PGresult* r_;
};

}  // namespace

PostgreSqlBackend::PostgreSqlBackend(ServerConnectionSettings settings, ServerDeadlines deadlines)
    : ServerSqlBackend(SqlDialect::PostgreSQL, "PostgreSqlBackend", std::move(settings), deadlines),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PostgreSqlBackend::~PostgreSqlBackend() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PostgreSqlBackend::wakeConnect() {
    if (wakeFd_ < 0) return;  // the open still sees the stop within a second
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(wakeFd_, &one, sizeof one);
}

void PostgreSqlBackend::interruptStatement() {
    // The statement's own thread sends the cancel request: libpq's session is not shared between threads.
    const std::uint64_t one = 1;
    if (wakeFd_ < 0 || ::write(wakeFd_, &one, sizeof one) != sizeof one)
        throw std::runtime_error("the statement's wait could not be woken");
}

bool PostgreSqlBackend::sendCancelRequest(Clock::time_point deadline) {
    PGcancelConn* cancel = PQcancelCreate(conn_);
    if (!cancel) return false;
    bool sent = PQcancelStart(cancel) == 1;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (sent) {
        if (waitSocket(PQcancelSocket(cancel), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline) !=
            Wait::Ready) {
            sent = false;
            break;
        }
        st = PQcancelPoll(cancel);
        if (st == PGRES_POLLING_OK) break;
        if (st == PGRES_POLLING_FAILED) sent = false;
    }
    if (!sent)
        spdlog::warn("[PostgreSqlBackend] The cancel request to {}:{} failed: {}", settings_.host, settings_.port,
                     platform::sanitizedForLog(trimmed(PQcancelErrorMessage(cancel)), 500));
    PQcancelFinish(cancel);
    return sent;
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
    inTransaction_ = false;
    reopenDue_ = false;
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
    if (connectsStopped()) {
        noteConnectStopped();
        return false;
    }
    const auto deadline = Clock::now() + deadlines_.connect;
    // libpq would look the name up inside its connect, where nothing cuts it short: the connect goes
    // to the addresses found here, each under the name, which the TLS checks still take.
    std::string hosts;
    std::string hostAddresses;
    if (hostNeedsLookup()) {
        const auto addresses = lookUpHost(deadline);
        if (!addresses) return false;
        for (const auto& address : *addresses) {
            hosts += (hosts.empty() ? "" : ",") + settings_.host;
            hostAddresses += (hostAddresses.empty() ? "" : ",") + address;
        }
        values[0] = hosts.c_str();
        keys.push_back("hostaddr");
        values.push_back(hostAddresses.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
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
        // The stop's wake (or a stale cancel's, which is no concern of an open) ends this wait early.
        Wait w = Wait::Woken;
        while (w == Wait::Woken && !connectsStopped())
            w = waitSocket(PQsocket(conn_), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, wakeFd_);
        if (connectsStopped()) {
            noteConnectStopped();
            closeLocked();
            return false;
        }
        if (w == Wait::TimedOut) {
            spdlog::error("[PostgreSqlBackend] Failed to connect: no answer from {}:{} within {} ms", settings_.host,
                          settings_.port, deadlines_.connect.count());
            closeLocked();
            return false;
        }
        st = PQconnectPoll(conn_);
    }
    if (!ok || PQstatus(conn_) != CONNECTION_OK) {
        spdlog::error("[PostgreSqlBackend] Failed to connect: {}",
                      platform::sanitizedForLog(trimmed(PQerrorMessage(conn_)), 500));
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
        migrate();
    } catch (const std::exception& e) {
        if (connectsStopped()) {
            noteConnectStopped();
            closeLocked();
            return false;
        }
        spdlog::error("[PostgreSqlBackend] createSchema failed: {}", platform::sanitizedForLog(e.what()));
        closeLocked();
        return false;
    }
    spdlog::info("[PostgreSqlBackend] Connected to {}:{}/{} (tls={}, in use={})", settings_.host, settings_.port,
                 settings_.database, tlsModeName(settings_.tls), encrypted ? "yes" : "no");
    return true;
}

PostgreSqlBackend::Table PostgreSqlBackend::exec(const std::string& sql, const std::vector<Param>& params,
                                                 const RowGate& gate) {
    if (!conn_) throw std::runtime_error("PostgreSqlBackend: not connected");
    // Every value goes as text; the server reads it by the column or cast it meets.
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(paramText(p));
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.push_back(t ? t->c_str() : nullptr);
    auto deadline = Clock::now() + deadlines_.statement;
    bool cancelled = false;
    bool stopped = false;
    auto timedOut = [&]() -> Table {
        closeLocked();
        if (stopped) throw std::runtime_error("cut short: the gateway is stopping");
        if (cancelled) throwCancelled();
        throw std::runtime_error("no answer from the server within " + std::to_string(deadlines_.statement.count()) +
                                 " ms; the session was dropped");
    };
    // After a cut the server is asked to end the statement too; one that does not in time costs the
    // session, which the next use opens again.
    auto cutNotEnded = [&]() -> Table {
        closeLocked();
        reopenDue_ = true;
        if (cancelled) throwCancelled();
        throw std::runtime_error("the server did not end a read cut at its byte budget in time; the session was "
                                 "dropped");
    };
    // A caller's stop: the server ends the statement and the session stays; a server that takes the
    // request but does not answer costs the session after a short grace.
    auto wait = [&](short events) {
        for (;;) {
            // An open's schema steps and a replay's write end at the stop too: the session is dropped,
            // which undoes what was not committed (a write's batch key tells later whether it was).
            if (stopEndsStatement()) {
                stopped = true;
                return false;
            }
            const Wait w = waitSocket(PQsocket(conn_), events, deadline, wakeFd_);
            if (w != Wait::Woken) return w == Wait::Ready;
            if (stopEndsStatement()) {
                stopped = true;
                return false;
            }
            if (cancelled || !takeCancel()) continue;
            cancelled = true;
            deadline = std::min(deadline, Clock::now() + kCancelGrace);
            if (!sendCancelRequest(std::min(deadline, Clock::now() + deadlines_.connect))) return false;
        }
    };
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0))
        throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
    // With a gate the rows come one by one, so only the ones it keeps are ever held.
    const bool streamed = gate && PQsetSingleRowMode(conn_) == 1;
    Table streamedTable;
    bool headRead = false;
    bool cut = false;
    // After a cut, what has come already is read once before the server is asked to end the statement.
    bool readAfterCut = false;
    bool cutCancelled = false;
    for (;;) {
        const int f = PQflush(conn_);
        if (f == 0) break;
        if (f < 0) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
        if (!wait(POLLOUT | POLLIN)) return timedOut();
        if (!PQconsumeInput(conn_)) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
    }
    PgResult last;
    for (;;) {
        while (PQisBusy(conn_)) {
            if (cut && !cancelled && !cutCancelled) {
                if (!readAfterCut) {
                    readAfterCut = true;
                    if (!PQconsumeInput(conn_)) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
                    continue;
                }
                cutCancelled = true;
                if (!sendCancelRequest(std::min(deadline, Clock::now() + deadlines_.connect))) return cutNotEnded();
                deadline = std::min(deadline, Clock::now() + kCancelGrace);
            }
            if (!wait(POLLIN)) return cut ? cutNotEnded() : timedOut();
            if (!PQconsumeInput(conn_)) {
                const std::string message = trimmed(PQerrorMessage(conn_));
                throw std::runtime_error(message);
            }
        }
        PGresult* r = PQgetResult(conn_);
        if (!r) break;
        PgResult next(r);
        if (streamed && PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
            if (!headRead) {
                headOf(r, streamedTable);
                headRead = true;
            }
            if (cut) continue;  // read off and dropped: the session must reach the answer's end
            auto row = rowOf(r, 0);
            if (gate(streamedTable, row)) {
                streamedTable.rows.push_back(std::move(row));
                continue;
            }
            // The rest may be far larger than what was kept: unless it has all come already, the server is
            // asked to end the statement (above), and what it still sends is read off and dropped to the
            // answer's end. The request is answered once the server has passed it on, so it cannot meet the
            // session's next statement; one that comes after the statement ended finds the session idle,
            // which ignores it.
            cut = true;
            continue;
        }
        // Keep the first failure; otherwise the last result.
        if (!last.get() || (PQresultStatus(last.get()) != PGRES_FATAL_ERROR)) last = std::move(next);
    }
    if (cut) {
        if (cancelled) throwCancelled();
        return streamedTable;
    }
    if (!last.get()) throw std::runtime_error(trimmed(PQerrorMessage(conn_)));
    const auto status = PQresultStatus(last.get());
    if (status == PGRES_TUPLES_OK && headRead) return streamedTable;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return tableOf(last.get());
    if (cancelled) throwCancelled();
    std::string message = trimmed(PQresultErrorMessage(last.get()));
    if (message.empty()) message = trimmed(PQerrorMessage(conn_));
    const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
    // Classes 22 (data exception) and 23 (integrity) are faults of the rows
    // themselves; anything else (privilege, read-only, missing table) is not.
    if (state && (std::string_view(state).starts_with("22") || std::string_view(state).starts_with("23")))
        throw HistoryDataError(message);
    throw std::runtime_error(message);
}

bool PostgreSqlBackend::usable() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

bool PostgreSqlBackend::ready() {
    if (!conn_ && reopenDue_) reopenDue_ = !openLocked();
    return usable();
}

void PostgreSqlBackend::begin() {
    exec("BEGIN");
    inTransaction_ = true;
}

void PostgreSqlBackend::beginReadOnly() {
    exec("BEGIN READ ONLY");
    inTransaction_ = true;
    // A caller's statement: the server ends it, a little before this side would give up on the session.
    exec("SET LOCAL statement_timeout = " + std::to_string(serverStatementTime().count()));
}

void PostgreSqlBackend::commit() {
    inTransaction_ = false;
    exec("COMMIT");
}

void PostgreSqlBackend::rollbackQuietly() {
    if (!inTransaction_) return;
    inTransaction_ = false;
    try {
        if (conn_) exec("ROLLBACK");
    } catch (...) {
    }
}

PostgreSqlBackend::Param PostgreSqlBackend::boundValue(const nlohmann::json& v) const {
    if (v.is_null()) return std::monostate{};
    return jsonParameterText(v);
}

std::vector<ServerSqlBackend::Migration> PostgreSqlBackend::migrations() const {
    return {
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
}

}  // namespace ostrel::historian
