/*
 * Literal texts go straight to the functions that scan, validate, compile and evaluate
 * expressions, without an engine or a tag manager. Numeric expressions are compiled once with a
 * list of input paths and then evaluated with values in that same order; text expressions get a
 * reader that looks tags up by path. Most tests are tables of text and expected result, and a
 * failing row prints its text. The tables also fix what broken input gives: an empty optional, an
 * empty string, zero or a message.
 */
#include "expressions/CompiledExpression.h"
#include "expressions/ExpressionSyntax.h"
#include "expressions/StringExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>

namespace ostrel::core {
namespace {

using Strings = std::vector<std::string>;

TEST(ExpressionSyntax, ExtractsReferencesAndSpotsTimeDependence) {
    // A path named twice is listed once, at its first place. The last call opens with a single
    // quote and closes with a double one, and still counts.
    EXPECT_EQ(extractTagReferences("{[DEFAULT]A} + tag('[DEFAULT]A') + tag(\"[DEFAULT]B\") + tag('[X]C\")"),
              (Strings{"[DEFAULT]A", "[DEFAULT]B", "[X]C"}));
    // Blanks inside the braces belong to the path; they are not trimmed.
    EXPECT_EQ(extractTagReferences("{ [DEFAULT]A }"), Strings{" [DEFAULT]A "});
    EXPECT_EQ(extractTagReferences("tag('') + {}"), Strings{});

    // Case is ignored and blanks or tabs may stand before the bracket, which need not be closed.
    // The word does not count inside quotes or braces, without a bracket, or as the tail of a
    // longer name such as know or _now.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"now() + 1", true},   {"NOW ()", true},     {"x + Now(", true},   {"'now()'", false},
        {"{now()}", false},    {"now + 1", false},   {"know()", false},    {"'open", false},
        {"{x", false},         {"_now()", false},    {"a*now\t(", true},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isTimeDependent(text), expected) << text;

