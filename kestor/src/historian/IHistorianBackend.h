#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <vector>

#include "historian/HistoryRecords.h"
#include "historian/RowByteBudget.h"

namespace ostrel::historian {

// What a caller's statement ended by a stop fails with.
inline constexpr std::string_view kStatementCancelled = "the statement was cancelled: the gateway is stopping";
class StatementCancelledError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The storage behind one history connection. Times are ticks; a non-empty
// connectionName restricts a read to that connection's rows (the SQLite
// table alone keeps names; the registry passes one only to its buffer).
// Every implementation serialises its own calls.
class IHistorianBackend {
public:
    virtual ~IHistorianBackend() = default;

    // A second backend on the same store with a connection or session of its
    // own, for reads: a long read then never holds up the writes. None when the
    // backend cannot make one; reads then share this one.
    virtual std::unique_ptr<IHistorianBackend> makeReader() const { return nullptr; }

    virtual std::string typeName() const = 0;
    virtual std::string target() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool reconnect() = 0;

    // All rows or none; throws on failure (HistoryDataError for data faults).
    virtual void store(std::span<const HistorySample> samples) = 0;
    // As store, and records batchId in the same transaction where the
    // backend keeps a batch ledger, so a batch whose commit got no answer can
    // be settled after a reconnect.
    virtual void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) {
        (void)batchId;
        store(samples);
    }
    // Whether a batch id was committed; nothing when the backend keeps no ledger.
    virtual std::optional<bool> hasBatch(std::string_view batchId) {
        (void)batchId;
        return std::nullopt;
    }
    // Forgets the keys of batches stored long ago; only called while none of them may still be in doubt.
    virtual void pruneBatchLedger() {}

    // limit 0: every row. A read that fails part-way throws HistoryReadError.
    virtual std::vector<HistorySample> queryRange(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                                  const std::string& connectionName, std::size_t limit = 0) = 0;
    virtual std::optional<HistorySample> queryLatest(const std::string& tagPath,
                                                     const std::string& connectionName) = 0;
    virtual void pruneExpired(std::int64_t cutoff) = 0;
    virtual std::int64_t pruneExpiredBatch(std::int64_t cutoff, std::uint64_t batchSize, bool scan) = 0;
    virtual std::vector<std::string> getAllPaths(const std::string& connectionName) = 0;
    virtual std::vector<HistoryBucket> queryAggregated(const std::string& tagPath, std::int64_t start,
                                                       std::int64_t end, std::int32_t buckets,
                                                       const std::string& connectionName) = 0;
    virtual std::optional<HistorySample> queryPreceding(const std::string& tagPath, std::int64_t before,
                                                        const std::string& connectionName) = 0;
    virtual HistoryPage queryRangePage(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                       HistoryCursor cursor, std::uint64_t limit,
                                       const std::string& connectionName) = 0;
    virtual std::vector<HistorySample> queryAllForConnection(const std::string& connectionName, std::int64_t start,
                                                             std::int64_t end) = 0;
    virtual void pruneRangeForConnection(const std::string& connectionName, std::int64_t end) = 0;

    virtual std::vector<JsonRow> runQuery(const std::string& sql, const QueryParams& params) = 0;
    // As runQuery, the columns in the query's order; by default the rows' names in byte order.
    // A stop ends the query where the backend can end a running statement. Rows are read only while
    // every column of them holds at most maxBytes (0: no bound), as runQueryBounded counts.
    virtual QueryTable runQueryTable(const std::string& sql, const QueryParams& params, std::stop_token stop = {},
                                     std::uint64_t maxBytes = 0) {
        (void)stop;
        QueryTable table;
        std::optional<RowByteBudget> budget;
        for (auto& row : runQuery(sql, params)) {
            if (table.labels.empty())
                for (const auto& [name, value] : row) table.labels.push_back(name);
            std::vector<nlohmann::json> values;
            for (const auto& name : table.labels) {
                const auto it = row.find(name);
                values.push_back(it == row.end() ? nlohmann::json() : std::move(it->second));
            }
            if (!budget) budget.emplace(maxBytes, table.labels, RowByteBudget::Columns::Every);
            if (!budget->take([&](std::size_t c) { return RowByteBudget::valueBytes(values[c]); })) {
                table.truncated = true;
                break;
            }
            table.rows.push_back(std::move(values));
        }
        return table;
    }
    virtual std::vector<TextRow> runQuery(const std::string& sql) = 0;
    // As runQuery, reading rows only while they hold at most maxBytes (counted as RowByteBudget counts,
    // 0: no bound): the read ends before the row that would pass it, and what follows is never held.
    // By default the whole result is read first, then cut there.
    virtual std::vector<JsonRow> runQueryBounded(const std::string& sql, const QueryParams& params,
                                                 std::uint64_t maxBytes) {
        return cutAtBytes(runQuery(sql, params), maxBytes);
    }
    virtual std::vector<TextRow> runQueryBounded(const std::string& sql, std::uint64_t maxBytes) {
        return cutAtBytes(runQuery(sql), maxBytes);
    }
    virtual std::int32_t runNonQuery(const std::string& sql, const QueryParams& params) = 0;
    virtual std::int32_t runNonQuery(const std::string& sql) = 0;

    // Ends the caller's statement (runQuery, runQueryTable, runNonQuery) running now, from any thread, so a
    // stop is not held by it; history reads and writes go on. Nothing where the backend has no such way.
    virtual void cancelCallerStatement() {}
    // From any thread: true cuts short an open or reconnect under way (the gateway stops), and the
    // statements of the registry's own work (a replay's write and its checks, not a caller's statement),
    // and makes later ones fail at once, until false allows them again. Nothing where the backend cannot
    // wait long.
    virtual void setConnectsStopped(bool stopped) { (void)stopped; }

private:
    template <class Row>
    static std::vector<Row> cutAtBytes(std::vector<Row> rows, std::uint64_t maxBytes) {
        if (maxBytes == 0) return rows;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const auto& [name, value] : rows[i]) {
                if constexpr (std::is_same_v<Row, TextRow>) bytes += name.size() + value.size();
                else bytes += name.size() + RowByteBudget::valueBytes(value);
            }
            if (bytes > maxBytes) {
                rows.resize(i);
                break;
            }
        }
        return rows;
    }
};

}  // namespace ostrel::historian
