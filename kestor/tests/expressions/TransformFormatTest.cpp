/*
 * Pins down the text that number and date patterns produce, along with zone lookup, the format
 * step over JSON values and the digit routines below them. Most tests are tables of pattern, input
 * and expected text run through one loop, so a new rule usually needs one more row. Number
 * patterns report failure by throwing LangError, while date formatting returns an empty optional
 * for a time it can't show. The format step decides from the pattern and the input which of these
 * applies, or hands the value back.
 */
#include "expressions/TransformFormat.h"
#include "expressions/TransformValue.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <limits>

namespace ostrel::core {
namespace {

// Turns a thrown LangError into "CODE: message", so rows that expect an error sit in the same
// table as rows that expect a number.
std::string number(const std::string& pattern, double x) {
    try {
        return formatNumberPattern(pattern, x);
    } catch (const LangError& e) {
        return e.code() + ": " + e.message();
    }
}

TEST(TransformFormat, FormatsNumberPatterns) {
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding works on the exact binary value, with true ties going to the even digit. 0.125 is
    // stored exactly, so "0.00" gives 0.12, and 0.375 gives 0.38. 1.005 is stored slightly below
    // its written value and gives 1.00, while 1.245 is stored slightly above and gives 1.25.
    const std::vector<std::tuple<std::string, double, std::string>> cases = {
        {"0.00", 3.14159, "3.14"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", 0.5, "0.50"},
        {"#,###", 0.4, "0"},
        {"#,###", 999.5, "1,000"},
        {"#.##", 0.5, ".5"},
        {"#.##", 0, "0"},
        {"000", 7, "007"},
        {"0.0#", 1.5, "1.5"},
        {"0.0#", 1, "1.0"},
        {"0.0#", 1.255, "1.25"},
        {"0.0#", 1.245, "1.25"},
        {"0.00", 0.125, "0.12"},
        {"0.00", 0.375, "0.38"},
        {"0.00", 1.005, "1.00"},
        {"0", 2.5, "2"},
        {"0", 3.5, "4"},
        {"#,##0", 1234567890123.0, "1,234,567,890,123"},
        {"#,##,##0", 1234567, "1,234,567"},
        // percent, per mille and literals
        {"0%", 0.256, "26%"},
        {"0.0\xE2\x80\xB0", 0.0256, "25.6\xE2\x80\xB0"},
        {"0'%'", 0.256, "0%"},
        {"0'\xE2\x80\xB0'", 5, "5\xE2\x80\xB0"},
        {"'#'0", 3, "#3"},
        {"0' units'", 5, "5 units"},
        {"0 'o''clock'", 5, "5 o'clock"},
        {"''0", 5, "'5"},
        {" 0 ", 5, " 5 "},
        {"0 #", 5, "5 #"},
        // negative numbers and sections
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"$#,##0.00", -1234.5, "-$1,234.50"},
        {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
        {"#,##0.00;(#,##0.00)", 1234.5, "1,234.50"},
        {"0;", -1234.5, "1234"},
        {"0.00;'neg';x", -1, "neg;x1.00"},
        {"0.00", -0.001, "0.00"},
        {"0.0;(0.0)", -0.01, "0.0"},
        // scientific
        {"0.00E0", 12345, "1.23E4"},
        {"0.00E0", 9.999, "1.00E1"},
        {"00.0E00", 12345, "12.3E03"},
        {"##0.##E0", 12350, "12.35E3"},
        {"##0.##E0", 0.00012, "120E-6"},
        {"0.0E0", 0.001, "1.0E-3"},
        {"0.0E0", 0, "0.0E0"},
        {"0.00E+00", 12345, "12345.00E+00"},
        {"0.00e0", 12345, "12345.00e0"},
        {"0.0E0", -12345, "-1.2E4"},
        // non-finite values and missing placeholders
        {"#,##0.00", std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {"$0", inf, "Infinity"},
        {"$0", -inf, "-Infinity"},
        {"0%", 1e307, "Infinity"},
        {"0\xE2\x80\xB0", -1e307, "-Infinity"},
        {"'abc'", 5, "E_FORMAT: format pattern \"'abc'\" has no digit placeholder (0 or #)"},
        {"abc;0", 5, "E_FORMAT: format pattern \"abc;0\" has no digit placeholder (0 or #)"},
        {"'0'", std::numeric_limits<double>::quiet_NaN(),
         "E_FORMAT: format pattern \"'0'\" has no digit placeholder (0 or #)"},
    };
    // The missing-placeholder error comes before the check for non-finite values: "'0'" fails even
    // for NaN. Percent scaling comes before that check too, so 1e307 under "0%" overflows to 1e309
    // and prints Infinity.
    for (const auto& [pattern, x, expected] : cases) EXPECT_EQ(number(pattern, x), expected) << pattern << " " << x;
}

TEST(TransformFormat, FormatsDatePatterns) {
    const double t = 1709967903042;  // 2024-03-09 07:05:03.042 UTC, a Saturday
    // A negative year tells a floored remainder from a plain one: "yy" takes -44 modulo 100 as 56,
    // not 44.
    const double yearMinus44 = -63549360000000;  // -0044-03-15 00:00 UTC
    const std::vector<std::tuple<std::string, double, std::string>> cases = {
        {"yyyy-MM-dd HH:mm:ss.SSS", t, "2024-03-09 07:05:03.042"},
        {"EEE, d MMM yyyy h:mm a", t, "Sat, 9 Mar 2024 7:05 AM"},
        {"'Day' d", t, "Day 9"},
        {"EEEE MMMM y S", t, "Saturday March 2024 42"},
        {"yy", t, "24"},
        {"yyyyy", t, "02024"},
        {"yy", yearMinus44, "56"},
        {"yyyy-MM-dd", yearMinus44, "-0044-03-15"},
        {"hh a", 0, "12 AM"},
        {"hh aaaa", 43200000, "12 PM"},
        {"a", 43140000, "AM"},
        {"E", 0, "Thu"},
        {"MMM", 0, "Jan"},
        {"HH'", 0, "00"},
        {"''HH''", 0, "'00'"},
        {"'it''s' H", 0, "it's 0"},
        {"x-HH-z", 0, "x-00-z"},
        {"", 0, ""},
        {"SSS", -1, "999"},
    };
    for (const auto& [pattern, ms, expected] : cases)
        EXPECT_EQ(formatDateTime(ms, pattern, "UTC").value_or("<none>"), expected) << pattern;
    EXPECT_FALSE(formatDateTime(1e20, "yyyy", "UTC"));
    EXPECT_FALSE(formatDateTime(std::numeric_limits<double>::quiet_NaN(), "yyyy", "UTC"));
    // 8.64e15 ms is 100,000,000 days after the epoch, the last instant of the ECMAScript time
    // range, and it must still format.
    EXPECT_TRUE(formatDateTime(8.64e15, "yyyy", "UTC"));
}

TEST(TransformFormat, ResolvesNamedZones) {
    const double beforeSpring = 1711846799000;  // 2024-03-31 00:59:59 UTC
    // Berlin's clocks jump from 02:00 to 03:00 at 01:00 UTC that day. One second before the jump
    // reads 01:59, and the next second must read 03:00, so the offset has to be looked up for the
    // instant itself.
    EXPECT_EQ(formatDateTime(beforeSpring, "HH:mm", "Europe/Berlin"), "01:59");
    EXPECT_EQ(formatDateTime(beforeSpring + 1000, "HH:mm", "Europe/Berlin"), "03:00");
    EXPECT_EQ(formatDateTime(0, "HH", "America/New_York"), "19");

    // Empty and unknown names fall back to the host's zone.
    const auto host = formatDateTime(beforeSpring, "yyyy-MM-dd HH:mm", "");
    // The expected text is computed rather than written out, because the host's zone differs
    // between machines.
    EXPECT_EQ(formatDateTime(beforeSpring, "yyyy-MM-dd HH:mm", "Europe/Berlinn"), host);
    // Zone names keep their case, so the lower-case spelling counts as unknown.
    EXPECT_EQ(formatDateTime(beforeSpring, "yyyy-MM-dd HH:mm", "europe/berlin"), host);
    EXPECT_EQ(resolveTimeZone(""), resolveTimeZone("No/Such_Zone"));

    // One millisecond before the epoch must round down to 23:59:59.999 of the day before.
    // Truncating towards zero would leave a negative millisecond in 1970.
    auto fields = toCalendarFields(-1, "UTC");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->year, 1969);
    EXPECT_EQ(fields->second, 59);
    EXPECT_EQ(fields->millisecond, 999);
    // 31 December 1969 was a Wednesday.
    EXPECT_EQ(fields->weekday, 3);
}

TEST(TransformFormat, FormatStepPassesOtherValuesThrough) {
    Json::Value array(Json::arrayValue);
    array.append(1);
    // A digit placeholder makes a number pattern even beside date letters: "0.0 s" turns 2 into
    // "2.0 s". Numeric text is formatted like a number, and what can't be converted comes back
    // with its type unchanged.
    const std::vector<std::tuple<std::string, Json::Value, Json::Value>> cases = {
        {"   ", Json::Value(3.14159), Json::Value(3.14159)},
        {"0.00", Json::Value(3.14159), Json::Value("3.14")},
        {"0.00", Json::Value("2.5"), Json::Value("2.50")},
        {"0.00", Json::Value(true), Json::Value(true)},
        {"0.00", Json::Value(Json::nullValue), Json::Value(Json::nullValue)},
        {"0.00", Json::Value("abc"), Json::Value("abc")},
        {"0.00", array, array},
        {"'abc'", Json::Value(true), Json::Value(true)},
        {"yyyy-MM-dd", Json::Value(0), Json::Value("1970-01-01")},
        {"yyyy-MM-dd", Json::Value("0"), Json::Value("1970-01-01")},
        {"yyyy-MM-dd", Json::Value("soon"), Json::Value("soon")},
        {"yyyy-MM-dd", Json::Value(1e20), Json::Value(1e20)},
        {"HH:mm", Json::Value(0), Json::Value("00:00")},
        {"0.0 s", Json::Value(2), Json::Value("2.0 s")},
        {"0 'days'", Json::Value(2), Json::Value("2 days")},
    };
    for (const auto& [pattern, input, expected] : cases)
        EXPECT_EQ(applyFormatPattern(pattern, input, "UTC"), expected) << pattern << " " << compactJson(input);
    // The same pattern lets true through in the table above; only an input that would be formatted
    // brings out the error.
    EXPECT_THROW(applyFormatPattern("'abc'", Json::Value(5), "UTC"), LangError);
}

TEST(TransformFormat, DigitRoutines) {
    // The exponent belongs to the first digit: 0.0125 is 1.25 x 10^-2, hence "125" and -2.
    const auto sd = shortestDecimalDigits(0.0125);
    EXPECT_EQ(sd.digits, "125");
    EXPECT_EQ(sd.exponent, -2);
    const auto fixed = toFixedDigits(1e22, 3);
    EXPECT_EQ(fixed.integerDigits, "10000000000000000000000");
    EXPECT_EQ(fixed.fractionDigits, "000");
    // Asking for 200 fraction digits yields 100, the cap.
    EXPECT_EQ(toFixedDigits(0.1, 200).fractionDigits.size(), 100u);
    // The largest finite double has 309 integer digits, so with 100 fraction digits this is the
    // longest result.
    EXPECT_EQ(toFixedDigits(1.7976931348623157e308, 100).integerDigits.size(), 309u);

    // Plain widening of 0.1f would give 0.10000000149011612; the shortest decimal that identifies
    // the float is wanted instead.
    EXPECT_EQ(floatToShortestDouble(0.1f), 0.1);
    EXPECT_EQ(floatToShortestDouble(16777216.0f), 16777216.0);
    EXPECT_TRUE(std::isnan(floatToShortestDouble(std::numeric_limits<float>::quiet_NaN())));
    // -0.0 compares equal to 0.0, so only the sign bit can show that the sign survived.
    EXPECT_TRUE(std::signbit(floatToShortestDouble(-0.0f)));
}

}  // namespace
}  // namespace ostrel::core
