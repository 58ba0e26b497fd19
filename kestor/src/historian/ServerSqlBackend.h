#pragma once
// What the PostgreSQL and MariaDB history backends share: every query, the
// batch store, pruning and the schema migrations, written once over a small
// seam of their own (one statement, the transaction steps, placeholders and
// the few SQL spellings that differ).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "historian/HistorySql.h"
#include "historian/IHistorianBackend.h"
#include "historian/ServerBackends.h"
#include "platform/HostLookup.h"

namespace ostrel::historian {

class ServerSqlBackend : public IHistorianBackend {
public:
    // null, integer, real, text
    using Param = std::variant<std::monostate, std::int64_t, double, std::string>;
    // One statement's answer: its columns, its rows as text (nothing for NULL) and the rows it changed.
    struct Table {
        std::vector<std::string> labels;
        std::vector<ColumnKind> kinds;
        std::vector<std::vector<std::optional<std::string>>> rows;
        std::uint64_t affected = 0;
    };
    // Sees each row of an answer as it arrives, before it is kept (head: its columns); false ends the
    // answer there: that row and the rest are never kept, and an error the server gives after them is not
    // the caller's.
    using RowGate = std::function<bool(const Table& head, const std::vector<std::optional<std::string>>& row)>;

    std::string target() const override;

    void store(std::span<const HistorySample> samples) override;
    void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) override;
    std::optional<bool> hasBatch(std::string_view batchId) override;
    void pruneBatchLedger() override;
    std::vector<HistorySample> queryRange(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                          const std::string& connectionName, std::size_t limit = 0) override;
    std::optional<HistorySample> queryLatest(const std::string& tagPath, const std::string& connectionName) override;
    void pruneExpired(std::int64_t cutoff) override;
    std::int64_t pruneExpiredBatch(std::int64_t cutoff, std::uint64_t batchSize, bool scan) override;
    std::vector<std::string> getAllPaths(const std::string& connectionName) override;
    std::vector<HistoryBucket> queryAggregated(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                               std::int32_t buckets, const std::string& connectionName) override;
    std::optional<HistorySample> queryPreceding(const std::string& tagPath, std::int64_t before,
                                                const std::string& connectionName) override;
    HistoryPage queryRangePage(const std::string& tagPath, std::int64_t start, std::int64_t end, HistoryCursor cursor,
                               std::uint64_t limit, const std::string& connectionName) override;
    std::vector<HistorySample> queryAllForConnection(const std::string&, std::int64_t, std::int64_t) override;
    void pruneRangeForConnection(const std::string&, std::int64_t) override;
    std::vector<JsonRow> runQuery(const std::string& sql, const QueryParams& params) override;
    QueryTable runQueryTable(const std::string& sql, const QueryParams& params, std::stop_token stop = {},
                             std::uint64_t maxBytes = 0) override;
    std::vector<TextRow> runQuery(const std::string& sql) override;
    std::vector<JsonRow> runQueryBounded(const std::string& sql, const QueryParams& params,
                                         std::uint64_t maxBytes) override;
    std::vector<TextRow> runQueryBounded(const std::string& sql, std::uint64_t maxBytes) override;
    std::int32_t runNonQuery(const std::string& sql, const QueryParams& params) override;
    std::int32_t runNonQuery(const std::string& sql) override;
    void cancelCallerStatement() override;
    void setConnectsStopped(bool stopped) override;

protected:
    struct Migration {
        int version;
        const char* description;
        std::vector<const char*> statements;
    };

    // logName names the backend in log lines and errors ("MariaDbBackend").
    ServerSqlBackend(SqlDialect dialect, const char* logName, ServerConnectionSettings settings,
                     ServerDeadlines deadlines);