    // Leading blanks are skipped, but the function name must match in case and touch its bracket.
    EXPECT_TRUE(isStringExpression(" \t concat('a')"));
    EXPECT_FALSE(isStringExpression("Concat('a')"));
    EXPECT_FALSE(isStringExpression("concat ('a')"));
    EXPECT_TRUE(isStringExpression("toDate('2024-01-01')"));
}

TEST(ExpressionSyntax, ScansReferencesOfEveryShapeAndLength) {
    // A brace reference runs from the first opening brace to the next closing one, so "{{a}" gives
    // "{a". Brace references are listed before those of tag calls, whatever their order in the
    // text: the row with {b} gives b and c, then a and {c}. Empty or unclosed references give
    // nothing, and neither do TAG or a blank before the bracket.
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"{{a}", {"{a"}},
        {"{}{b} + {}", {"b"}},
        {"{a", {}},
        {"}{a}}", {"a"}},
        {"{x\ny}", {"x\ny"}},
        {"tag(tag('y'))", {"y"}},
        {"tag('a'b') + tag(\"c\")", {"c"}},
        {"tag(\"a'", {}},
        {"tag('a') {b} tag('{c}')", {"b", "c", "a", "{c}"}},
        {"TAG('a') + tag ('b')", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(extractTagReferences(text), expected) << text;

    // A project file may hold an expression of any length: scanning it must not overflow the stack.
    const std::string path(300000, 'p');
    // Both forms name the same 300000-character path, so one reference comes back.
    EXPECT_EQ(extractTagReferences("{" + path + "} + tag('" + path + "')"), Strings{path});
    EXPECT_EQ(extractTagReferences("{" + path), Strings{});
    EXPECT_FALSE(validateExpression("{" + path + "} +").ok);
}

TEST(ExpressionSyntax, BoundsLoopsAndLocalVectors) {
    // A loop without an end gives no value instead of holding the writer's thread.
    for (const std::string text : {"for (var i := 0; i < 1e18; i += 1) { }; 1",
                                   "var x := 0; while (x >= 0) { x += 1; }; x",
                                   "var x := 0; repeat x += 1; until (x < 0); x"}) {
        // These texts compile; the limit on loops takes effect during evaluation.
        auto compiled = compileNumericExpression(text, {});
        ASSERT_TRUE(compiled->ok()) << text << ": " << compiled->error();
        EXPECT_EQ(compiled->evaluate({}), std::nullopt) << text;
        EXPECT_EQ(compiled->evaluate({}), std::nullopt) << text;  // and again, from a fresh budget
        EXPECT_EQ(evaluateConstantExpression(text), std::nullopt) << text;
    }
    auto finite = compileNumericExpression("var s := 0; for (var i := 0; i < 1000; i += 1) { s += i; }; s", {});
    ASSERT_TRUE(finite->ok()) << finite->error();
    // The sum of 0 to 999 is 999 * 1000 / 2 = 499500, so a thousand rounds stay within the limit.
    EXPECT_EQ(finite->evaluate({}), 499500);
    // The limit also covers a numeric expression inside a text function. The reader is not needed
    // here, as the text names no tag.
    EXPECT_EQ(evaluateStringExpression("toString(for (var i := 0; i < 1e18; i += 1) { }; 1)", [](const std::string&) {
                  return std::optional<TagSample>();
              }),
              std::nullopt);

    // A local vector takes its memory when compiled: a huge one is refused, not allocated.
    const auto small = compileNumericExpression("var v[10] := {1, 2}; v[1]", {});
    ASSERT_TRUE(small->ok()) << small->error();
    // Indexes start at 0 and the initialiser fills the first elements, so v[1] is the second
    // value, 2.
    EXPECT_EQ(small->evaluate({}), 2);
    EXPECT_FALSE(compileNumericExpression("var v[100000]; v[0]", {})->ok());
    EXPECT_FALSE(validateExpression("var v[100000]; v[0]").ok);

    // An index outside its vector ends the evaluation instead of reading or writing past it.
    for (const std::string text : {"var v[2]; var i := 100000; v[i] := 1; v[i]", "var v[2]; var i := 2; v[i]",
                                   "var v[2]; for (var i := 0; i < 1000; i += 1) { v[i] := i; }; 1"}) {
        // The index is a variable, so the fault shows during evaluation and not in ok(). Index 2
        // of v[2] is already one too far, and the loop ends there, so the final 1 is not returned.
        auto compiled = compileNumericExpression(text, {});
        ASSERT_TRUE(compiled->ok()) << text << ": " << compiled->error();
        EXPECT_EQ(compiled->evaluate({}), std::nullopt) << text;
        EXPECT_EQ(evaluateConstantExpression(text), std::nullopt) << text;
    }
    // Index 2 is the last one of three elements and is still allowed.
    EXPECT_EQ(compileNumericExpression("var v[3] := {1, 2, 3}; var i := 2; v[i]", {})->evaluate({}), 3);
}

TEST(ExpressionSyntax, SplitsCallArgumentsOutsideQuotes) {
    // Commas inside quotes, braces or nested brackets do not split, and blanks around an argument
    // are kept. An empty argument at the front is kept, one at the end is dropped. A missing
    // closing bracket or another function name gives an empty list.
    const std::vector<std::tuple<std::string, std::string, Strings>> cases = {
        {"concat('a, b')", "concat", {"'a, b'"}},
        {"concat(\"x,(y\", {[D]a,b}, f(1, 2))", "concat", {"\"x,(y\"", " {[D]a,b}", " f(1, 2)"}},
        {"concat()", "concat", {}},
        {"concat(a,)", "concat", {"a"}},
        {"concat(,a)", "concat", {"", "a"}},
        {"concat('a'", "concat", {}},
        {"trim(x)", "concat", {}},
    };
    for (const auto& [text, name, expected] : cases) EXPECT_EQ(splitCallArguments(text, name), expected) << text;
}

TEST(ExpressionSyntax, CompilesWithCustomFunctions) {
    // The value toInt gives for NaN and for numbers beyond the 64-bit range; as a power of two it
    // is exact in a double.
    const double minInt64 = -9223372036854775808.0;
    // In crossed limits clampVal returns the lower one. roundDec rounds halves away from zero,
    // takes negative places as tens and hundreds, and cuts 1.9 places to 1. Bit functions cut
    // their operands to integers, so 6.9 and 3 give 6 & 3 = 2. A negative shift goes right, and a
    // count of 65 acts as 65 - 64 = 1. A shift by 0 returns 2.7 untouched, a shift by 1 makes it 2
    // and then 4.
    const std::vector<std::pair<std::string, double>> cases = {
        {"clampVal(15, 0, 10)", 10},     {"clampVal(-3, 0, 10)", 0},     {"clampVal(5, 10, 0)", 10},
        {"roundDec(-2.5, 0)", -3},      {"roundDec(1234, -2)", 1200},
        {"roundDec(1.26, 1.9)", 1.3},    {"roundDec(1.5, 1e300)", 1.5},  {"roundDec(1.5, 0/0)", 2},
        {"coalesce(0/0, 5)", 5},         {"coalesce(0, 5)", 0},          {"bitAnd(6.9, 3)", 2},
        {"bitOr(4, 1) + bitXor(3, 1)", 7}, {"bitNot(0)", -1},            {"bitShift(1, 4)", 16},
        {"bitShift(-16, -2)", -4},       {"bitShift(1, 65)", 2},         {"bitShift(2.7, 0)", 2.7},
        {"bitShift(2.7, 1)", 4},         {"bitShift(1, 0/0)", 1},        {"bitShift(1, -1e300)", 1},
        {"toInt(-2.9)", -2},             {"toInt(1e20)", minInt64},      {"toInt(0/0)", minInt64},
        {"pi > 3.14 and epsilon == 1e-10 and inf > 1e308", 1},
        {"round(2.5) + max(1, 2)", 5},
    };
    for (const auto& [text, expected] : cases) {
        auto compiled = compileNumericExpression(text, {});
        ASSERT_TRUE(compiled->ok()) << text << ": " << compiled->error();
        EXPECT_DOUBLE_EQ(*compiled->evaluate({}), expected) << text;
    }
    // exprtk reads the literal 2.345 a little below the nearest double, so feed it as an input.
    const double x = 2.345;
    // The braces build a view of one double, matching the single input path.
    EXPECT_EQ(*compileNumericExpression("roundDec({[D]X}, 2)", {"[D]X"})->evaluate({&x, 1}), 2.35);
    const auto now = compileNumericExpression("now()", {});
    // The result is in milliseconds and std::time counts whole seconds, so the 5 s margin covers
    // the lost fraction and a slow run.
    EXPECT_NEAR(*now->evaluate({}), static_cast<double>(std::time(nullptr)) * 1000.0, 5000.0);
}

TEST(ExpressionSyntax, BindsInputsToVariables) {
    auto compiled = compileNumericExpression("{[DEFAULT]A} + tag('[DEFAULT]A') + tag(\"[DEFAULT]B\")",
                                             {"[DEFAULT]A", "[DEFAULT]B"});
    // The number in a variable name is the place of the path in the input list, so both spellings
    // of A share qzrin0.
    EXPECT_EQ(compiled->compiledText(), "qzrin0 + qzrin0 + qzrin1");
    const double values[] = {2, 5};
    // 2 + 2 + 5 = 9.
    EXPECT_EQ(*compiled->evaluate(values), 9);

    // The variable prefix must not occur in the expression in any case, so it gains an x until it
    // is unique. The next text holds both qzrin and qzrinx, which leads to qzrinxx.
    EXPECT_EQ(compileNumericExpression("{[DEFAULT]QZRIN}", {"[DEFAULT]QZRIN"})->compiledText(), "qzrinx0");
    EXPECT_EQ(compileNumericExpression("{[D]qzrin} + {[D]qzrinx}", {"[D]qzrin", "[D]qzrinx"})->compiledText(),
              "qzrinxx0 + qzrinxx1");

    auto bad = compileNumericExpression("{[DEFAULT]A} +", {"[DEFAULT]A"});
    // A failed compile still returns an object: it carries the error, and evaluating it gives no
    // value.
    EXPECT_FALSE(bad->ok());
    EXPECT_FALSE(bad->error().empty());
    EXPECT_FALSE(bad->evaluate(values));
    EXPECT_FALSE(compileNumericExpression("foo(1)", {})->ok());
}

TEST(ExpressionSyntax, ValidatesExpressions) {
    struct Case {
        std::string text;
        bool ok;
        std::string message;  // empty: any exprtk diagnostic
        int position;
    };
    // Position is a zero-based index into the text, or -1 when there is none to give. In the
    // fourth row the surplus bracket is character 25. Brackets inside quotes are not counted, so
    // concat(')') is balanced.
    const std::vector<Case> cases = {
        {"", false, "The expression is empty.", -1},
        {"   ", false, "The expression is empty.", -1},
        {"{[DEFAULT]A}", true, "", -1},
        {"concat('a', {[DEFAULT]B}))", false, "Unbalanced closing bracket.", 25},
        {"concat('a)", false, "A string literal is not closed.", -1},
        {"concat('a'", false, "A bracket is not closed.", -1},
        {"trim('x'}", true, "", -1},
        {"concat(')')", true, "", -1},
        {"roundDec({[DEFAULT]A}, 2) + now()", true, "", -1},
    };
    for (const auto& c : cases) {
        const auto check = validateExpression(c.text);
        EXPECT_EQ(check.ok, c.ok) << c.text;
        EXPECT_EQ(check.message, c.message) << c.text;
        EXPECT_EQ(check.position, c.position) << c.text;
    }
    const auto plus = validateExpression("{[DEFAULT]A}+");
    EXPECT_FALSE(plus.ok);
    EXPECT_FALSE(plus.message.empty());
    EXPECT_GE(plus.position, 0);
    EXPECT_LE(plus.position, 2);
    // The references are reported even though the text does not compile.
    EXPECT_EQ(plus.references, Strings{"[DEFAULT]A"});
}

TEST(ExpressionSyntax, EvaluatesTextExpressions) {
    std::map<std::string, TagValue> tags = {
        {"[DEFAULT]N", 3.0}, {"[DEFAULT]Flag", true}, {"[DEFAULT]Name", std::string("Pump")}, {"[DEFAULT]X", 2.345}};
    // An unknown path gives an empty optional, which makes the whole text expression fail, as the
    // row with Missing shows.
    const TagSampleReader read = [&](const std::string& path) -> std::optional<TagSample> {
        auto it = tags.find(path);
        if (it == tags.end()) return std::nullopt;
        return TagSample{it->second, TagQuality::Good, 0};
    };
    // Numbers and flags become text with six decimals, so true is 1.000000. In substring, a length
    // of -1 means up to the end, while a start that is negative, NaN or past the end gives an
    // empty text. dateDiff takes milliseconds and drops the sign: 90000 is 1.5 in "minutes", and
    // the unit 'Minutes' is not recognised, so the result is 90 seconds.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"concat('Line ', toString({[DEFAULT]N}))", "Line 3.000000"},
        {"concat('Line ', {[DEFAULT]N})", "Line 3.000000"},
        {"concat('a, b')", "a, b"},
        {"concat('x', \"(y\", {[DEFAULT]Name})", "x(yPump"},
        {"concat()", ""},
        {"concat('a'", ""},
        {"concat('a', {[DEFAULT]Missing})", std::nullopt},
        {"uppercase({[DEFAULT]Flag})", "1.000000"},
        {"lowercase('AbC')", "abc"},
        {"trim('  x ')", "x"},
        {"substring('abcdef', 2, 3)", "cde"},
        {"substring('abc', 5)", ""},
        {"substring('abc', -1)", ""},
        {"substring('abcdef', 1, -1)", "bcdef"},
        {"substring('abcdef', 0/0)", ""},
        {"substring('abc')", std::nullopt},
        {"substring('abc', 1, 'x')", "bc"},  // a quoted text is a NaN number to exprtk
        {"dateDiff(0, 90000, \"minutes\")", "1.500000"},
        {"dateDiff(90000, 0, 'Minutes')", "90.000000"},
        {"toString(roundDec({[DEFAULT]X}, 2))", std::nullopt},
        {"toString(round({[DEFAULT]X}))", "2.000000"},
        {"toString({[DEFAULT]N} * 2 + tag('[DEFAULT]N'))", "9.000000"},
        {"toString({[DEFAULT]Name})", "0.000000"},
        {"toDate('2024-01-02T10:00:00')", "0.000000"},
        {"Concat('a')", std::nullopt},
        {"concat(trim(' a '), 'b')", "ab"},
    };
    // Comparing optionals keeps two outcomes apart: an empty string is a result, std::nullopt is
    // none.
    for (const auto& [text, expected] : cases) EXPECT_EQ(evaluateStringExpression(text, read), expected) << text;
}

