/*
 * Checks that time texts become 100 ns ticks since 1970, and that the start of the local day and
 * month is found from such ticks.
 */
#include <gtest/gtest.h>

#include "historian/HistoryTime.h"

using namespace ostrel::historian;

TEST(HistoryTime, ParsesMillisecondsAndUtcText) {
    EXPECT_EQ(parseHistoryTime("1000"), 1000 * 10000LL);
    EXPECT_EQ(parseHistoryTime("-5"), -50000LL);
    // Clamped to the most milliseconds whose product with 10000 still fits in 64 bits.
    EXPECT_EQ(parseHistoryTime("99999999999999999"), 922337203685477LL * 10000);
    EXPECT_EQ(parseHistoryTime("1970-01-02T00:00:00Z"), 86400LL * 10000000);
    EXPECT_EQ(parseHistoryTime("2024-03-01T12:00:00Zjunk"), 1709294400LL * 10000000);
    for (const char* bad : {"", "2024-03-01T12:00:00", "2024-03-01T12:00:00.5Z", "2024-03-01", "1969-12-31T23:59:59Z",
                            "3001-01-01T00:00:00Z", "12abc"})
        EXPECT_FALSE(parseHistoryTime(bad)) << bad;
}

TEST(HistoryTime, LocalDayAndMonthStartAtMidnight) {
    bool fellBack = false;
    const std::int64_t now = 1709294400LL * 10000000 + 5;  // 2024-03-01T12:00:00Z
    const auto day = startOfLocalDay(now, fellBack);
    EXPECT_LE(day, now);
    // Wider than 24 hours, so a day lengthened by a clock change passes in any time zone.
    EXPECT_GT(day, now - 36LL * 3600 * 10000000);
    const auto month = startOfLocalMonth(now, fellBack);
    EXPECT_LE(month, day);
}
