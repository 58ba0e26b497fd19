#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "historian/IHistorianBackend.h"
#include "historian/HistorySql.h"
#include "historian/ServerBackends.h"

struct st_mysql;

namespace ostrel::historian {

// History of one connection in a MariaDB database, through Connector/C. Every
// call runs under the backend's mutex; connect, read and write time-outs
// bound how long a hung server can hold it.
class MariaDbBackend : public IHistorianBackend {
public:
    explicit MariaDbBackend(ServerConnectionSettings settings, ServerDeadlines deadlines = {});
    ~MariaDbBackend() override;

    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<MariaDbBackend>(settings_, deadlines_);
    }
    std::string typeName() const override { return "MariaDB"; }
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

    // null, integer, real, text
    using Param = std::variant<std::monostate, std::int64_t, double, std::string>;
    struct Table {
        std::vector<std::string> labels;
        std::vector<ColumnKind> kinds;
        std::vector<std::vector<std::optional<std::string>>> rows;
        std::uint64_t affected = 0;
    };

private:
    bool openLocked();
    void closeLocked();
    bool connect(bool withTls);
    // One prepared statement; throws std::runtime_error (the server's message)
    // or HistoryDataError, and marks the session lost when the server went away.
    Table exec(const std::string& sql, const std::vector<Param>& params = {});
    void commit();
    void rollbackQuietly();
    void migrate();
    std::vector<HistorySample> samplesFrom(const Table& t, const std::string& tagPath) const;
    void storeLocked(std::span<const HistorySample> samples, std::string_view batchId);
    bool usable() const;

    const ServerConnectionSettings settings_;
    const ServerDeadlines deadlines_;
    mutable std::mutex mutex_;
    st_mysql* session_ = nullptr;
    bool lost_ = false;
};

}  // namespace ostrel::historian
