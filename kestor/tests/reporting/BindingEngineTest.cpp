/*
 * Checks how bindings turn into text, numbers and colours, and how their values are converted. The
 * fixture fills a definition and a context with parameters, sources, rows, a tag value and page
 * numbers, and the tests pass binding strings to one engine that reads both. Text that starts with
 * "=" is evaluated as an expression; other text is a template whose placeholders in braces are
 * replaced. Evaluation errors don't throw: they give empty text and a logged warning, so the tests
 * compare both. Aggregate results are cached in the context, which makes the order of row changes
 * and evaluations matter within a test.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "reporting/BindingEngine.h"
#include "reporting/BindingValues.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "support/LogCapture.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

// The engine is constructed while the definition is still empty, and the constructor body fills it
// afterwards. That works only because the engine reads these members in place, so they must be
// declared before it and outlive it.
class BindingEngineTest : public ::testing::Test {
protected:
    BindingEngineTest() {
        // Several sources are there for their gaps: "named" gets no rows, "unread" gets no tag
        // value, and the parameter "empty" has no default. "self" and "fan" refer to themselves to
        // exercise the expansion limits.
        definition = parseReportDefinition(json::parse(R"({
            "parameters": [{"name": "site", "defaultValue": "North"}, {"name": "empty"}],
            "dataSources": [
                {"name": "orders", "type": "query"},
                {"name": "named", "type": "namedQuery"},
                {"name": "speed", "type": "tag", "definition": "[default]Line1/Speed"},
                {"name": "unread", "type": "tag", "definition": "[default]Line1/Temp"},
                {"name": "self", "type": "expression", "definition": "{ds.self.x}"},
                {"name": "fan", "type": "expression", "definition": "{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}{ds.fan.x}"},
                {"name": "greeting", "type": "expression", "definition": "Hi {param.site}"},
                {"name": "history", "type": "tagHistory", "definition": "[default]Line1/Speed"},
                {"name": "words", "type": "query"},
                {"name": "mixed", "type": "query"}
            ]
        })"));
        // The null amount counts as a row but not as a value: count gives 3, sum 30, and avg 30 /
        // 2 = 15.
        context.setRows("orders", {json{{"amount", 10}, {"region", "north"}, {"index", 99}},
                                   json{{"amount", 20}, {"region", "south"}}, json{{"amount", nullptr}}});
        // Column w holds strings and a boolean, while n exists only in the last two rows, as
        // numeric text. Rows that lack the column are skipped, so sum over n is 1.5 + 2 = 3.5.
        context.setRows("words", {json{{"w", "b"}}, json{{"w", "A"}}, json{{"w", "a"}}, json{{"w", true}},
                                  json{{"n", "1.5"}}, json{{"n", "2"}}});
        context.setRows("mixed", {json{{"v", 3}}, json{{"v", 5}}, json{{"v", "4"}}, json{{"s", "abc"}}});
        context.setTagValue("[default]Line1/Speed", 42.5);
        context.setPageNumber(2);
        context.setPageCount(5);
    }
    std::string eval(const std::string& binding) { return engine.resolveText(binding, 0); }

    ReportData definition;
    ReportDataContext context;
    BindingEngine engine{definition, context};
};

TEST_F(BindingEngineTest, TemplatesAndExpressions) {
    const json row{{"qty", nullptr}, {"name", "pump"}};
    // The context is given the address of this local row, so the row must live until the last
    // evaluation in the test.
    context.setCurrentRow(&row, 0);
    // In templates, an unknown name or a null row field leaves the placeholder standing, while a
    // missing parameter, source or row index becomes empty; the trailing "|" makes that visible.
    // In expressions, + adds when both sides read as numbers ("1" + "2" is 3) and otherwise joins
    // text (a + 1 is a1). Parsing is lenient: a missing closing bracket is accepted, and text
    // after a complete expression is ignored, so "1 2 3" gives 1. An unknown function gives empty
    // text, which is why foo(1)+2 is 2.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"=", ""},
        {"Page {page.current} of {page.total}", "Page 2 of 5"},
        {"{no.such}", "{no.such}"},
        {"{ tag.Line1/Speed }", "{tag.Line1/Speed}"},
        {"{tag.[default]Line1/Speed}", "42.5"},
        {"{param.missing}|", "|"},
        {"{param.site}", "North"},
        {"{param.empty}|", "|"},
        {"{}", "{}"},
        {"a { b", "a { b"},
        {"a{b{c}d", "a{b{c}d"},
        {"{row.qty}", "{row.qty}"},
        {"{row.name}/{row.index}", "pump/0"},
        {"{page.other}", "{page.other}"},
        {"=1+2", "3"},
        {"=1/3", "0.333333"},
        {"=7/2", "3.5"},
        {"=1/0", ""},
        {"=2*abc", ""},
        {"=-(1+2)", "-3"},
        {"=--1", ""},
        {"=\"1\"+\"2\"", "3"},
        {"=a+1", "a1"},
        {"=(1+2", "3"},
        {"=1 2 3", "1"},
        {"=1.2.3", "1.2.3"},
        {"=\"a\\\"b\\\\c\\nd\"", "a\"b\\c\nd"},
        {"=concat(a, b, 1)", "ab1"},
        {"=concat()", ""},
        {"=concat(a b)", "ab"},
        {"=if(0, yes, no)", "no"},
        {"=if(false, 1)", ""},
        {"=if(\"FALSE\", 1, 2)", "2"},
        {"=if(no, 1, 2)", "1"},
        {"=format(3.14159, \"f:2\")", "3.14"},
        {"=format(3.14159, \"%.3f\")", "3.142"},
        {"=format(3.14159, x)", "3.14159"},
        {"=format(3.14159, \"f:-1\")", "3"},
        {"=format(hello, \"f:2\")", "hello"},
        {"=format(3.14159, \"f:\")", "3.14"},
        {"=dateFormat(\"2024-03-05T10:00:00\", \"dd.MM.yyyy HH:mm\")", "05.03.2024 10:00"},
        {"=dateFormat(\"2024-03-05T10:00:00Z\", \"HH:mm\", \"UTC\")", "10:00"},
        {"=dateFormat(\"2024-03-05T10:00:00+02:00\", \"HH:mm\", \"UTC\")", "08:00"},
        {"=dateFormat(0, yyyy, UTC)", "1970"},
        {"=dateFormat(\"2024-02-30\", yyyy)", "2024-02-30"},
        {"=dateFormat(\"\", yyyy)", ""},
        {"=foo(1)+2", "2"},
        {"=param(site)", "North"},
        {"=row(index)", "0"},
        {"=ds.orders", "orders"},
        {"=ds(orders, amount)", "10"},
        {"{ds.orders[1].amount}", "20"},
        {"{ds.orders[9].amount}|", "|"},
        {"{ds.orders.amount}", "10"},
        {"{ds.speed.x}", "42.5"},
        {"{ds.unread.x}", "[[default]Line1/Temp]"},
        {"{ds.history.x}", "[default]Line1/Speed"},
        {"{ds.greeting.x}", "Hi North"},
        {"{ds.nothing.x}|", "|"},
    };
    for (const auto& [binding, want] : cases) EXPECT_EQ(eval(binding), want) << binding;

    // The clock changes between runs, so only the shape of the result is compared.
    EXPECT_TRUE(std::regex_match(eval("=now()"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(eval("=today()"), std::regex(R"(\d{4}-\d\d-\d\d)")));
    // Text that is no number gives the fallback, 5, while an expression is evaluated first and
    // gives 6.
    EXPECT_EQ(engine.resolveNumber("abc", 5), 5);
    EXPECT_EQ(engine.resolveNumber("=2*3", 5), 6);
    // The colour is parsed from the evaluated text: "#" joined to "f00" is a short form in which
    // each digit is doubled, giving ff, 00, 00 with full opacity.
    EXPECT_EQ(engine.resolveColor("=concat(\"#\", \"f00\")", std::nullopt), (ReportColor{255, 0, 0, 255}));

    // Deep nesting ends the expression instead of the stack.
    EXPECT_EQ(eval("=" + std::string(100000, '(') + "1"), "");
    EXPECT_EQ(eval("=" + std::string(100000, '-')), "");
}

// Separates empty input from errors. A column found in no row gives 0 for min and avg, and count
// over a source without rows is 0, but sum over that source fails. For min, numbers and strings in
// one column are an error even when the string reads as a number, as with 3, 5 and "4".
TEST_F(BindingEngineTest, AggregatesAndTheirErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"=sum(orders, amount)", "30"},
        {"=avg(orders, amount)", "15"},
        {"=count(orders)", "3"},
        {"=sum(words, n)", "3.5"},
        {"=min(words, w)", ""},  // a boolean among the strings mixes the column
        {"=max(mixed, s)", "abc"},
        {"=min(mixed, missing)", "0"},
        {"=avg(mixed, missing)", "0"},
        {"=count(named)", "0"},
        {"=sum(named, x)", ""},
        {"=sum(speed, x)", ""},
        {"=min(mixed, v)", ""},
        {"=sum(nothing, x)", ""},
        {"=sum(orders)", ""},
        {"=count()", ""},
    };
    for (const auto& [binding, want] : cases) EXPECT_EQ(eval(binding), want) << binding;

    LogCapture log;
    // These bindings already ran in the table above; evaluating them again must still warn, so a
    // failed aggregate may not be cached as a silent empty result.
    eval("=sum(named, x)");
    eval("=sum(speed, x)");
    eval("=min(mixed, v)");
    eval("=min(words, w)");
    eval("=sum(orders)");
    EXPECT_TRUE(log.has("warning [BindingEngine] Evaluation error: sum(named,x): no rowset cached for data source"));
    EXPECT_TRUE(log.has("warning [BindingEngine] Evaluation error: sum(speed): aggregations require a query or "
                        "namedQuery-type data source, got 'tag'"));
    EXPECT_TRUE(log.has("warning [BindingEngine] Evaluation error: min(mixed,v): mixed-type column (some rows numeric, "
                        "some string)"));
    EXPECT_TRUE(log.has("warning [BindingEngine] Evaluation error: min(words,w): mixed-type column (some rows numeric, "
                        "some string)"));
    EXPECT_TRUE(log.has("warning [BindingEngine] Evaluation error: sum(orders): missing column-name argument"));

    // Strings are compared by character code, so capitals come before small letters: A, a, abc, b.
    // An order that ignored case could not tell "A" from "a".
    context.setRows("strings", {json{{"s", "b"}}, json{{"s", "A"}}, json{{"s", "a"}}, json{{"s", "abc"}}});
    definition.dataSources.push_back(parseReportDataSource(json{{"name", "strings"}, {"type", "query"}}));
    EXPECT_EQ(eval("=min(strings, s)"), "A");
    EXPECT_EQ(eval("=max(strings, s)"), "b");
    // Unlike numeric text, "abc" can't be converted, and one such cell fails the whole sum instead
    // of being skipped.
    context.setRows("bad", {json{{"amount", "abc"}}});
    definition.dataSources.push_back(parseReportDataSource(json{{"name", "bad"}, {"type", "query"}}));
    EXPECT_EQ(eval("=sum(bad, amount)"), "");
    EXPECT_TRUE(log.has("warning [BindingEngine] Evaluation error: sum(bad,amount): non-numeric cell value 'abc'"));
    // Next to numbers a boolean counts as 1 or 0, so the sum is 1 + 4 = 5 and the minimum 1. Among
    // strings, as in "words", it makes the column mixed.
    context.setRows("flags", {json{{"f", true}}, json{{"f", 4}}});
    definition.dataSources.push_back(parseReportDataSource(json{{"name", "flags"}, {"type", "query"}}));
    EXPECT_EQ(eval("=sum(flags, f)"), "5");
    EXPECT_EQ(eval("=min(flags, f)"), "1");
}

TEST_F(BindingEngineTest, AggregatesFollowTheRowScopeAndAreCached) {
    ReportRows many;
    for (int i = 0; i < 30; ++i) many.push_back(json{{"v", 1}});
    context.setRows("orders", many);
    // The end of a scope is exclusive: rows 10 to 24 make 15. The range is part of the cache key,
    // so this result can't be returned for the unscoped count, which is 30.
    context.pushRowScope("orders", 10, 25);
    EXPECT_EQ(eval("=count(orders)"), "15");
    EXPECT_EQ(context.aggregate("count(orders)@10-25"), 15);
    context.popRowScope();
    EXPECT_EQ(eval("=count(orders)"), "30");
    // A scope that reaches past the data is cut to the 30 rows present, which leaves rows 28 and
    // 29.
    context.pushRowScope("orders", 28, 99);
    EXPECT_EQ(eval("=count(orders)"), "2");
    context.popRowScope();
    // A cached result is served without reading the rows again.
    context.setRows("orders", {});
    // Replacing the rows does not clear cached aggregates, so a source's rows have to be final
    // before its first aggregate is evaluated.
    EXPECT_EQ(eval("=count(orders)"), "30");
}

// Two limits work together: one on how deep sources refer to each other, which ends a single chain
// such as "self", and one on the total expansions per binding, which ends wide trees such as
// "fan".
TEST_F(BindingEngineTest, ExpressionSourcesStopAtTheRecursionCap) {
    LogCapture log;
    EXPECT_EQ(eval("{ds.self.x}|"), "|");
    EXPECT_EQ(log.count("warning [BindingEngine] Expression data source recursion cap hit at self"), 1);
    // Ten references at each of eight levels would be 10^8 expansions: the binding stops at a thousand.
    eval("{ds.fan.x}");
    EXPECT_EQ(log.count("warning [BindingEngine] Expression data sources expanded more than 1000 times for one binding at fan"), 1);
    // Expansion goes down before it goes sideways, so "fan" meets the depth cap before its
    // thousandth expansion. That warning must still appear once, not once per branch.
    EXPECT_EQ(log.count("warning [BindingEngine] Expression data source recursion cap hit at fan"), 1);
    // The expansion count starts again with each binding, so the exhausted one before it does not
    // affect this result.
    EXPECT_EQ(eval("{ds.greeting.x}"), "Hi North");
    eval("=nosuch()");
    EXPECT_EQ(log.count("warning [BindingEngine] Unknown function: nosuch"), 1);
}

// Numbers are written with six significant digits and no trailing zeros, so 3.0 becomes "3" and
// very large or small values use an exponent.
TEST(BindingValues, ConversionsAndIsoDates) {
    EXPECT_EQ(valueToText(json(3.0)), "3");
    EXPECT_EQ(valueToText(json(1.0 / 3)), "0.333333");
    EXPECT_EQ(valueToText(json(1e20)), "1e+20");
    EXPECT_EQ(valueToText(json(1e-7)), "1e-07");
    EXPECT_EQ(valueToText(json::parse(R"({"b":[1,"ü"]})")), R"({"b":[1,"ü"]})");
    // A plain string is passed through byte for byte, even when it is not valid UTF-8. Inside an
    // array it goes through JSON output, where the bad byte becomes the replacement character
    // U+FFFD instead of raising an error.
    EXPECT_EQ(valueToText(json(std::string("bad \xff byte"))), "bad \xff byte");
    EXPECT_EQ(valueToText(json::array({std::string("\xff")})), "[\"\xEF\xBF\xBD\"]");
    // Leading blanks are allowed, but text left after the number rejects the whole value.
    EXPECT_EQ(valueToNumber(json(" 2.5")), 2.5);
    EXPECT_EQ(valueToNumber(json("2.5x")), std::nullopt);
    EXPECT_EQ(valueToNumber(json(true)), 1.0);
    EXPECT_FALSE(valueIsTrue(json("False")));
    EXPECT_FALSE(valueIsTrue(json("0")));
    // Only certain texts are false, such as "0" and "false" in any case; "no" is ordinary
    // non-empty text and so counts as true.
    EXPECT_TRUE(valueIsTrue(json("no")));

    const auto at = [](const char* text) { return parseIsoDateTime(text); };
    // Without a zone the time is computed as if it were UTC, here one day or 86,400,000 ms, and
    // hasZone lets the caller tell the two cases apart.
    EXPECT_EQ(at("1970-01-02")->epochMillis, 86400000.0);
    EXPECT_FALSE(at("1970-01-02")->hasZone);
    EXPECT_EQ(at("2024-03-05T10:00:00.5Z")->epochMillis, 1709632800500.0);
    EXPECT_TRUE(at("2024-03-05T10:00:00.5Z")->hasZone);
    // 12:00 at +0200 is 10:00 UTC, the same instant as the line with "Z" less its half second. A
    // blank may replace the T, and seconds may be left out.
    EXPECT_EQ(at("2024-03-05 12:00+0200")->epochMillis, 1709632800000.0);
    // The offset -01 moves 10:00 to 11:00 UTC, and digits beyond milliseconds are cut off: .123456
    // gives 123.
    EXPECT_EQ(at("2024-03-05T10:00:00.123456-01")->epochMillis, 1709636400123.0);
    // Dates are checked against the calendar, so 29 February fails in 2023 but passes in 2024
    // below. Hour 24, an hour without minutes, a dot without digits, trailing text and a two-digit
    // year are refused as well.
    for (const char* bad : {"2024-02-30", "2023-02-29", "2024-13-01", "2024-03-05T24:00", "2024-03-05T10:00:00.",
                            "2024-03-05T10", "2024-03-05x", "24-03-05"})
        EXPECT_FALSE(at(bad)) << bad;
    EXPECT_TRUE(at("2024-02-29"));
}

}  // namespace
}  // namespace ostrel::reporting
