#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "historian/ServerSqlBackend.h"

struct pg_conn;

namespace ostrel::historian {

// History of one connection in a PostgreSQL database, through libpq. Every
// call runs under the backend's mutex and waits at most its deadline.
class PostgreSqlBackend : public ServerSqlBackend {
public:
    explicit PostgreSqlBackend(ServerConnectionSettings settings, ServerDeadlines deadlines = {});
    ~PostgreSqlBackend() override;

    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<PostgreSqlBackend>(settings_, deadlines_);
    }
    std::string typeName() const override { return "PostgreSQL"; }
    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool reconnect() override;

protected:
    bool usable() const override;
    bool ready() override;
    Table exec(const std::string& sql, const std::vector<Param>& params = {},
               const RowGate& gate = {}) override;
    void begin() override;
    void commit() override;
    void rollbackQuietly() override;
    void endRead() override {}  // each read is its own transaction
    void beginReadOnly() override;
    void endReadOnly() override { commit(); }
    Param boundValue(const nlohmann::json& value) const override;
    std::vector<Migration> migrations() const override;
    void interruptStatement() override;
    void wakeConnect() override;

private:
    bool openLocked();
    void closeLocked();
    // Asks the server to end the statement that runs now; false when the request did not go out by the deadline.
    bool sendCancelRequest(std::chrono::steady_clock::time_point deadline);

    // Statements wait at most the statement deadline; a timeout drops the session.
    pg_conn* conn_ = nullptr;
    bool inTransaction_ = false;
    // Dropped after a read cut at its byte budget: the next use opens it.
    bool reopenDue_ = false;
    // Wakes a statement's wait when its caller's statement is cancelled, and an open's at the stop.
    int wakeFd_ = -1;
};

}  // namespace ostrel::historian