    // The session, always called under mutex_.
    virtual bool usable() const = 0;
    // The session for a use that begins now; a session that waits to be opened again opens first.
    virtual bool ready() { return usable(); }
    // One statement; throws std::runtime_error (the server's message) or HistoryDataError.
    virtual Table exec(const std::string& sql, const std::vector<Param>& params = {}, const RowGate& gate = {}) = 0;
    virtual void begin() = 0;  // a write transaction begins
    virtual void commit() = 0;
    virtual void rollbackQuietly() = 0;
    // Ends a read's transaction, so the next read sees rows committed since.
    virtual void endRead() = 0;
    // A read-only transaction: the server refuses any write the statement hides.
    virtual void beginReadOnly() = 0;
    virtual void endReadOnly() = 0;
    // A named query's value as this session binds it.
    virtual Param boundValue(const nlohmann::json& value) const = 0;
    // The schema's steps in this dialect, oldest first.
    virtual std::vector<Migration> migrations() const = 0;
    // Ends the statement that runs for a caller now; called from another thread, never under mutex_.
    virtual void interruptStatement() = 0;
    // Wakes an open's waits so they see connectsStopped(); called from another thread, never under mutex_.
    virtual void wakeConnect() {}
    bool connectsStopped() const { return connectsStopped_.load(); }
    // The stop ends this session's own work under way (an open, a history write and its checks), never a
    // caller's statement, which cancelCallerStatement ends with its own answer. Called under mutex_.
    bool stopEndsStatement();
    // Runs f under the cancel lock unless a caller's statement runs, so none can start meanwhile.
    void unlessCallerStatement(const std::function<void()>& f);
    // The log line and error text of an open cut short by the stop.
    void noteConnectStopped() const;
    // Starts looking the host's name up; a test gives a resolver of its own here.
    virtual std::expected<std::shared_ptr<platform::HostLookup>, platform::LookupFailure> startLookup(
        const std::string& host, const std::string& port);
    // Whether the host is a name to look up: not empty, not a local socket's path, not numeric.
    bool hostNeedsLookup() const;
    // The host's addresses, numeric, for a connect that must not look the name up itself: the client
    // libraries' own lookups cannot be cut short. Looked up on a thread of its own within the deadline,
    // ended by the stop (noted); a lookup that has not answered by then is kept, and the next open waits
    // for it or takes its late answer, rather than starting another. None: no address (logged), or the
    // stop came. Called under mutex_, only when hostNeedsLookup().
    std::optional<std::vector<std::string>> lookUpHost(std::chrono::steady_clock::time_point deadline);

    // True once for a cancel of the caller's statement that exec has not yet acted on.
    bool takeCancel() { return cancelRequested_.exchange(false); }
    [[noreturn]] static void throwCancelled();

    // How long the server may run a caller's read: a little less than this side waits for an answer,
    // so the server's own error comes back and the session stays.
    std::chrono::milliseconds serverStatementTime() const {
        const auto margin = std::min(std::chrono::milliseconds(1000), deadlines_.statement / 10);
        return std::max(std::chrono::milliseconds(1), deadlines_.statement - margin);
    }

    // Brings the schema up to date; throws when a step fails.
    void migrate();
    // The n-th placeholder (1-based): "?" or "$n".
    std::string placeholder(int n) const;

    const SqlDialect dialect_;
    const char* const logName_;
    const ServerConnectionSettings settings_;
    const ServerDeadlines deadlines_;
    mutable std::mutex mutex_;

private:
    // A caller's statement from its start to its end under mutex_: only then may a cancel reach the session.
    class CallerStatement;

    void storeLocked(std::span<const HistorySample> samples, std::string_view batchId);
    std::vector<Param> boundValues(const BoundSql& bound) const;
    // A caller's read in a read-only transaction, its rows read while they hold at most maxBytes (0: no bound).
    QueryTable readTable(const std::string& sql, const QueryParams& params, std::stop_token stop,
                         std::uint64_t maxBytes, RowByteBudget::Columns kept);
    std::vector<HistorySample> samplesFrom(const Table& t, const std::string& tagPath) const;
    std::string notConnected() const;

    std::mutex cancelMutex_;  // taken after mutex_, never before it
    bool callerStatement_ = false;  // under cancelMutex_
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> connectsStopped_{false};
    // The host's lookup the resolver has not answered yet, or has answered since its wait ran out
    // (under mutex_).
    std::shared_ptr<platform::HostLookup> lookup_;
};

}  // namespace ostrel::historian
