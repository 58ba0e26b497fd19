#include "historian/MariaDbBackend.h"
#include "platform/LogText.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>
#include <memory>

#include <errmsg.h>
#include <mysql.h>
#include <nlohmann/json.hpp>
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

struct StatementCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
struct SessionCloser {
    void operator()(MYSQL* s) const { mysql_close(s); }
};

}  // namespace

MariaDbBackend::MariaDbBackend(ServerConnectionSettings settings, ServerDeadlines deadlines)
    : ServerSqlBackend(SqlDialect::MariaDB, "MariaDbBackend", std::move(settings), deadlines),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MariaDbBackend::~MariaDbBackend() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MariaDbBackend::wakeConnect() {
    // A caller's statement is ended by its cancel, with its own answer.
    unlessCallerStatement([this] {
        std::lock_guard lock(sessionSocketMutex_);
        if (sessionSocket_ >= 0) ::shutdown(sessionSocket_, SHUT_RDWR);
    });
    if (wakeFd_ < 0) return;  // the connect still sees the stop within a second
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(wakeFd_, &one, sizeof one);
}

void MariaDbBackend::setSessionSocket(int socket) {
    std::lock_guard lock(sessionSocketMutex_);
    sessionSocket_ = socket;
}

bool MariaDbBackend::usable() const {
    return session_ && !lost_;
}

bool MariaDbBackend::ready() {
    if (!session_ && reopenDue_) reopenDue_ = !openLocked();
    return usable();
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
    threadId_ = 0;
    setSessionSocket(-1);  // before the close: the number may be reused
    if (session_) mysql_close(session_);
    session_ = nullptr;
    lost_ = false;
    reopenDue_ = false;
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

bool MariaDbBackend::checksHostName() const {
    return settings_.tls == TlsMode::VerifyFull || (settings_.tls == TlsMode::Require && !settings_.tlsCaPath.empty());
}

bool MariaDbBackend::connectSession(MYSQL* session, bool withTls, std::chrono::milliseconds connectTime,
                                    std::chrono::milliseconds ioTime, bool stoppable, const std::string& host) const {
    const unsigned int connectSeconds = wholeSeconds(connectTime);
    const unsigned int ioSeconds = wholeSeconds(ioTime);
    mysql_optionsv(session, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_optionsv(session, MYSQL_OPT_READ_TIMEOUT, &ioSeconds);
    mysql_optionsv(session, MYSQL_OPT_WRITE_TIMEOUT, &ioSeconds);
    mysql_optionsv(session, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Set for every mode: the connector's own defaults changed between versions.
    my_bool enforce = withTls ? 1 : 0;
    // The same test that keeps the name for the connector to look up: it checks the certificate against it.
    my_bool verify = withTls && checksHostName() ? 1 : 0;
    mysql_optionsv(session, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_optionsv(session, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (withTls && !settings_.tlsCaPath.empty()) mysql_optionsv(session, MYSQL_OPT_SSL_CA, settings_.tlsCaPath.c_str());
    // Without its non-blocking mode the connector's connect cannot be cut short; the time-outs above
    // still bound it.
    if (!stoppable || mysql_options(session, MYSQL_OPT_NONBLOCK, nullptr) != 0)
        return mysql_real_connect(session, host.c_str(), settings_.user.c_str(),
                                  settings_.password.c_str(), settings_.database.c_str(),
                                  static_cast<unsigned int>(settings_.port), nullptr, 0) != nullptr;
    // Non-blocking, with the same time-outs: the connector says what it waits for and for how long,
    // and the stop's wake ends the wait.
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(&connected, session, host.c_str(), settings_.user.c_str(),
                                          settings_.password.c_str(), settings_.database.c_str(),
                                          static_cast<unsigned int>(settings_.port), nullptr, 0);
    using Clock = std::chrono::steady_clock;
    auto timerEnds = [&] { return Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(session)); };
    Clock::time_point timer = (status & MYSQL_WAIT_TIMEOUT) != 0 ? timerEnds() : Clock::time_point::max();
    bool stopped = false;
    while (status != 0) {
        if (connectsStopped() && !stopped) {
            // The connect ends at once with an error, so the connector's own state is left whole.
            stopped = true;
            ::shutdown(mysql_get_socket(session), SHUT_RDWR);
        }
        int ready = 0;
        if (stopped) {
            ready = (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT)) | MYSQL_WAIT_TIMEOUT;
        } else {
            short events = 0;
            if (status & MYSQL_WAIT_READ) events |= POLLIN;
            if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
            if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer - Clock::now()).count();
            pollfd p[2] = {{static_cast<int>(mysql_get_socket(session)), events, 0}, {wakeFd_, POLLIN, 0}};
            const int r = ::poll(p, 2, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
            if (r < 0 && errno != EINTR) {
                ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);  // the connector reports the socket's error
            } else if (r > 0) {
                if (p[1].revents & POLLIN) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
                }
                if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) ready |= status & MYSQL_WAIT_READ;
                if (p[0].revents & (POLLOUT | POLLHUP | POLLERR)) ready |= status & MYSQL_WAIT_WRITE;
                if (p[0].revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
            }
            if (ready == 0 && (status & MYSQL_WAIT_TIMEOUT) != 0 && Clock::now() >= timer) ready = MYSQL_WAIT_TIMEOUT;
            if (ready == 0) continue;
        }
        status = mysql_real_connect_cont(&connected, session, ready);
        timer = (status & MYSQL_WAIT_TIMEOUT) != 0 ? timerEnds() : Clock::time_point::max();
    }
    return connected != nullptr && !stopped;
}

bool MariaDbBackend::connect(bool withTls, const std::vector<std::string>& hosts,
                             std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const auto left = duration_cast<milliseconds>(until - steady_clock::now());
        // The first address always gets its try, as a connect without a lookup does.
        if (i > 0 && left <= milliseconds::zero()) break;
        closeLocked();
        session_ = mysql_init(nullptr);
        if (!session_) throw std::runtime_error("out of memory");
        if (connectSession(session_, withTls, std::max(left, milliseconds(1)), deadlines_.statement, true,
                           hosts[i])) {
            std::lock_guard lock(sessionSocketMutex_);
            sessionHost_ = hosts[i];
            return true;
        }
        const unsigned int code = mysql_errno(session_);
        if (connectsStopped() || (code != CR_CONN_HOST_ERROR && code != CR_CONNECTION_ERROR)) break;
    }
    return false;
}

