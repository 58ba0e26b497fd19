/*
 * Pins down the grammar, the expansion and the matching of cron texts through tables of literal
 * cases. Refused texts go through cronError, which turns the thrown error into its message so that
 * the wording can be compared too. Accepted texts are parsed into fields, each a list of values
 * plus a wildcard flag, and the lists are compared in order. Matching is tested on broken-down
 * times from calendarMinute, which works out the weekday that a day-of-week field is compared
 * with.
 */
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reporting/CronExpression.h"

namespace ostrel::reporting {
namespace {

// When parse accepts the text, the result equals none of the expected messages, so a wrongly
// accepted text fails its comparison. An exception of another type is not caught here and fails
// the running test.
std::string cronError(const std::string& text) {
    try {
        CronExpression::parse(text);
    } catch (const CronParseError& e) {
        return e.what();
    }
    return "";
}

// Takes the year and month as people write them, while std::tm counts years from 1900 and months
// from 0: April 2024 is stored as 124 and 3. timegm reads the fields as UTC, so the host's time
// zone cannot shift the weekday.
std::tm calendarMinute(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = 0;
    timegm(&t);  // fills tm_wday
    return t;
}

TEST(CronExpression, RefusesEveryTextOutsideTheGrammarWithItsMessage) {
    // The messages also fix how a field is taken apart. A step is split off before its range is
    // checked, so '0-70/5' complains about '0-70'. A leading minus reads as a range without a
    // start, which makes '-5' an invalid range rather than an invalid value. A tab does not
    // separate fields, so '0\t8' counts as one.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"0 8 * *", "[CronExpression] Expected 5 fields, got 4 in '0 8 * *'"},
        {"0 0 8 * * 1", "[CronExpression] Expected 5 fields, got 6 in '0 0 8 * * 1'"},
        {"", "[CronExpression] Expected 5 fields, got 0 in ''"},
        {"0\t8 * * 1", "[CronExpression] Expected 5 fields, got 4 in '0\t8 * * 1'"},
        {"*/0 * * * *", "[CronExpression] Invalid step value in '*/0'"},
        {"*/ * * * *", "[CronExpression] Invalid step value in '*/'"},
        {"*/-5 * * * *", "[CronExpression] Invalid step value in '*/-5'"},
        {"60 * * * *", "[CronExpression] Range out of bounds in '60' (field range 0-59)"},
        {"61 * * * *", "[CronExpression] Range out of bounds in '61' (field range 0-59)"},
        {"* * * * 7", "[CronExpression] Range out of bounds in '7' (field range 0-6)"},
        {"0-70/5 * * * *", "[CronExpression] Range out of bounds in '0-70' (field range 0-59)"},
        {"5-3 * * * *", "[CronExpression] Range out of bounds in '5-3' (field range 0-59)"},
        {"-5 * * * *", "[CronExpression] Invalid range in '-5'"},
        {"a-3 * * * *", "[CronExpression] Invalid range in 'a-3'"},
        {"1,,2 * * * *", "[CronExpression] Invalid value ''"},
        {"5, * * * *", "[CronExpression] Invalid value ''"},
        {"* * * * MON", "[CronExpression] Invalid value 'MON'"},
        {"* * ? * *", "[CronExpression] Invalid value '?'"},
        {"* * L * *", "[CronExpression] Invalid value 'L'"},
        {"+5 * * * *", "[CronExpression] Invalid value '+5'"},
        {"99999999999 * * * *", "[CronExpression] Invalid value '99999999999'"},
        {"* * 0 * *", "[CronExpression] Range out of bounds in '0' (field range 1-31)"},
        {"* * * 13 *", "[CronExpression] Range out of bounds in '13' (field range 1-12)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cronError(c.text), c.message) << c.text;
}

TEST(CronExpression, ExpandsFieldsToSortedUniqueValues) {
    // Leading, trailing and repeated spaces do not create fields, yet the expression member keeps
    // the text exactly as given.
    const auto a = CronExpression::parse("  0   8 * *  1 ");
    EXPECT_EQ(a.minute.values, std::vector<std::int32_t>{0});
    EXPECT_EQ(a.hour.values, std::vector<std::int32_t>{8});
    EXPECT_TRUE(a.dayOfMonth.wildcard && a.month.wildcard && !a.dayOfWeek.wildcard);
    EXPECT_EQ(a.expression, "  0   8 * *  1 ");

    // A start with a step but no end runs to the top of the field: 5, 25, 45, and then 65 is past
    // 59. A range includes its end, so 6-18/4 still reaches 18.
    const auto b = CronExpression::parse("5/20 6-18/4 1,15 * 1-5");
    EXPECT_EQ(b.minute.values, (std::vector<std::int32_t>{5, 25, 45}));
    EXPECT_EQ(b.hour.values, (std::vector<std::int32_t>{6, 10, 14, 18}));
    EXPECT_EQ(b.dayOfMonth.values, (std::vector<std::int32_t>{1, 15}));
    EXPECT_EQ(b.dayOfWeek.values, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

    EXPECT_EQ(CronExpression::parse("*/15 * * * *").minute.values, (std::vector<std::int32_t>{0, 15, 30, 45}));
    // A step larger than the field leaves just the first value, because 0 + 100 is already past
    // 59.
    EXPECT_EQ(CronExpression::parse("*/100 * * * *").minute.values, std::vector<std::int32_t>{0});
    EXPECT_EQ(CronExpression::parse("55/10 * * * *").minute.values, std::vector<std::int32_t>{55});
    EXPECT_EQ(CronExpression::parse("1,1,2 * * * *").minute.values, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(CronExpression::parse("05 * * * *").minute.values, std::vector<std::int32_t>{5});
    // A step near the 32-bit limit must not wrap back into the range.
    EXPECT_EQ(CronExpression::parse("50/2147483647 * * * *").minute.values, std::vector<std::int32_t>{50});
    const auto star = CronExpression::parse("*/1 * * * *");
    EXPECT_FALSE(star.minute.wildcard);
    EXPECT_EQ(star.minute.values.size(), 60u);
}

TEST(CronExpression, MatchesCalendarMinutes) {
    // Day of month and day of week must both match, unlike classic cron, where either is enough
    // when both are restricted. So '0 8 1 * 1' refuses 1 October, a Tuesday, and also 8 April, a
    // Monday that is not the 1st. A date that no year has, such as 31 February, parses but does
    // not spill over to the month's last day.
    const struct {
        const char* cron;
        std::tm at;
        bool expected;
    } cases[] = {
        // 2024-04-01 is a Monday, 2024-10-01 a Tuesday.
        {"0 8 1 * 1", calendarMinute(2024, 4, 1, 8, 0), true},
        {"0 8 1 * 1", calendarMinute(2024, 10, 1, 8, 0), false},
        {"0 8 1 * 1", calendarMinute(2024, 4, 8, 8, 0), false},
        {"0 8 1 * 1", calendarMinute(2024, 4, 1, 8, 1), false},
        {"0 0 31 2 *", calendarMinute(2024, 2, 29, 0, 0), false},
        {"* * * 1 *", calendarMinute(2024, 1, 15, 12, 30), true},
        {"* * * 1 *", calendarMinute(2024, 2, 15, 12, 30), false},
        {"*/15 * * * *", calendarMinute(2024, 5, 5, 23, 45), true},
        {"*/15 * * * *", calendarMinute(2024, 5, 5, 23, 46), false},
        {"* * * * 0", calendarMinute(2024, 5, 5, 0, 0), true},  // a Sunday
    };
    for (const auto& c : cases)
        EXPECT_EQ(CronExpression::parse(c.cron).matches(c.at), c.expected)
            << c.cron << " at " << c.at.tm_mon + 1 << "/" << c.at.tm_mday << " " << c.at.tm_hour << ":" << c.at.tm_min;
}

}  // namespace
}  // namespace ostrel::reporting
