#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "historian/IHistorianBackend.h"
#include "historian/ServerBackends.h"

struct pg_conn;
struct pg_result;

namespace ostrel::historian {

// History of one connection in a PostgreSQL database, through libpq. Every
// call runs under the backend's mutex and waits at most its deadline.
class PostgreSqlBackend : public IHistorianBackend {
public:
    explicit PostgreSqlBackend(ServerConnectionSettings settings, ServerDeadlines deadlines = {});
    ~PostgreSqlBackend() override;

    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<PostgreSqlBackend>(settings_, deadlines_);
    }
    std::string typeName() const override { return "PostgreSQL"; }
    std::string target() const override;
    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool reconnect() override;

    void store(std::span<const HistorySample> samples) override;
    void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) override;
    std::optional<bool> hasBatch(std::string_view batchId) override;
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
    std::vector<TextRow> runQuery(const std::string& sql) override;
    std::int32_t runNonQuery(const std::string& sql, const QueryParams& params) override;
    std::int32_t runNonQuery(const std::string& sql) override;

private:
    class Result;
    using Params = std::vector<std::optional<std::string>>;

    bool openLocked();
    void closeLocked();
    // One statement with text parameters; throws std::runtime_error (libpq's
    // message) or HistoryDataError, and drops the session on a timeout.
    Result exec(const std::string& sql, const Params& params = {}, bool rows = false);
    void createSchema();
    std::vector<HistorySample> samplesFrom(const Result& r, const std::string& tagPath) const;
    void storeLocked(std::span<const HistorySample> samples, std::string_view batchId);

    const ServerConnectionSettings settings_;
    const ServerDeadlines deadlines_;
    mutable std::mutex mutex_;
    pg_conn* conn_ = nullptr;
};

}  // namespace ostrel::historian