void MariaDbBackend::interruptStatement() {
    // Read after the cancel was marked: a statement that starts later sees the mark before it runs.
    const std::uint64_t statement = running_.load();
    const unsigned long id = threadId_.load();
    if (statement == 0 || id == 0) return;
    // From a second session of the same account: the statement's own session is blocked in it.
    auto killOn = [&](bool withTls) {
        std::unique_ptr<MYSQL, SessionCloser> killer(mysql_init(nullptr));
        if (!killer) throw std::runtime_error("out of memory");
        // Not cut by the stop, which ends the callers' statements with it.
        std::string host;
        {
            std::lock_guard lock(sessionSocketMutex_);
            host = sessionHost_;
        }
        if (!connectSession(killer.get(), withTls, deadlines_.connect, deadlines_.connect, false, host))
            return std::string(mysql_error(killer.get()));
        const bool encrypted = mysql_get_ssl_cipher(killer.get()) != nullptr;
        if ((settings_.tls == TlsMode::Require || settings_.tls == TlsMode::VerifyFull) && !encrypted)
            return std::string("the session is not encrypted");
        // Ended meanwhile, it has seen the cancel; the session may run another statement by now.
        if (running_.load() != statement || threadId_.load() != id) return std::string();
        if (mysql_query(killer.get(), std::format("KILL QUERY {}", id).c_str()) != 0)
            return std::string(mysql_error(killer.get()));
        return std::string();
    };
    std::string error = killOn(settings_.tls != TlsMode::Off);
    if (!error.empty() && settings_.tls == TlsMode::Prefer) error = killOn(false);
    if (!error.empty()) throw std::runtime_error(error);
}

