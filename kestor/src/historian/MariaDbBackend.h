#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "historian/ServerSqlBackend.h"

struct st_mysql;

namespace ostrel::historian {

// History of one connection in a MariaDB database, through Connector/C. Every
// call runs under the backend's mutex; connect, read and write time-outs
// bound how long a hung server can hold it.
class MariaDbBackend : public ServerSqlBackend {
public:
    explicit MariaDbBackend(ServerConnectionSettings settings, ServerDeadlines deadlines = {});
    ~MariaDbBackend() override;

    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<MariaDbBackend>(settings_, deadlines_);
    }
    std::string typeName() const override { return "MariaDB"; }
    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool reconnect() override;

protected:
    bool usable() const override;
    bool ready() override;
    Table exec(const std::string& sql, const std::vector<Param>& params = {},
               const RowGate& gate = {}) override;
    void begin() override {}  // autocommit is off: every statement is in a transaction
    void commit() override;
    void rollbackQuietly() override;
    void endRead() override { rollbackQuietly(); }
    void beginReadOnly() override;
    void endReadOnly() override { rollbackQuietly(); }
    Param boundValue(const nlohmann::json& value) const override;
    std::vector<Migration> migrations() const override;
    void interruptStatement() override;
    void wakeConnect() override;

private:
    bool openLocked();
    void closeLocked();
    // A fresh session to the first of hosts that takes the connect, each tried while the one before
    // could not be reached and `until` has not passed; a try has only the time left.
    bool connect(bool withTls, const std::vector<std::string>& hosts, std::chrono::steady_clock::time_point until);
    // Sets the connection's options on a fresh handle and signs in at host within connectTime;
    // `stoppable`: the stop cuts it short.
    bool connectSession(st_mysql* session, bool withTls, std::chrono::milliseconds connectTime,
                        std::chrono::milliseconds ioTime, bool stoppable, const std::string& host) const;
    // Whether the connector checks the server's certificate against the host it is given: then it must
    // be given the name, and it looks the name up itself.
    bool checksHostName() const;

    // True once for a cancel that exec has not yet acted on; never while the session opens, whose own
    // statements are no caller's.
    bool cancelDue() { return !opening_ && takeCancel(); }

    // Prepared statements; a server that went away marks the session lost.
    st_mysql* session_ = nullptr;
    bool lost_ = false;
    // Closed at a byte-budget cut and not opened again then: the next use opens it.
    bool reopenDue_ = false;
    bool opening_ = false;
    // The server's id of the session, for a second session to end its statement; 0 until the session is
    // open, its schema steps done.
    std::atomic<unsigned long> threadId_{0};
    // The caller's statement that runs now (its number), 0 between them: a cancel ends only the statement
    // it was asked for, never one that started since.
    std::uint64_t statements_ = 0;
    std::atomic<std::uint64_t> running_{0};
    // Wakes a connect's wait at the stop.
    int wakeFd_ = -1;
    // The session's socket, for the stop to shut while no caller's statement runs; -1 without one.
    void setSessionSocket(int socket);
    std::mutex sessionSocketMutex_;
    int sessionSocket_ = -1;  // under sessionSocketMutex_
    // The host the session connected to (an address found apart, or the name), for a second session
    // to end its statement; under sessionSocketMutex_.
    std::string sessionHost_;
    // Ends a statement of the backend's own work the stop came before (the session counts as lost).
    void cutIfStopped();
};

}  // namespace ostrel::historian
