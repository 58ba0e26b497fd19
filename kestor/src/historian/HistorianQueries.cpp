/*
 * Answers history reads for a tag path that may be stored under two spellings, the one asked for
 * and its normalized form. Raw and aggregated reads query the registry once per spelling and merge
 * the results by timestamp, while time-weighted reads pass both spellings down in one call. Where
 * two aggregated buckets overlap, extra paged raw reads settle which spelling holds the first and
 * last value. Without a registry, reads return empty results and changes to connections have no
 * effect.
 */
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/TagPath.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorySql.h"
#include "historian/IHistorianBackend.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

// Only a path that starts with '[' and contains ']' can have a second spelling, and only if
// normalizing changes it. A plain path yields nullopt, so callers then make a single read and skip
// merging.
std::optional<std::string> alternatePathForm(const std::string& path) {
    if (path.empty() || path.front() != '[' || path.find(']') == std::string::npos) return std::nullopt;
    auto normal = core::normalizeTagPath(path);
    if (normal == path) return std::nullopt;
    return normal;
}

struct Span {
    std::optional<std::int64_t> earliest, latest;
};

// Widens the span to take in these samples. It compares every timestamp, so neither the order of
// the rows nor the split into pages matters, and a span with no accepted row keeps both ends
// empty.
void addGoodNumeric(Span& s, const std::vector<HistorySample>& samples) {
    for (const auto& x : samples) {
        if (x.quality != core::TagQuality::Good) continue;
        double d = 0;
        switch (x.value.index()) {
            case 0: d = std::get<bool>(x.value); break;
            case 1: d = std::get<std::int32_t>(x.value); break;
            case 2: d = static_cast<double>(std::get<std::int64_t>(x.value)); break;
            case 3: d = std::get<float>(x.value); break;
            case 4: d = std::get<double>(x.value); break;
            // This continue acts on the for loop, so a value of another kind skips the whole row.
            default: continue;
        }
        if (!std::isfinite(d)) continue;
        if (!s.earliest || x.timestamp < *s.earliest) s.earliest = x.timestamp;
        if (!s.latest || x.timestamp > *s.latest) s.latest = x.timestamp;
    }
}

// Rows one page of a merged bucket's raw read holds.
constexpr std::uint64_t kSpanPageRows = 5000;
// Times a span's scan may start again on another table before the read gives up: a connection
// that keeps coming and going must not keep the read going for ever.
constexpr int kSpanScanRestarts = 3;

// The good numeric rows' span of one spelling in a bucket's window, read a page at a time: a
// bucket as wide as the whole range must not bring all its raw rows into memory at once.
Span goodNumericSpan(DatabaseConnectionRegistry& registry, const std::string& connection, const std::string& spelling,
                     std::int64_t start, std::int64_t end) {
    // Both ends stay empty when the window has no good finite number, which the bucket merge tests
    // for.
    Span s;
    HistoryCursor cursor{ticksToSeconds(start), -1};
    // Ends the scan on every way out, including the throws below. It refers to the cursor instead
    // of copying the lease, because the cursor is replaced after each page and the latest lease is
    // the one to hand back.
    struct Scan {
        DatabaseConnectionRegistry& registry;
        const std::string& connection;
        const HistoryCursor& cursor;
        ~Scan() { registry.endScan(connection, cursor.lease); }
    } scan{registry, connection, cursor};
    int restarts = 0;
    for (bool more = true; more;) {
        auto page = registry.queryRangePage(connection, spelling, start, end, cursor, kSpanPageRows);
        if (page.failed)
            throw HistoryReadError("the history database failed while reading '" + spelling + "'");
        // A restarted page begins the scan again, so what earlier pages gave is dropped before
        // this page's rows are added. Three restarts are accepted and the fourth throws.
        if (page.restarted) {
            if (++restarts > kSpanScanRestarts)
                throw HistoryReadError("the history database failed while reading '" + spelling + "'");
            s = Span{};
        }
        addGoodNumeric(s, page.samples);
        cursor = page.cursor;
        more = page.hasMore;
    }
    return s;
}

// Gives the smaller or larger of two optional numbers. If one is missing the other is returned, if
// both are missing the result is empty, and a tie keeps a.
std::optional<double> pick(const std::optional<double>& a, const std::optional<double>& b, bool smaller) {
    if (a && b) return smaller ? (*b < *a ? b : a) : (*b > *a ? b : a);
    return a ? a : b;
}

}  // namespace

std::vector<HistorySample> Historian::queryRange(const std::string& connection, const std::string& path,
                                                 std::int64_t start, std::int64_t end, std::size_t limit) {
    if (!registry_) return {};
    auto a = registry_->queryRange(connection, path, start, end, limit);
    const auto alt = alternatePathForm(path);
    if (!alt) return a;
    // Each spelling is read with the full limit, since all the rows wanted may sit under one of
    // them. With limit 3 and rows at 1, 4, 6 and at 2, 3, 5, the merge is cut to 1, 2, 3.
    auto b = registry_->queryRange(connection, *alt, start, end, limit);
    if (b.empty()) return a;
    if (a.empty()) return b;
    std::vector<HistorySample> out;
    out.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Needs both lists in ascending time. On equal timestamps the row of the path asked for
        // goes first.
        if (b[j].timestamp < a[i].timestamp)
            out.push_back(std::move(b[j++]));
        else
            out.push_back(std::move(a[i++]));
    }
    for (; i < a.size(); ++i) out.push_back(std::move(a[i]));
    for (; j < b.size(); ++j) out.push_back(std::move(b[j]));
    if (limit > 0 && out.size() > limit) out.resize(limit);
    return out;
}