bool MariaDbBackend::openLocked() {
    if (settings_.tls == TlsMode::Invalid) {
        spdlog::error("[Historian] MariaDB connection to {}:{} refused: its tls setting is not one of off, prefer, "
                      "require, verify-full. Fix the connection in Vestrin.",
                      settings_.host, settings_.port);
        return false;
    }
    if (connectsStopped()) {
        noteConnectStopped();
        return false;
    }
    auto stoppedNow = [&] {
        if (!connectsStopped()) return false;
        noteConnectStopped();
        closeLocked();
        return true;
    };
    // The connector looks a name up inside its connect, where nothing cuts it short: the name is looked
    // up apart first, so an unanswered lookup ends at the deadline or the stop. The connector connects to
    // the addresses found, unless it checks the certificate against the host it is given (it takes no
    // address beside the name): then it gets the configured name and looks it up once more, after the
    // resolver has just answered. "localhost" is its local socket, with no lookup.
    // One connect deadline for the lookup and every address it gives (and again for prefer's retry).
    auto until = std::chrono::steady_clock::now() + deadlines_.connect;
    std::vector<std::string> hosts{settings_.host};
    if (settings_.host != "localhost" && hostNeedsLookup()) {
        auto addresses = lookUpHost(until);
        if (!addresses) {
            closeLocked();  // as after a failed connect: no earlier session stays open
            return false;
        }
        if (!checksHostName()) hosts = std::move(*addresses);
    }
    try {
        const bool tls = settings_.tls != TlsMode::Off;
        if (!connect(tls, hosts, until)) {
            if (stoppedNow()) return false;
            const unsigned int code = mysql_errno(session_);
            const std::string message = mysql_error(session_);
            if (settings_.tls == TlsMode::Prefer && code == CR_SSL_CONNECTION_ERROR) {
                spdlog::warn("[MariaDbBackend] TLS to {}:{} failed to negotiate ({}); tls is 'prefer', retrying "
                             "without TLS. Set tls to 'require' to refuse this.",
                             settings_.host, settings_.port, platform::sanitizedForLog(message, 500));
                if (!connect(false, hosts, std::chrono::steady_clock::now() + deadlines_.connect)) {
                    if (stoppedNow()) return false;
                    throw std::runtime_error(mysql_error(session_));
                }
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
        // The schema steps and later history writes block in the connector: the stop ends them by
        // shutting the socket.
        setSessionSocket(static_cast<int>(mysql_get_socket(session_)));
        if (stoppedNow()) return false;
        if (mysql_autocommit(session_, 0)) throw std::runtime_error(mysql_error(session_));
        migrate();
        threadId_ = mysql_thread_id(session_);
        spdlog::info("[MariaDbBackend] Connected to {}:{}/{} (tls={})", settings_.host, settings_.port,
                     settings_.database, tlsModeName(settings_.tls));
        return true;
    } catch (const std::exception& e) {
        if (stoppedNow()) return false;
        spdlog::error("[MariaDbBackend] Failed to connect: {}", platform::sanitizedForLog(e.what()));
        // A half-open session would report itself open; the registry reconnects.
        closeLocked();
        return false;
    }
}

MariaDbBackend::Table MariaDbBackend::exec(const std::string& sql, const std::vector<Param>& params,
                                           const RowGate& gate) {
    if (!session_) throw std::runtime_error("MariaDbBackend: not connected");
    cutIfStopped();
    // Marked before the cancel check below, so a cancel either stops it there or finds it.
    struct Running {
        std::atomic<std::uint64_t>& running;
        Running(std::atomic<std::uint64_t>& r, std::uint64_t number) : running(r) {
            if (number) running = number;
        }
        ~Running() { running = 0; }
    } running(running_, opening_ ? 0 : ++statements_);
    std::unique_ptr<MYSQL_STMT, StatementCloser> statement(mysql_stmt_init(session_));
    MYSQL_STMT* st = statement.get();
    auto fail = [&]() -> Table {
        const unsigned int code = st ? mysql_stmt_errno(st) : mysql_errno(session_);
        const std::string message = st ? mysql_stmt_error(st) : mysql_error(session_);
        const std::string_view state = st ? mysql_stmt_sqlstate(st) : mysql_sqlstate(session_);
        if (sessionGone(code)) lost_ = true;
        if (cancelDue()) throwCancelled();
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
    // A cancel that came before the statement reached the server would find nothing to end.
    if (cancelDue()) throwCancelled();
    if (mysql_stmt_execute(st)) return fail();

    Table table;
    table.affected = mysql_stmt_affected_rows(st);
    std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(st));
    if (!meta) {
        if (cancelDue()) throwCancelled();
        return table;
    }
    // With a gate the rows are fetched as they come, so only the ones it keeps are ever held.
    if (!gate && mysql_stmt_store_result(st)) return fail();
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
    bool cut = false;
    for (;;) {
        const int r = mysql_stmt_fetch(st);
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) return fail();
        std::vector<std::optional<std::string>> row(n);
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
        if (gate && !gate(table, row)) {
            cut = true;
            break;
        }
        table.rows.push_back(std::move(row));
    }
    if (cut) {
        // Closing the statement would read off the rest of the answer, which may be far larger than what
        // was kept and has no deadline: the session is closed instead, which drops it at once, and opened
        // anew. The server ends the statement when it can no longer send. A cancel that comes meanwhile
        // finds no statement to end and is acted on below.
        running_ = 0;
        closeLocked();
        statement.reset();
        bool reopened = false;
        {
            struct Opening {
                bool& on;
                ~Opening() { on = false; }
            } opening{opening_};
            opening_ = true;
            reopened = openLocked();
        }
        if (!reopened) {
            reopenDue_ = true;
            spdlog::warn("[MariaDbBackend] The session closed after a read cut at its byte budget did not open "
                         "again; it is retried on its next use.");
        }
    }
    // A SLEEP() that a cancel interrupted answers 1 without an error.
    if (cancelDue()) throwCancelled();
    return table;
}

void MariaDbBackend::cutIfStopped() {
    // A stop that came while a caller's statement ran, or before this one: nothing shut the socket for it.
    if (!stopEndsStatement()) return;
    lost_ = true;
    throw std::runtime_error("cut short: the gateway is stopping");
}

void MariaDbBackend::commit() {
    cutIfStopped();
    if (mysql_commit(session_)) {
        if (sessionGone(mysql_errno(session_))) lost_ = true;
        throw std::runtime_error(mysql_error(session_));
    }
}

void MariaDbBackend::rollbackQuietly() {
    if (session_ && !lost_ && mysql_rollback(session_) && sessionGone(mysql_errno(session_))) lost_ = true;
}

void MariaDbBackend::beginReadOnly() {
    rollbackQuietly();
    // A caller's statement: the server ends it, a little before this side would give up on the session.
    exec(std::format("SET SESSION max_statement_time = {:.3f}", static_cast<double>(serverStatementTime().count()) / 1000));
    exec("START TRANSACTION READ ONLY");
}

MariaDbBackend::Param MariaDbBackend::boundValue(const nlohmann::json& v) const {
    if (v.is_null()) return std::monostate{};
    if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_float()) return v.get<double>();
    return v.get<std::string>();  // objects and arrays: the library's type error
}

std::vector<ServerSqlBackend::Migration> MariaDbBackend::migrations() const {
    return {
        {1, "initial tag_history table",
         {"CREATE TABLE IF NOT EXISTS tag_history (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, tag_path "
          "VARCHAR(512) NOT NULL, timestamp BIGINT NOT NULL, value TEXT NOT NULL, quality INT NOT NULL, INDEX "
          "idx_tag_history_path_time (tag_path, timestamp))"}},
        {2, "batch ledger",
         {"CREATE TABLE IF NOT EXISTS ostrel_history_batches (batch_id VARCHAR(64) PRIMARY KEY, stored_at BIGINT NOT "
          "NULL)"}},
    };
}

}  // namespace ostrel::historian
