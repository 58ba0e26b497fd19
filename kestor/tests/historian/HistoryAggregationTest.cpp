/*
 * Checks how aggregate mode names and the scan row limit are parsed, then runs time-weighted reads
 * against a real SQLite store in a temporary directory. The fixture stores two samples of one tag,
 * one just before the queried range and one in its middle, and the later tests vary hold time, row
 * limit, stop callback and bucket count around them. Times are written in seconds and multiplied
 * by S on the way in, and "now" is passed as an argument, so results don't depend on the clock.
 */
#include <gtest/gtest.h>
#include <limits>

#include "Ticks.h"
#include "historian/HistoryAggregation.h"
#include "historian/SqliteBackend.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::historian;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;

using ostrel::historian::test::S;

namespace {
}

TEST(AggregateModes, ParseAndName) {
    EXPECT_EQ(parseAggregateMode("AvG"), AggregateMode::Avg);
    EXPECT_EQ(parseAggregateMode("timeWeightedAvg"), AggregateMode::TimeWeightedAvg);
    EXPECT_EQ(parseAggregateMode("timeweightedavg"), AggregateMode::TimeWeightedAvg);
    // Matching ignores case but needs the whole name: padding, longer words and underscores give
    // an empty result.
    for (const char* bad : {" avg", "avg ", "averages", "time_weighted_avg", ""}) EXPECT_FALSE(parseAggregateMode(bad));
    EXPECT_EQ(aggregateModeName(AggregateMode::TimeWeightedAvg), "timeWeightedAvg");
    EXPECT_EQ(aggregateModeName(static_cast<AggregateMode>(9)), "range");
}

TEST(AggregateModes, ScanRowLimitFromEnvironmentText) {
    // Only plain digits count, though leading zeros are allowed. 99999 is well formed yet still
    // yields the default, so small values are refused as well as malformed or overflowing ones.
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {std::nullopt, 5000000}, {"250000", 250000}, {"0250000", 250000}, {"99999", 5000000},
        {"1e6", 5000000},        {"+250000", 5000000}, {" 250000", 5000000}, {"99999999999999999999999", 5000000},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(readMaxScanRows(text, 5000000), want) << text.value_or("unset");
}

class TimeWeightedTest : public ::testing::Test {
protected:
    // Declared before db, which builds its path from it; members are destroyed in reverse order,
    // so the database goes before its directory.
    ostrel::test::TempDir dir;
    SqliteBackend db{dir / "tw.db"};
    const std::int64_t T = 1'000'000;  // seconds
    void SetUp() override {
        ASSERT_TRUE(db.open());
        db.store(std::vector<HistorySample>{{"p", TagValue(10.0), TagQuality::Good, (T - 5) * S, ""},
                                            {"p", TagValue(20.0), TagQuality::Good, (T + 50) * S, ""}});
    }
    std::vector<HistoryBucket> scan(std::int64_t hold) {
        HistoryQueryLimits limits;
        limits.maxHoldSeconds = hold;
        return scanTimeWeighted(db, {"p"}, T * S, (T + 100) * S, 4, "", limits, (T + 10000) * S);
    }
};

TEST_F(TimeWeightedTest, HeldValuesIntegratePerBucket) {
    const auto b = scan(3600);
    ASSERT_EQ(b.size(), 4u);
    // The range splits into four 25 s buckets. The sample at T-5 carries 10 into the first two,
    // and the one at T+50 supplies 20 for the rest.
    const double avg[] = {10, 10, 20, 20};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b[i].timestamp, (T + 25 * i) * S);
        EXPECT_DOUBLE_EQ(*b[i].timeWeightedAvg, avg[i]);
        // The integral is in value-hours: 10 held for 25 s gives 250 / 3600.
        EXPECT_DOUBLE_EQ(*b[i].integral, avg[i] * 25 / 3600.0);
        EXPECT_DOUBLE_EQ(*b[i].coveredFraction, 1.0);
        // Only samples inside a bucket are counted, so the carried-in one appears in no count.
        EXPECT_EQ(b[i].count, i == 2 ? 1 : 0);
    }
}

TEST_F(TimeWeightedTest, MaxHoldLimitsCoverage) {
    const auto b = scan(10);
    // With a 10 s hold, the first sample lasts until T+5 (5 of 25 s) and the second until T+60 (10
    // of 25 s). Buckets with no coverage are left out, so b[1] is the one at T+50.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_DOUBLE_EQ(*b[0].coveredFraction, 0.2);
    EXPECT_DOUBLE_EQ(*b[1].coveredFraction, 0.4);
    EXPECT_EQ(b[1].timestamp, (T + 50) * S);
}

TEST_F(TimeWeightedTest, ScanLimitRefusesOverLargeReads) {
    std::vector<HistorySample> many;
    for (int i = 0; i < 30; ++i) many.push_back({"m", TagValue(1.0), TagQuality::Good, (T + i) * S, ""});
    db.store(many);
    HistoryQueryLimits limits;
    limits.pageRows = 10;
    // The limit is inclusive: exactly 30 rows pass, spread over several pages, and 29 refuses
    // them.
    limits.maxScanRows = 30;
    EXPECT_NO_THROW(scanTimeWeighted(db, {"m"}, T * S, (T + 100) * S, 4, "", limits, (T + 1000) * S));
    limits.maxScanRows = 29;
    EXPECT_THROW(scanTimeWeighted(db, {"m"}, T * S, (T + 100) * S, 4, "", limits, (T + 1000) * S),
                 HistoryScanLimitError);
    EXPECT_TRUE(scanTimeWeighted(db, {"m"}, T * S, (T + 100) * S, 4, "", limits, T * S).empty());  // starts now
    // A caller that stops waiting stops the scan at the next page.
    limits.maxScanRows = 0;
    int pages = 0;
    limits.stop = [&pages] { return ++pages > 2; };
    EXPECT_THROW(scanTimeWeighted(db, {"m"}, T * S, (T + 100) * S, 4, "", limits, (T + 1000) * S), HistoryReadError);
    // Two polls let the scan continue and the third ends it, with no further poll.
    EXPECT_EQ(pages, 3);
}

// The buckets a time-weighted read makes are bounded whatever count its caller asks for; the
// count that a range really yields is what counts, not the one asked.
TEST_F(TimeWeightedTest, BucketCountIsBounded) {
    HistoryQueryLimits limits;
    const std::int64_t most = kMaxTimeWeightedBuckets;
    struct Case {
        std::int64_t seconds;
        std::int32_t buckets;
        bool refused;
    };
    const Case cases[] = {
        {most, static_cast<std::int32_t>(most), false},
        {most + 1, std::numeric_limits<std::int32_t>::max(), true},
        {2 * most, static_cast<std::int32_t>(2 * most), true},
        {10 * most, 1000, false},
        {100, std::numeric_limits<std::int32_t>::max(), false},  // 100 s yield 100 buckets
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s in " + std::to_string(c.buckets));
        const auto read = [&] {
            return scanTimeWeighted(db, {"p"}, T * S, (T + c.seconds) * S, c.buckets, "", limits,
                                    (T + c.seconds) * S);
        };
        if (c.refused) {
            EXPECT_THROW(read(), HistoryScanLimitError);
        } else {
            EXPECT_FALSE(read().empty());
        }
    }
}
