#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "historian/IHistorianBackend.h"

namespace SQLite {
class Database;
}

namespace ostrel::historian {

// Rows of one connection read from the shared buffer.
struct BufferPage {
    std::vector<HistorySample> samples;
    std::vector<std::int64_t> ids;
    std::int64_t firstId = 0;
    std::int64_t lastId = 0;
    std::int64_t rowsRead = 0;
};

// A buffered batch whose store got no answer: it may or may not have been
// committed by its connection.
struct InDoubtBatch {
    std::string batchId;
    std::int64_t firstId = 0;
    std::int64_t lastId = 0;
};

// History in a local SQLite file: a connection of its own, or the shared
// buffer of every unavailable connection (rows tagged with their connection).
class SqliteBackend : public IHistorianBackend {
public:
    explicit SqliteBackend(std::string path);
    ~SqliteBackend() override;

    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<SqliteBackend>(path_);
    }
    std::string typeName() const override { return "SQLite"; }
    std::string target() const override { return path_; }
    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool reconnect() override;

    void store(std::span<const HistorySample> samples) override;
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
    std::vector<HistorySample> queryAllForConnection(const std::string& connectionName, std::int64_t start,
                                                     std::int64_t end) override;
    void pruneRangeForConnection(const std::string& connectionName, std::int64_t end) override;
    std::vector<JsonRow> runQuery(const std::string& sql, const QueryParams& params) override;
    QueryTable runQueryTable(const std::string& sql, const QueryParams& params, std::stop_token stop = {},
                             std::uint64_t maxBytes = 0) override;
    std::vector<TextRow> runQuery(const std::string& sql) override;
    std::vector<JsonRow> runQueryBounded(const std::string& sql, const QueryParams& params,
                                         std::uint64_t maxBytes) override;
    std::vector<TextRow> runQueryBounded(const std::string& sql, std::uint64_t maxBytes) override;
    std::int32_t runNonQuery(const std::string& sql, const QueryParams& params) override;
    std::int32_t runNonQuery(const std::string& sql) override;

    // Buffer operations. storeTagged writes every sample under `connectionName`
    // and, with a batch id, marks the rows as in doubt in the same
    // transaction; false when nothing was written (logged).
    bool storeTagged(std::span<const HistorySample> samples, const std::string& connectionName,
                     const std::string& inDoubtBatchId = {});
    BufferPage readBufferPage(const std::string& connectionName, std::int64_t afterId, std::uint64_t limit);
    void pruneBufferThroughRowid(const std::string& connectionName, std::int64_t lastId);
    void deleteBufferRows(const std::string& connectionName, std::span<const std::int64_t> ids);
    void deadLetterBufferRows(const std::string& connectionName, std::int64_t firstId, std::int64_t lastId,
                              const std::string& error, std::int32_t attempts);
    bool hasBufferedRows(const std::string& connectionName);
    void markInDoubt(const std::string& connectionName, std::int64_t firstId, std::int64_t lastId,
                     const std::string& batchId);
    std::vector<InDoubtBatch> inDoubtBatches(const std::string& connectionName);
    // committed: the batch reached its connection, so its rows leave the buffer.
    void settleInDoubt(const std::string& connectionName, const InDoubtBatch& batch, bool committed);

private:
    void migrateSchema();
    bool hasTable(const char* name);
    void ensureInDoubtTable();
    // A caller's read-only statement, its rows read while they hold at most maxBytes (0: no bound).
    QueryTable readTable(const std::string& sql, const QueryParams& params, std::stop_token stop,
                         std::uint64_t maxBytes, RowByteBudget::Columns kept);

    const std::string path_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace ostrel::historian