// Lists the path as given, then its normalized form if that differs. A caller that pages through
// raw rows scans each spelling with a cursor of its own, as queryRangePage takes just one.
std::vector<std::string> Historian::pathSpellings(const std::string& path) {
    std::vector<std::string> out{path};
    if (auto alt = alternatePathForm(path)) out.push_back(std::move(*alt));
    return out;
}

HistoryPage Historian::queryRangePage(const std::string& connection, const std::string& spelling, std::int64_t start,
                                      std::int64_t end, HistoryCursor cursor, std::uint64_t limit) {
    // Hands the cursor back unchanged with no more pages, so a paging loop ends at once.
    if (!registry_) return HistoryPage{{}, false, cursor, false};
    return registry_->queryRangePage(connection, spelling, start, end, cursor, limit);
}

void Historian::endScan(const std::string& connection, std::uint64_t lease) noexcept {
    if (registry_) registry_->endScan(connection, lease);
}

std::vector<HistoryBucket> Historian::queryAggregated(const std::string& connection, const std::string& path,
                                                      std::int64_t start, std::int64_t end, std::int32_t buckets,
                                                      AggregateMode mode, const HistoryQueryLimits& limits) {
    if (!registry_) return {};
    const auto alt = alternatePathForm(path);
    // Time-weighted results can't be merged per spelling afterwards: a value held from one
    // spelling must stop at the next row of the other, so both go into a single scan.
    if (isTimeWeighted(mode)) {
        std::vector<std::string> paths{path};
        if (alt) paths.push_back(*alt);
        return registry_->queryTimeWeighted(connection, paths, start, end, buckets, limits);
    }
    auto a = registry_->queryAggregated(connection, path, start, end, buckets, mode, limits);
    if (!alt) return a;
    auto b = registry_->queryAggregated(connection, *alt, start, end, buckets, mode, limits);
    if (b.empty()) return a;
    if (a.empty()) return b;
    const auto layout = bucketLayout(start, end, buckets);
    // Combines two buckets that start at the same time. The average is weighted by row count: 3
    // rows averaging 10 and 1 row averaging 20 give (30 + 20) / 4 = 12.5.
    auto merge = [&](const HistoryBucket& x, const HistoryBucket& y) {
        HistoryBucket m;
        m.timestamp = x.timestamp;
        m.count = x.count + y.count;
        m.goodCount = x.goodCount + y.goodCount;
        m.badCount = x.badCount + y.badCount;
        m.min = pick(x.min, y.min, true);
        m.max = pick(x.max, y.max, false);
        if (x.avg && y.avg && m.count > 0)
            m.avg = (static_cast<double>(x.count) * *x.avg + static_cast<double>(y.count) * *y.avg) /
                    static_cast<double>(m.count);
        else
            m.avg = x.avg ? x.avg : y.avg;
        m.quality = m.count == 0 ? core::TagQuality::Bad : core::TagQuality::Good;
        // Buckets carry the first and last values but not their times, so when both sides have
        // one, the raw rows must show which came earlier or later.
        if (x.first && y.first) {
            // Stops at the bucket's last whole second so that the next bucket's rows stay out. A
            // 60 s bucket starting at 120 s is read up to 179 s, or to the query's end if that is
            // sooner.
            const std::int64_t windowEnd = std::min(x.timestamp + (layout.width - 1) * kTicksPerSecond, end);
            const auto sa = goodNumericSpan(*registry_, connection, path, x.timestamp, windowEnd);
            const auto sb = goodNumericSpan(*registry_, connection, *alt, x.timestamp, windowEnd);
            // The other spelling wins only if strictly earlier here, or strictly later for last.
            // With spans 100 to 160 and 90 to 150, first comes from y and last from x.
            m.first = sb.earliest && (!sa.earliest || *sb.earliest < *sa.earliest) ? y.first : x.first;
            m.last = sb.latest && (!sa.latest || *sb.latest > *sa.latest) ? y.last : x.last;
            if (!sa.earliest || !sb.earliest)
                spdlog::debug("[Historian] Bucket merge for '{}': raw window held no good numeric row on one spelling; "
                              "first/last taken from the side that did.",
                              platform::sanitizedForLog(path));
        } else {
            m.first = x.first ? x.first : y.first;
            m.last = x.last ? x.last : y.last;
        }
        return m;
    };
    std::vector<HistoryBucket> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Both lists come from the same start, end and bucket count, so matching buckets have
        // equal timestamps. A bucket found on one side only passes through unchanged.
        if (a[i].timestamp < b[j].timestamp)
            out.push_back(a[i++]);
        else if (b[j].timestamp < a[i].timestamp)
            out.push_back(b[j++]);
        else
            out.push_back(merge(a[i++], b[j++]));
    }
    for (; i < a.size(); ++i) out.push_back(a[i]);
    for (; j < b.size(); ++j) out.push_back(b[j]);
    return out;
}

void Historian::addConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend) {
    // Without a registry the backend is destroyed when this call ends, and the caller gets no sign
    // of it.
    if (registry_) registry_->addConnection(name, std::move(backend));
}

bool Historian::replaceConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend,
                                  std::string* error) {
    if (!registry_) {
        // The error text is optional, so callers that only need the result may pass null.
        if (error) *error = "no historian registry";
        return false;
    }
    return registry_->replaceConnection(name, std::move(backend), error);
}

std::unordered_map<std::string, bool> Historian::connectionStatus() const {
    if (!registry_) return {};
    return registry_->connectionStatus();
}

}  // namespace ostrel::historian