TEST(ExpressionSyntax, LocalDatesRoundTripInSummerTime) {
    const char* previous = std::getenv("TZ");
    // Copied, because the pointer from getenv may not survive the setenv below.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new zone before any conversion runs.
    tzset();
    const double summer = 1719835200000;  // 2024-07-01 12:00:00 UTC, 14:00 in Berlin
    EXPECT_EQ(formatLocalDate(summer, "yyyy-MM-dd HH:mm:ss"), "2024-07-01 14:00:00");
    // The text carries no offset, so parsing has to work out for itself that summer time applied
    // on that day.
    EXPECT_EQ(parseLocalDate(formatLocalDate(summer, "yyyy-MM-dd HH:mm:ss")), summer);
    // Midnight in Berlin is 23:00 UTC on 1 January, one hour behind in winter.
    EXPECT_EQ(parseLocalDate("2024-01-02"), 1704150000000);  // local midnight, winter time
    EXPECT_EQ(parseLocalDate("not a date"), 0);
    // Time 0 is 01:00 in Berlin, still on 1 January 1970; %j is the strftime code for the day of
    // the year.
    EXPECT_EQ(formatLocalDate(0, "yyyy-MM-dd %j"), "1970-01-01 001");
    // A time far beyond any calendar must still return, and with a short text.
    EXPECT_EQ(formatLocalDate(1e300, "yyyy").size() < 64, true);
    // The zone belongs to the whole process, so the old state is put back for later tests,
    // including the case that TZ was not set.
    if (previous) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace ostrel::core
