/*
 * Exercises the transform expression language from source text to result, including the exact
 * wording and column of its errors. Most checks go through run, which compiles, evaluates and
 * describes the outcome as one string, so values and failures compare alike. The remaining tests
 * cover the nesting limit, the compile cache, conversion between numbers and text, and the passage
 * between JSON and expression values. The cache outlives a single call, so its test can't assume
 * that it starts empty.
 */
#include "TransformTestSupport.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <limits>

namespace ostrel::core::test {
namespace {

// One table row. An input written as {} is null, and expected carries describe's type prefix,
// which keeps the text "s:11" apart from the number "n:11".
struct Case {
    std::string expression;
    TransformValue input;
    std::string expected;
};

// With +, one text operand is enough to join: text "1" plus 1 gives "11". The other arithmetic
// operators convert text to numbers, but a null operand wins before any conversion, so null *
// 'abc' is null while 'x' * 'y' is a type error.
TEST(TransformLanguage, EvaluatesExpressions) {
    // Comparisons don't chain: 1 < 2 < 3 compares true with 3, and a boolean has no order against
    // a number, so it is false. Two texts compare as text, so '10' > '9' is false, while '10' > 9
    // compares as numbers. Power binds tighter than minus and groups to the right: 2 ** 3 ** 2 is
    // 2 ** 9, or 512. The functions coalesce, if and iif leave unused arguments unevaluated, which
    // is why their 1/0 raises nothing.
    const std::vector<Case> cases = {
        // coercions at the input
        {"value * 2", num(21), "n:42"},
        {"value * 2", text("21"), "n:42"},
        {"value * 2", text("abc"), "E_TYPE: cannot use \"abc\" as a number"},
        {"value * 2", {}, "null"},
        {"value + 1", text("1"), "s:11"},
        {"value + 1", boolean(true), "n:2"},
        {"null + 'a'", {}, "s:a"},
        {"null + 1", {}, "null"},
        {"-value", text("abc"), "E_TYPE: cannot use \"abc\" as a number"},
        {"-true", {}, "n:-1"},
        {"- -value", {}, "null"},
        {"-null * 1", {}, "null"},
        {"1 - null", {}, "null"},
        {"null * 'abc'", {}, "null"},
        {"'x' * 'y'", {}, "E_TYPE: cannot use \"x\" as a number"},
        {"null / 1", {}, "null"},
        {"value / 2", {}, "null"},
        {"1 * null", {}, "null"},
        {"null - null", {}, "null"},
        {"null", {}, "null"},
        {"1 * value", {}, "null"},
        {"- null", {}, "null"},
        // keywords and names
        {"TRUE and not FALSE", {}, "b:true"},
        {"false Or NOT 0", {}, "b:true"},
        {"Value", {}, "E_SYNTAX: unknown name 'Value' (column 1); the transform input is value"},
        {"!0", {}, "b:true"},
        {"not 'false'", {}, "b:false"},
        {"1 && 'x'", {}, "b:true"},
        {"0 || ''", {}, "b:false"},
        // operators and precedence
        {"2 ^ 3", {}, "E_SYNTAX: use ** or pow() (column 3)"},
        {"2 ** 3 ** 2", {}, "n:512"},
        {"-2 ** 2", {}, "n:-4"},
        {"2 ** -1", {}, "n:0.5"},
        {"1 + 2 * 3 - 4 / 2", {}, "n:5"},
        {"5 % 3", {}, "n:2"},
        {"-5 % 3", {}, "n:-2"},
        {"1 < 2 < 3", {}, "b:false"},
        {"1 ? 2 : 3", {}, "n:2"},
        {"false ? 1 : true ? 2 : 3", {}, "n:2"},
        {"+5", {}, "E_SYNTAX: unexpected '+' (column 1)"},
        {"value = 1", {}, "E_SYNTAX: unexpected '=' (column 7)"},
        {"a & b", {}, "E_SYNTAX: unexpected '&' (column 3)"},
        {"(1 ? 2)", {}, "E_SYNTAX: expected ':' but found ')' (column 7)"},
        // division
        {"1 / 0", {}, "E_DIV0: division by zero"},
        {"1 % 0", {}, "E_DIV0: remainder by zero"},
        {"0 / -0.0", {}, "E_DIV0: division by zero"},
        {"1 / (1e400 - 1e400)", {}, "n:NaN"},
        {"1e400", {}, "n:Infinity"},
        {"1e-400", {}, "n:0"},
        // references and calls
        {"{Tank.level}", {}, "E_REF: references are not available inside a transform; use value"},
        {"tag('x')", {}, "E_REF: references are not available inside a transform; use value"},
        {"foo(1)", {}, "E_FUNC: unknown function 'foo' (column 1)"},
        {"value(1)", {}, "E_FUNC: unknown function 'value' (column 1)"},
        {"true(1)", {}, "E_FUNC: unknown function 'true' (column 1)"},
        {"ROUND(1.5)", {}, "n:2"},
        {"pow(2)", {}, "E_ARGS: pow takes 2 argument(s), got 1"},
        {"coalesce()", {}, "E_ARGS: coalesce takes at least 1 argument(s), got 0"},
        {"SUBSTRING('a')", {}, "E_ARGS: substring takes 2 to 3 argument(s), got 1"},
        {"pow(2, 3,)", {}, "E_SYNTAX: unexpected ')' (column 10)"},
        {"coalesce(null, 1, 1/0)", {}, "n:1"},
        {"if(true, 1, 1/0)", {}, "n:1"},
        {"iif(0, 1/0, 'b')", {}, "s:b"},
        // structure
        {"(1", {}, "E_SYNTAX: expected ')' but found 'end of expression' (column 3)"},
        {"1 2", {}, "E_SYNTAX: unexpected '2' (column 3)"},
        {"", {}, "E_SYNTAX: expression is empty"},
        {" \t\n ", {}, "E_SYNTAX: expression is empty"},
        // tokens
        {"'a\\'b' + \"\\n\"", {}, "s:a'b\n"},
        {"'a\\\\b'", {}, "s:a\\b"},
        {"'abc", {}, "E_SYNTAX: unterminated string (column 1)"},
        {"0x1F + 0XA", {}, "n:41"},
        {"0x", {}, "E_SYNTAX: bad hex number (column 1)"},
        {"1 + 0xG", {}, "E_SYNTAX: bad hex number (column 5)"},
        {"0x1G", {}, "E_SYNTAX: bad number (column 1)"},
        {"2x", {}, "E_SYNTAX: bad number (column 1)"},
        {"1e", {}, "E_SYNTAX: bad number (column 1)"},
        {"1.2.3", {}, "E_SYNTAX: unexpected '0.3' (column 4)"},
        {".5 + 5.", {}, "n:5.5"},
        {"1e3 + 1E-3", {}, "n:1000.001"},
        {"\xC3\xA9", {}, "E_SYNTAX: unexpected '\xC3' (column 1)"},
        {"'\xC3\xA9'", {}, "s:\xC3\xA9"},
        // comparisons
        {"1 == '1.0'", {}, "b:true"},
        {"1 == ' 0x1 '", {}, "b:true"},
        {"true == 'true'", {}, "b:false"},
        {"true == 1", {}, "b:true"},
        {"'10' > 9", {}, "b:true"},
        {"'10' > '9'", {}, "b:false"},
        {"'ab' < 'abc'", {}, "b:true"},
        {"null == null", {}, "b:true"},
        {"null != 0", {}, "b:true"},
        {"null < 1", {}, "b:false"},
        {"true < 2", {}, "b:false"},
        {"(0/0.0 + 1) == 1", {}, "E_DIV0: division by zero"},
        {"sqrt(-1) == sqrt(-1)", {}, "b:false"},
        {"'abc' == 0", {}, "b:false"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.expression, c.input), c.expected) << c.expression;
}

// The bounds fit a pair of parentheses costing two levels and a '!' one: 99 pairs and 198
// negations both pass, and one more of either fails.
TEST(TransformLanguage, LimitsNestingDepth) {
    auto nested = [](int pairs) { return std::string(pairs, '(') + "1" + std::string(pairs, ')'); };
    EXPECT_EQ(run(nested(99)), "n:1");
    EXPECT_EQ(run(nested(100)), "E_SYNTAX: expression is nested too deeply");
    // An even number of negations leaves the falsy 0 as false.
    EXPECT_EQ(run(std::string(198, '!') + "0"), "b:false");
    EXPECT_EQ(run(std::string(199, '!') + "0"), "E_SYNTAX: expression is nested too deeply");
}

TEST(TransformLanguage, CacheKeepsErrorsAndStartsAfreshWhenFull) {
    // The second run may be answered from the cache and must report the same error as the first.
    EXPECT_EQ(run("value *"), run("value *"));
    // The text is seven characters long, so its end is reported at column 8.
    EXPECT_EQ(run("value *"), "E_SYNTAX: unexpected 'end of expression' (column 8)");
    // Each i makes a different source text, so 1100 of them overfill the cache. Checking every
    // result shows that clearing it midway never returns the wrong expression.
    for (int i = 0; i < 1100; ++i) EXPECT_EQ(run("value + " + std::to_string(i), num(1)), "n:" + std::to_string(i + 1));
    // An upper bound, not an exact size, because expressions run by other tests in the same
    // process count too.
    EXPECT_LE(compileCacheSize(), 1025u);
    EXPECT_EQ(run("value *"), "E_SYNTAX: unexpected 'end of expression' (column 8)");
}

// The dash stands for refused text; no accepted number prints as a lone dash. Surrounding blanks
// are allowed, a hex number takes no sign, and Infinity must be spelled with its capital. Overflow
// isn't a refusal: "1e400" is read as Infinity.
TEST(TransformLanguage, ParsesNumberText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 0x1F ", "31"},   {"-.5", "-0.5"},        {"+Infinity", "Infinity"}, {"5.", "5"},
        {"1e400", "Infinity"}, {"\t12\n", "12"}, {"NaN", "-"},          {"1,5", "-"},
        {"1_000", "-"},     {"e5", "-"},            {".", "-"},                {"-0x1", "-"},
        {"0x", "-"},        {"", "-"},              {"  ", "-"},               {"1e", "-"},
        {"--1", "-"},       {"Infinity ", "Infinity"}, {"infinity", "-"},     {"1.5e-3", "0.0015"},
    };
    for (const auto& [textIn, expected] : cases) {
        double d = 0;
        const bool ok = parseNumberText(textIn, d);
        // Comparing printed text lets one column hold finite numbers, Infinity and refusals.
        EXPECT_EQ(ok ? numberToText(d) : "-", expected) << "'" << textIn << "'";
    }
}

TEST(TransformLanguage, PrintsNumbersLikeEcmaScript) {
    // The rows sit on both sides of the points where ECMAScript switches to exponents: 1e20 is
    // written out but 1e21 is not, and 0.000001 is written out but 1e-7 is not. Negative zero
    // loses its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {100, "100"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.23e-18, "1.23e-18"},
        {-1.5, "-1.5"},
        {-0.0, "0"},
        {123.456, "123.456"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [d, expected] : cases) EXPECT_EQ(numberToText(d), expected);
}

TEST(TransformLanguage, ConvertsJsonAtTheStepBoundary) {
    Json::Value obj(Json::objectValue);
    obj["a"] = 1;
    obj["b"] = Json::Value(Json::arrayValue);
    obj["b"].append("x");
    // Objects and arrays enter an expression as their compact JSON text, since values have no
    // structured kind.
    EXPECT_EQ(describe(jsonToValue(obj)), "s:{\"a\":1,\"b\":[\"x\"]}");
    // The length counts that text, {"a":1,"b":["x"]}, which has 17 characters, not the object's
    // two members.
    EXPECT_EQ(run("len(value)", jsonToValue(obj)), "n:17");
    EXPECT_EQ(describe(jsonToValue(Json::Value(Json::UInt64(7)))), "n:7");

    // Whole numbers leave as JSON integers, so 42 isn't written as 42.0.
    EXPECT_EQ(valueToJson(num(42)).type(), Json::intValue);
    // An integer has no negative zero, so the sign is dropped here.
    EXPECT_EQ(valueToJson(num(-0.0)).type(), Json::intValue);
    EXPECT_EQ(valueToJson(num(0.5)).type(), Json::realValue);
    // 1e16 is whole but lies above 2^53, where doubles no longer hold every integer, and it stays
    // a real.
    EXPECT_EQ(valueToJson(num(1e16)).type(), Json::realValue);
    EXPECT_EQ(valueToJson(boolean(true)).type(), Json::booleanValue);
    EXPECT_TRUE(valueToJson({}).isNull());
    EXPECT_EQ(valueToJson(text("x")).asString(), "x");
}

}  // namespace
}  // namespace ostrel::core::test
