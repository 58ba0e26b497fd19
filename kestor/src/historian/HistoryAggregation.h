#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "historian/HistoryRecords.h"

namespace ostrel::historian {

class IHistorianBackend;

enum class AggregateMode : int {
    Avg = 0,
    Min = 1,
    Max = 2,
    First = 3,
    Last = 4,
    Range = 5,
    TimeWeightedAvg = 6,
    Integral = 7,
};

struct HistoryQueryLimits {
    std::int64_t maxHoldSeconds = 3600;
    std::uint64_t pageRows = 50000;
    std::uint64_t maxScanRows = 5000000;
    // When set and true, a scan stops between pages (HistoryReadError): its caller stopped waiting.
    std::function<bool()> stop;
};

std::optional<AggregateMode> parseAggregateMode(std::string_view text);
std::string aggregateModeName(AggregateMode mode);
bool isTimeWeighted(AggregateMode mode);

// The scan-row limit is read from OSTREL_HISTORIAN_MAX_SCAN_ROWS once per process.
HistoryQueryLimits historyQueryLimits();
std::uint64_t readMaxScanRows(const std::optional<std::string>& text, std::uint64_t fallback);

// The most buckets one time-weighted read makes (a day at one a second fits).
inline constexpr std::int64_t kMaxTimeWeightedBuckets = 100000;

// Time-weighted average and integral per bucket, from raw rows read page by
// page from `store`. Throws HistoryReadError or HistoryScanLimitError (too many
// rows, or more than kMaxTimeWeightedBuckets buckets).
// nowTicks: the current time (tests pass a fixed one).
// readPage, when set, reads each page in place of store.queryRangePage (a failed page fails the scan).
using TimeWeightedPageReader =
    std::function<HistoryPage(const std::string& path, const HistoryCursor& cursor, std::uint64_t limit)>;
std::vector<HistoryBucket> scanTimeWeighted(IHistorianBackend& store, const std::vector<std::string>& paths,
                                            std::int64_t start, std::int64_t end, std::int32_t buckets,
                                            const std::string& connectionName, const HistoryQueryLimits& limits,
                                            std::optional<std::int64_t> nowTicks = std::nullopt,
                                            const TimeWeightedPageReader& readPage = {});

}  // namespace ostrel::historian
