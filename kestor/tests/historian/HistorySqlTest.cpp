/*
 * Pins how values, statements and parameters are turned into text and back, with no database
 * behind the calls. A value is written as a kind, a colon and its text, which the decoder reads
 * back. Statements are classed by their first keyword and by an INTO outside literals and
 * comments, and named parameters become placeholders with a parallel list of values.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "historian/HistorySql.h"

using namespace ostrel::historian;
using ostrel::core::TagValue;

TEST(HistoryValueText, EveryKindRoundTrips) {
    const std::pair<TagValue, std::string> cases[] = {
        {TagValue(true), "b:1"},
        {TagValue(std::int32_t{-42}), "i32:-42"},
        {TagValue(std::numeric_limits<std::int64_t>::min()), "i64:-9223372036854775808"},
        {TagValue(0.1f), "f:0.1"},
        {TagValue(1e20), "d:1e+20"},
        {TagValue(1e7), "d:1e+07"},
        {TagValue(100.0), "d:100"},
        {TagValue(-0.0), "d:-0"},
        {TagValue(std::string("a:b")), "s:a:b"},
        {TagValue(std::string()), "s:"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(encodeHistoryValue(value), text);
        const auto back = decodeHistoryValue(text);
        ASSERT_TRUE(back) << text;
        // Equality takes -0.0 for 0.0, so the sign of zero is held by the text check above. NaN
        // never equals itself and has its own test.
        EXPECT_TRUE(*back == value) << text;
    }
}

TEST(HistoryValueText, NonFiniteValuesUseLowerCaseWords) {
    EXPECT_EQ(encodeHistoryValue(TagValue(std::numeric_limits<double>::infinity())), "d:inf");
    EXPECT_EQ(encodeHistoryValue(TagValue(-std::numeric_limits<double>::infinity())), "d:-inf");
    EXPECT_EQ(encodeHistoryValue(TagValue(std::numeric_limits<double>::quiet_NaN())), "d:nan");
    EXPECT_EQ(encodeHistoryValue(TagValue(-std::numeric_limits<double>::quiet_NaN())), "d:nan(ind)");
    EXPECT_TRUE(std::isinf(std::get<double>(*decodeHistoryValue("d:-inf"))));
    EXPECT_TRUE(std::isnan(std::get<double>(*decodeHistoryValue("d:nan(ind)"))));
}

TEST(HistoryValueText, LenientAndRefusedTexts) {
    // A true is stored as b:1; the word is read as false, not refused.
    EXPECT_EQ(std::get<bool>(*decodeHistoryValue("b:true")), false);
    EXPECT_EQ(std::get<bool>(*decodeHistoryValue("b:")), false);
    EXPECT_EQ(std::get<std::int32_t>(*decodeHistoryValue("i32:12abc")), 12);
    EXPECT_EQ(std::get<std::int32_t>(*decodeHistoryValue("i32: 7")), 7);
    // Refused: above the int32 maximum of 2147483647, no digits, an unknown kind, no colon,
    // nothing at all.
    for (const char* bad : {"i32:99999999999", "i32:", "x:1", "i32", ""}) EXPECT_FALSE(decodeHistoryValue(bad)) << bad;
}

TEST(SqlKeyword, SkipsBlanksAndComments) {
    EXPECT_EQ(firstSqlKeyword("-- note\nselect 1"), "SELECT");
    EXPECT_EQ(firstSqlKeyword("/* x */with x as (select 1) select * from x"), "WITH");
    EXPECT_EQ(firstSqlKeyword("select1"), "SELECT");
    EXPECT_EQ(firstSqlKeyword("(select 1)"), "");
    // An unclosed comment swallows the rest, so no keyword is left.
    EXPECT_EQ(firstSqlKeyword("/* never closed select"), "");
}

TEST(SqlKeyword, ReadOnlyRefusesWritesBehindASelect) {
    EXPECT_TRUE(isReadOnlySql("SELECT * FROM t WHERE note = 'into'"));
    EXPECT_TRUE(isReadOnlySql("select 1 -- into\n"));
    // Starts with SELECT yet writes a file, so the first keyword alone is not enough.
    EXPECT_FALSE(isReadOnlySql("SELECT * INTO OUTFILE '/tmp/x' FROM t"));
    EXPECT_FALSE(isReadOnlySql("select * into copy_table from t"));
    EXPECT_FALSE(isReadOnlySql("DELETE FROM t"));
}

TEST(NamedParameters, BindsOnlyRealParameters) {
    const QueryParams params{{"a", 1}, {"b", "x"}};
    auto q = bindNamedParameters("SELECT ':a', :a, x::int, :1 -- :a\n, :b, :a", params, PlaceholderStyle::Numbered);
    // The literal, the cast, :1 and the comment stay as they are. Each use takes a new number, so
    // the second :a is $3 and the values are 1, x, 1.
    EXPECT_EQ(q.sql, "SELECT ':a', $1, x::int, :1 -- :a\n, $2, $3");
    ASSERT_EQ(q.values.size(), 3u);
    EXPECT_EQ(q.values[1], "x");
    EXPECT_EQ(bindNamedParameters(":b", params, PlaceholderStyle::Question).sql, "?");
    try {
        bindNamedParameters("SELECT :missing", params, PlaceholderStyle::Question);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "missing value for query parameter ':missing'");
    }
}

TEST(NamedParameters, DoublesBoundAsShortestText) {
    EXPECT_EQ(jsonParameterText(nlohmann::json(0.1)), "0.1");
    EXPECT_EQ(jsonParameterText(nlohmann::json(1e-9)), "1e-09");
    EXPECT_EQ(jsonParameterText(nlohmann::json(true)), "true");
}
