/*
 * Computes time-weighted averages and integrals by holding each good number until the next row and
 * adding value times seconds to the buckets it spans. scanTimeWeighted lays out the buckets, feeds
 * the accumulator the last row before the range, then merges the paged rows of all paths by time
 * into it; finish turns the sums into buckets. The accumulator relies on that time order, because
 * each row closes the stretch of the one before. Work is done in whole seconds, with ticks only at
 * the edges. The remaining functions translate mode names and read the scan-row limit.
 */
#include "historian/HistoryAggregation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "config/DataPaths.h"
#include "historian/IHistorianBackend.h"

namespace ostrel::historian {

namespace {

constexpr std::uint64_t kDefaultMaxScanRows = 5000000;
constexpr std::uint64_t kMinMaxScanRows = 100000;

// Gives the number a row contributes, with booleans as 1 or 0. NaN, infinity and values of other
// kinds yield nullopt, because one such value would spoil a bucket's whole sum.
std::optional<double> finiteNumber(const core::TagValue& v) {
    double d = 0;
    switch (v.index()) {
        case 0: d = std::get<bool>(v) ? 1.0 : 0.0; break;
        case 1: d = std::get<std::int32_t>(v); break;
        case 2: d = static_cast<double>(std::get<std::int64_t>(v)); break;
        case 3: d = std::get<float>(v); break;
        case 4: d = std::get<double>(v); break;
        default: return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// goodRows and badRows count rows with any kind of value, whereas numericRows counts finite
// numbers of any quality. A good row holding text therefore raises goodRows alone.
struct BucketSums {
    double weightedSum = 0;
    double coveredSeconds = 0;
    std::int64_t goodRows = 0, badRows = 0, goodNumericRows = 0, numericRows = 0;
};

// One-pass accumulator whose state between rows is the previous row's second and the value it
// holds. Feed rows in ascending time, then call finish once. clipEnd is the earlier of now and the
// range end, so no value is held into the future.
class TimeWeightedAccumulator {
public:
    TimeWeightedAccumulator(std::int64_t startS, std::int64_t endS, std::int64_t width, std::int64_t count,
                            std::int64_t clipEnd, std::int64_t maxHold)
        : startS_(startS), endS_(endS), width_(width), clipEnd_(clipEnd), maxHold_(maxHold),
          buckets_(static_cast<std::size_t>(count)) {}

    void feed(const HistorySample& s) {
        const std::int64_t t = ticksToSeconds(s.timestamp);
        // Rows at or past the end are ignored, which also keeps the bucket index below in bounds.
        if (t >= endS_) return;
        // Must run before the held value is replaced, since the time up to t belongs to the
        // previous row.
        integrateTo(t);
        hasPrevious_ = true;
        previous_ = t;
        const auto number = s.quality == core::TagQuality::Good ? finiteNumber(s.value) : std::nullopt;
        // A bad or non-numeric row ends the hold, leaving the time until the next good number
        // uncovered instead of stretching the old value over it.
        heldValid_ = number.has_value();
        if (number) held_ = *number;
        // A row from before the range supplies the starting value but isn't counted in any bucket.
        if (t < startS_) return;
        auto& b = buckets_[static_cast<std::size_t>((t - startS_) / width_)];
        if (s.quality == core::TagQuality::Good)
            ++b.goodRows;
        else
            ++b.badRows;
        if (finiteNumber(s.value)) {
            ++b.numericRows;
            if (s.quality == core::TagQuality::Good) ++b.goodNumericRows;
        }
    }

    std::vector<HistoryBucket> finish() {
        // The last value has no following row to close it, so it is carried to the clip end here,
        // still subject to the hold limit.
        integrateTo(clipEnd_);
        hasPrevious_ = false;
        std::vector<HistoryBucket> out;
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            const auto& b = buckets_[i];
            // Leaves out buckets with neither covered time nor a numeric row. One with just a
            // bad-quality number and no covered time is still returned, with Bad quality and no
            // average.
            if (b.coveredSeconds == 0 && b.numericRows == 0) continue;
            HistoryBucket h;
            const std::int64_t bStart = startS_ + static_cast<std::int64_t>(i) * width_;
            h.timestamp = bStart * kTicksPerSecond;
            if (b.coveredSeconds > 0) {
                h.timeWeightedAvg = b.weightedSum / b.coveredSeconds;
                // Divides value-seconds by 3600 to give value-hours: 10 held for 1800 s gives 5.
                h.integral = b.weightedSum / 3600.0;
                h.coveredSeconds = b.coveredSeconds;
                // A bucket cut short by the clip end is measured against its shortened length. If
                // 20 s of a 60 s bucket have passed and all are covered, the fraction is 1.0.
                const std::int64_t length = std::min(bStart + width_, clipEnd_) - bStart;
                if (length > 0) h.coveredFraction = std::min(1.0, b.coveredSeconds / static_cast<double>(length));
                h.quality = core::TagQuality::Good;
            } else {
                h.quality = core::TagQuality::Bad;
            }
            h.count = b.goodNumericRows;
            h.goodCount = b.goodRows;
            h.badCount = b.badRows;
            out.push_back(h);
        }
        return out;
    }

private:
    // Spreads the held value from the previous row up to T over the buckets in between. With 60 s
    // buckets from 0, a value of 10 held from 50 to 130 adds 100 over 10 s, 600 over 60 s and 100
    // over 10 s.
    void integrateTo(std::int64_t T) {
        if (!hasPrevious_ || !heldValid_) return;
        std::int64_t upTo = std::min(T, clipEnd_);
        // The hold limit counts from the row's own time, even when that lies before the range:
        // with 3600, a row 600 s before the start covers at most the first 3000 s. Zero or less
        // means no limit.
        if (maxHold_ > 0) upTo = std::min(upTo, previous_ + maxHold_);
        const std::int64_t from = std::max(previous_, startS_);
        // Rows within the same second add no time, and the last one fed is the value held onward.
        if (upTo <= from) return;
        for (std::int64_t i = (from - startS_) / width_; i < static_cast<std::int64_t>(buckets_.size()); ++i) {
            const std::int64_t bStart = startS_ + i * width_;
            if (bStart >= upTo) break;
            const std::int64_t lo = std::max(from, bStart);
            const std::int64_t hi = std::min(bStart + width_, upTo);
            if (hi > lo) {
                buckets_[static_cast<std::size_t>(i)].weightedSum += static_cast<double>(hi - lo) * held_;
                buckets_[static_cast<std::size_t>(i)].coveredSeconds += static_cast<double>(hi - lo);
            }
        }
    }

    std::int64_t startS_, endS_, width_, clipEnd_, maxHold_;
    std::vector<BucketSums> buckets_;
    bool hasPrevious_ = false;
    std::int64_t previous_ = 0;
    double held_ = 0;
    bool heldValid_ = false;
};

// Reading position in one path's rows: the loaded page, the next row in it and where the next page
// starts. The path is finished once next reaches the page's end and hasMore is false.
struct PathCursor {
    std::string path;
    HistoryCursor cursor;
    std::vector<HistorySample> samples;
    std::size_t next = 0;
    bool hasMore = true;
};

}  // namespace

std::optional<AggregateMode> parseAggregateMode(std::string_view text) {
    std::string lower(text);
    // The table below is all lower case, so the mixed-case names from aggregateModeName parse back
    // too. The unsigned char cast is needed because tolower is undefined for negative char values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<const char*, AggregateMode> modes[] = {
        {"avg", AggregateMode::Avg},     {"min", AggregateMode::Min},
        {"max", AggregateMode::Max},     {"first", AggregateMode::First},
        {"last", AggregateMode::Last},   {"range", AggregateMode::Range},
        {"timeweightedavg", AggregateMode::TimeWeightedAvg}, {"integral", AggregateMode::Integral},
    };
    for (const auto& [name, mode] : modes)
        if (lower == name) return mode;
    return std::nullopt;
}

std::string aggregateModeName(AggregateMode mode) {
    switch (mode) {
        case AggregateMode::Avg: return "avg";
        case AggregateMode::Min: return "min";
        case AggregateMode::Max: return "max";
        case AggregateMode::First: return "first";
        case AggregateMode::Last: return "last";
        case AggregateMode::TimeWeightedAvg: return "timeWeightedAvg";
        case AggregateMode::Integral: return "integral";
        default: return "range";
    }
}

bool isTimeWeighted(AggregateMode mode) {
    return mode == AggregateMode::TimeWeightedAvg || mode == AggregateMode::Integral;
}

// Missing text gives the fallback silently, while unusable text also logs a warning.
std::uint64_t readMaxScanRows(const std::optional<std::string>& text, std::uint64_t fallback) {
    if (!text) return fallback;
    const std::string& t = *text;
    std::uint64_t value = 0;
    // Requiring a leading digit refuses signs and spaces. The checks after it refuse overflow,
    // trailing text and values under the minimum, so "100000" is accepted but "99999" and "5e6"
    // are not.
    bool ok = !t.empty() && std::isdigit(static_cast<unsigned char>(t[0]));
    if (ok) {
        const auto res = std::from_chars(t.data(), t.data() + t.size(), value);
        ok = res.ec == std::errc() && res.ptr == t.data() + t.size() && value >= kMinMaxScanRows;
    }
    if (!ok) {
        spdlog::warn("[Historian] OSTREL_HISTORIAN_MAX_SCAN_ROWS='{}' is not a whole number >= {}; using the default "
                     "of {}.",
                     t.substr(0, 64), kMinMaxScanRows, fallback);
        return fallback;
    }
    return value;
}

HistoryQueryLimits historyQueryLimits() {
    // A function-local static, so threads making the first call together still run the read just
    // once.
    static const std::uint64_t maxScan =
        readMaxScanRows(config::getEnvironmentVariable("OSTREL_HISTORIAN_MAX_SCAN_ROWS"), kDefaultMaxScanRows);
    HistoryQueryLimits limits;
    limits.maxScanRows = maxScan;
    return limits;
}

std::vector<HistoryBucket> scanTimeWeighted(IHistorianBackend& store, const std::vector<std::string>& paths,
                                            std::int64_t start, std::int64_t end, std::int32_t buckets,
                                            const std::string& connectionName, const HistoryQueryLimits& limits,
                                            std::optional<std::int64_t> nowTicks,
                                            const TimeWeightedPageReader& readPage) {
    const std::int64_t startS = ticksToSeconds(start);
    const std::int64_t endS = ticksToSeconds(end);
    const std::int64_t nowS = ticksToSeconds(nowTicks ? *nowTicks : core::nowTicks());
    // A range that falls within one second or lies wholly in the future gives no buckets.
    if (endS <= startS || startS >= nowS || paths.empty()) return {};

    const std::int64_t span = std::max<std::int64_t>(1, endS - startS);
    const std::int64_t n = std::max<std::int64_t>(1, buckets);
    // Rounding the width up to whole seconds can give fewer buckets than asked: 100 s in 30
    // buckets makes them 4 s wide, so 25 result. A bucket count of zero or less is taken as 1.
    const std::int64_t width = std::max<std::int64_t>(1, (span + n - 1) / n);
    const std::int64_t count = (span + width - 1) / width;
    // Every bucket is held, and a held value fills every one after it: a script's or a model's
    // bucket count over a long range must not size the gateway's memory.
    if (count > kMaxTimeWeightedBuckets)
        throw HistoryScanLimitError("time-weighted query would make more than " +
                                    std::to_string(kMaxTimeWeightedBuckets) +
                                    " buckets; narrow the range or use fewer buckets");
    TimeWeightedAccumulator acc(startS, endS, width, count, std::min(nowS, endS), limits.maxHoldSeconds);

    std::optional<HistorySample> carry;
    for (const auto& path : paths) {
        auto row = store.queryPreceding(path, start, connectionName);
        // Keeps the latest preceding row over all paths. On a tie the later path wins, matching
        // the merge below, where its row is fed last and so stays held.
        if (row && (!carry || row->timestamp >= carry->timestamp)) carry = std::move(row);
    }
    if (carry) acc.feed(*carry);

    const std::uint64_t pageRows = std::max<std::uint64_t>(1, limits.pageRows);
    std::uint64_t scanned = 0;
    std::vector<PathCursor> cursors;
    cursors.reserve(paths.size());
    for (const auto& path : paths) cursors.push_back(PathCursor{path, HistoryCursor{startS, -1}, {}, 0, true});

    // Loads pages until the cursor has an unread row or its path is exhausted, passing over empty
    // pages that report more to come. It does nothing while unread rows remain.
    auto fill = [&](PathCursor& c) {
        while (c.next >= c.samples.size() && c.hasMore) {
            if (limits.stop && limits.stop())
                throw HistoryReadError("the time-weighted query was stopped: its caller stopped waiting");
            auto page = readPage ? readPage(c.path, c.cursor, pageRows)
                                 : store.queryRangePage(c.path, start, end, c.cursor, pageRows, connectionName);
            if (page.failed)
                throw HistoryReadError("the history database failed while reading '" + c.path +
                                       "'; no number is returned from a partial scan");
            c.samples = std::move(page.samples);
            c.next = 0;
            c.hasMore = page.hasMore;
            c.cursor = page.cursor;
            scanned += c.samples.size();
            // The count is shared by all paths, so two with 3 million rows each exceed a limit of
            // 5 million. Zero turns the check off.
            if (limits.maxScanRows != 0 && scanned > limits.maxScanRows)
                throw HistoryScanLimitError("time-weighted query would scan more than " +
                                            std::to_string(limits.maxScanRows) +
                                            " rows; narrow the range or use fewer buckets");
        }
    };
    // Every path needs its first row loaded before the merge starts, or an earlier row could be
    // fed too late.
    for (auto& c : cursors) fill(c);
    for (;;) {
        PathCursor* best = nullptr;
        for (auto& c : cursors) {
            if (c.next >= c.samples.size()) continue;
            if (!best || c.samples[c.next].timestamp < best->samples[best->next].timestamp) best = &c;
        }
        if (!best) break;
        acc.feed(best->samples[best->next]);
        ++best->next;
        // Refilling straight away means that a cursor without unread rows is finished, so the
        // search above may skip it.
        fill(*best);
    }
    return acc.finish();
}

}  // namespace ostrel::historian
