#pragma once

#include <map>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/TagValue.h"

namespace ostrel::historian {

using core::kTicksPerSecond;

// One history row in memory. Times are 100-ns ticks since 1970 UTC.
struct HistorySample {
    std::string tagPath;
    core::TagValue value{};
    core::TagQuality quality = core::TagQuality::Good;
    std::int64_t timestamp = 0;
    std::string connectionName;
};

// One bucket of an aggregated read.
struct HistoryBucket {
    std::int64_t timestamp = 0;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> avg;
    std::optional<double> first;
    std::optional<double> last;
    std::optional<double> timeWeightedAvg;
    std::optional<double> integral;
    double coveredSeconds = 0;
    std::optional<double> coveredFraction;
    std::int64_t count = 0;
    std::int64_t goodCount = 0;
    std::int64_t badCount = 0;
    core::TagQuality quality = core::TagQuality::Bad;
};

// Position of a paged read: (stored seconds, row id) of the last row read, and the table the
// id belongs to (0 before the first page).
struct HistoryCursor {
    std::int64_t timestamp = 0;
    std::int64_t id = -1;
    std::uint64_t source = 0;
    // The scan's hold on the local buffer's rows while it reads there (0: none); see
    // DatabaseConnectionRegistry::endScan.
    std::uint64_t lease = 0;
};

struct HistoryPage {
    std::vector<HistorySample> samples;
    bool hasMore = false;
    HistoryCursor cursor;
    bool failed = false;
    // The read moved to another table since the cursor's page, so this page starts the range
    // again: what the earlier pages gave belongs to the other table and is to be dropped.
    bool restarted = false;
};

using TextRow = std::map<std::string, std::string>;
using JsonRow = std::map<std::string, nlohmann::json>;
using QueryParams = std::map<std::string, nlohmann::json>;
// A query's result as it came: its column names in its order (a name may repeat) and each
// row's values in the same order.
struct QueryTable {
    std::vector<std::string> labels;
    std::vector<std::vector<nlohmann::json>> rows;
    // The read ended at its byte bound, before the answer's last row.
    bool truncated = false;
};

struct BoundSql {
    std::string sql;
    std::vector<nlohmann::json> values;
};

enum class SqlDialect : int { SQLite = 0, MariaDB = 1, PostgreSQL = 2 };

enum class TlsMode : std::int32_t { Off = 0, Prefer = 1, Require = 2, VerifyFull = 3, Invalid = 4 };

// A history read failed part-way; no number is returned from it.
class HistoryReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A time-weighted read would scan more rows than allowed.
class HistoryScanLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A store refused for the data itself (too long, out of range, constraint):
// retrying the same rows cannot succeed, so they may be set aside.
class HistoryDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::int64_t ticksToSeconds(std::int64_t ticks) {
    return ticks / kTicksPerSecond;
}

}  // namespace ostrel::historian
