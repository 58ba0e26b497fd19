/*
 * Evaluates short expressions and compares their results, type included, with expected strings,
 * and checks the table in which the built-in functions are looked up. The first test reads the
 * table directly, the second sends a list of expression and result pairs through the run helper,
 * and the third covers results that depend on the clock or the time zone. The tests keep no state
 * of their own between them, so rows can be added in any order.
 */
#include "TransformTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace ostrel::core::test {
namespace {

// Names are matched without regard to case, so two entries that differ in case alone would hide
// one another. The set of lowercased names shows that none do.
TEST(TransformBuiltins, TableHoldsSixtyFourDistinctNames) {
    const auto& table = builtinFunctionTable();
    // Adding or removing a built-in fails here until this count and the one at the end of the test
    // are changed.
    ASSERT_EQ(table.size(), 64u);
    std::set<std::string> lower;
    for (const auto& entry : table) {
        lower.insert(asciiLower(entry.name));
        // Comparing addresses shows that the lookup returns the table's own entry and that no
        // other entry answers for this name. The loop must therefore bind by reference, since a
        // copy would have another address.
        EXPECT_EQ(findBuiltin(entry.name), &entry);
    }
    EXPECT_EQ(lower.size(), 64u);
    EXPECT_EQ(findBuiltin("PADLEFT"), findBuiltin("padLeft"));
    EXPECT_EQ(findBuiltin("nope"), nullptr);
}

// Null wins over a bad operand, so pow(null, 'abc') is null while pow(2, 'abc') is an error.
// Halves round away from zero, and roundDec(1.005, 2) gives 1.01 although the nearest double lies
// just below 1.005. clamp(5, 10, 0) raises 5 to 10 and then lowers it to 0, so the upper bound
// wins when the bounds cross. Bit results wrap to signed 32 bits: 2 ** 31 becomes -2147483648, yet
// bitShift(1, 32) is 0 because the shift count does not wrap.
TEST(TransformBuiltins, ComputeTheirResults) {
    // Expected strings start with the type: n: for a number, s: for text, b: for a boolean, and
    // plain null for null. A failure reads as its code, a colon and its message. This keeps 1.5 as
    // text, from toString(1.50), apart from 1.5 as a number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // arithmetic and null propagation
        {"abs(-0.0)", "n:0"},
        {"abs('-3')", "n:3"},
        {"ceil(1.2) + floor(-1.2)", "n:0"},
        {"sqrt(-1)", "n:NaN"},
        {"log(0)", "n:-Infinity"},
        {"exp(0) + sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", "n:2"},
        {"asin(2)", "n:NaN"},
        {"sign(-0.0)", "n:0"},
        {"sign(-4) + sign(9)", "n:0"},
        {"sign(sqrt(-1))", "n:NaN"},
        {"trunc(-3.7)", "n:-3"},
        {"toInt(-3.7)", "n:-3"},
        {"toInt(1e20)", "n:100000000000000000000"},
        {"ROUND(2.5)", "n:3"},
        {"round(-2.5)", "n:-3"},
        {"pow(null, 'abc')", "null"},
        {"pow(2, 'abc')", "E_TYPE: cannot use \"abc\" as a number"},
        {"pow('abc', null)", "null"},
        {"abs(null)", "null"},
        {"sqrt(null)", "null"},
        // roundDec
        {"roundDec(1.005, 2)", "n:1.01"},
        {"roundDec(-1.005, 2)", "n:-1.01"},
        {"roundDec(0.004, 2)", "n:0"},
        {"roundDec(0.005, 2)", "n:0.01"},
        {"roundDec(9.995, 2)", "n:10"},
        {"roundDec(1234.5, 0)", "n:1235"},
        {"roundDec(2.5, 0)", "n:3"},
        {"roundDec(-2.5, 0)", "n:-3"},
        {"roundDec(1.23456, 2.9)", "n:1.23"},
        {"roundDec(0.5, 101)", "E_ARGS: roundDec decimals must be 0 to 100"},
        {"roundDec(0.5, -1)", "E_ARGS: roundDec decimals must be 0 to 100"},
        {"roundDec('abc', 101)", "E_ARGS: roundDec decimals must be 0 to 100"},
        {"roundDec(sqrt(-1), 2)", "n:NaN"},
        {"roundDec(1.5, 2)", "n:1.5"},
        // comparisons
        {"min(3, '2', true)", "n:1"},
        {"max(1, sqrt(-1))", "n:NaN"},
        {"max(sqrt(-1), 1)", "n:NaN"},
        {"max(1, 7, '3')", "n:7"},
        {"min(null, 'x')", "null"},
        {"clamp(5, 10, 0)", "n:0"},
        {"clamp(-3, 0, 10)", "n:0"},
        {"clampVal(15, 0, 10)", "n:10"},
        {"clamp(sqrt(-1), 0, 10)", "n:NaN"},
        {"clamp(5, sqrt(-1), 10)", "n:5"},
        {"clamp(5, 0, sqrt(-1))", "n:5"},
        // lazy
        {"if(false, 1/0, 2)", "n:2"},
        {"coalesce(null, '', 'x')", "s:"},
        {"coalesce(null, null)", "null"},
        // predicates and conversions
        {"isEmpty(' ')", "b:false"},
        {"isEmpty(null) && isEmpty('')", "b:true"},
        {"isEmpty(0)", "b:false"},
        {"isNull(null) && !isNull(false)", "b:true"},
        {"isNaN('12')", "b:false"},
        {"isNaN('abc')", "b:true"},
        {"isNaN(null)", "b:false"},
        {"isNaN(true)", "b:false"},
        {"isNaN(0/1 + sqrt(-1))", "b:true"},
        {"toBool('false')", "b:true"},
        {"toBool(sqrt(-1))", "b:false"},
        {"toString(null)", "s:"},
        {"toString(1.50)", "s:1.5"},
        {"toDouble('0x10') + number(true)", "n:17"},
        {"toDate('2024-01-02')", "E_TYPE: cannot use \"2024-01-02\" as a number"},
        {"toDate(null)", "null"},
        // text
        {"concat('a', null, 1, true)", "s:a1true"},
        {"len('h\xC3\xA9llo')", "n:5"},
        {"length(null)", "n:0"},
        {"len('\xFF' + 'a')", "n:2"},
        {"substring('h\xC3\xA9llo', 1, 3)", "s:\xC3\xA9ll"},
        {"substring('abc', -5)", "s:abc"},
        {"substring('abc', 1, -1)", "s:"},
        {"substring('abc', 10)", "s:"},
        {"substring('abcdef', 2, 1e300)", "s:cdef"},
        {"substring('abc', null)", "E_TYPE: null is not a number"},
        {"substring(null, 0)", "s:"},
        {"substring('a\xFF', 0)", "s:a\xEF\xBF\xBD"},
        {"uppercase('h\xC3\xA9llo')", "s:H\xC3\xA9LLO"},
        {"lowercase('ABC1')", "s:abc1"},
        {"trim(' \t x \r\n')", "s:x"},
        {"ltrim('  x  ')", "s:x  "},
        {"rtrim('  x  ')", "s:  x"},
        {"replace('aaa', 'aa', 'b')", "s:ba"},
        {"replace('abc', '', 'x')", "s:abc"},
        {"replace('a.b.c', '.', '..')", "s:a..b..c"},
        {"startsWith('abc', '')", "b:true"},
        {"startsWith('ab', 'abc')", "b:false"},
        {"endsWith('abc', 'bc')", "b:true"},
        {"contains('abc', '')", "b:true"},
        {"contains(12345, 34)", "b:true"},
        {"indexOf('abc', '')", "n:0"},
        {"indexOf('ab', 'abc')", "n:-1"},
        {"indexOf('h\xC3\xA9llo', 'l')", "n:2"},
        {"padLeft('7', 3, '0')", "s:007"},
        {"padLeft('5', 4, 'ab')", "s:aba5"},
        {"padRight('ab', 5, 'xy')", "s:abxyx"},
        {"padLeft('abc', 2)", "s:abc"},
        {"padLeft('a', 3, '')", "s:  a"},
        {"padLeft('a', sqrt(-1))", "s:a"},
        {"padLeft('a', -3)", "s:a"},
        {"len(padLeft('', 5000000))", "n:1000000"},
        {"len(repeat('ab', 500000))", "n:1000000"},
        {"repeat('ab', 500001)", "E_ARGS: repeat result is too long"},
        {"repeat('ab', 0)", "s:"},
        {"repeat('', 5)", "s:"},
        {"repeat('ab', 2.9)", "s:abab"},
        // bits
        {"bitAnd(2 ** 32 - 1, 1)", "n:1"},
        {"bitOr(1, 2) + bitXor(3, 1)", "n:5"},
        {"bitNot(0)", "n:-1"},
        {"bitAnd(2 ** 32 + 1, 3)", "n:1"},
        {"bitOr(2 ** 31, 0)", "n:-2147483648"},
        {"bitAnd(-1, 255)", "n:255"},
        {"bitAnd(1/0 * 0 + 5, 1)", "E_DIV0: division by zero"},
        {"bitOr(sqrt(-1), 0)", "n:0"},
        {"bitShift(1, 32)", "n:0"},
        {"bitShift(1, 31)", "n:-2147483648"},
        {"bitShift(-8, -1)", "n:-4"},
        {"bitShift(-8, -40)", "n:-1"},
        {"bitShift(8, -40)", "n:0"},
        {"bitShift(5, 0)", "n:5"},
        {"bitShift(5, sqrt(-1))", "n:5"},
        {"bitNot(null)", "null"},
        // calendar (UTC)
        {"year(0)", "n:1970"},
        {"year(-1)", "n:1969"},
        {"second(-1)", "n:59"},
        {"year(1e20)", "n:NaN"},
        {"month(1709967903042) + day(1709967903042)", "n:12"},
        {"hour(1709967903042) * 100 + minute(1709967903042)", "n:705"},
        {"year(-8.64e15)", "n:-271821"},
        {"year(null)", "null"},
        {"dateFormat(null, 'yyyy')", "null"},
        {"dateFormat(0, null)", "s:"},
        {"dateFormat(0, 'yyyy-MM-dd')", "s:1970-01-01"},
        {"dateFormat(1e20, 'yyyy')", "E_TYPE: dateFormat needs an epoch-millisecond timestamp"},
        {"dateFormat('x', 'yyyy')", "E_TYPE: cannot use \"x\" as a number"},
        {"dateDiff(0, 5400000, ' Hours ')", "n:1.5"},
        {"dateDiff(0, 1000, 'MS')", "n:1000"},
        {"dateDiff(86400000, 0, 'day')", "n:-1"},
        {"dateDiff(0, 1000, 's') + dateDiff(0, 60000, 'Minute')", "n:2"},
        {"dateDiff(0, 1, 'weeks')", "E_ARGS: dateDiff unit must be ms, seconds, minutes, hours or days, got \"weeks\""},
        {"dateDiff(0, 1, ' m')", "E_ARGS: dateDiff unit must be ms, seconds, minutes, hours or days, got \" m\""},
        {"dateDiff(null, 'x', 'weeks')", "null"},
    };
    // A mismatch does not stop the loop, so one run reports each failing row, named by its
    // expression.
    for (const auto& [expression, expected] : cases) EXPECT_EQ(run(expression), expected) << expression;
}

// now() has no fixed answer, so it is bounded from below by a clock reading taken first. The zone
// checks use timestamp 0, midnight UTC, where the local hour equals the whole hours of the zone's
// offset.
TEST(TransformBuiltins, ReadTheClockAndTheZone) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto result = evaluateCondition("now()", EvalContext{});
    ASSERT_TRUE(result.isNumber());
    EXPECT_GE(result.number, static_cast<double>(before));
    // A timestamp is a whole number of milliseconds, so truncating must leave it unchanged.
    EXPECT_EQ(result.number, std::trunc(result.number));

    EXPECT_EQ(run("hour(0)", {}, "Africa/Cairo"), "n:2");
    // Etc zone names carry the reverse sign, so Etc/GMT-2 is two hours ahead of UTC.
    EXPECT_EQ(run("hour(0)", {}, "Etc/GMT-2"), "n:2");
    // Kolkata is 5 hours 30 minutes ahead, so local time is 05:30 and HH pads the hour to two
    // digits.
    EXPECT_EQ(run("dateFormat(0, 'HH')", {}, "Asia/Kolkata"), "s:05");
}

}  // namespace
}  // namespace ostrel::core::test
