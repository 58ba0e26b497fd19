/*
 * Checks how a JSON report definition becomes a ReportData, how a ReportDataContext keeps
 * parameters, rows and row scopes, and how date tokens in a parameter are resolved. The parsing
 * cases go from an empty object through wrongly typed members to input that is refused outright,
 * so together they fix which mistakes are absorbed and which are errors. The tests share no state.
 * The token cases take their instants from localTicks, in the time zone of the machine.
 */
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

TEST(ReportDefinition, EveryMemberHasItsDefault) {
    const ReportData empty = parseReportDefinition(json::object());
    EXPECT_EQ(empty.format, "pdf");
    EXPECT_EQ(empty.pageSize, "letter");
    EXPECT_EQ(empty.orientation, "portrait");
    EXPECT_TRUE(empty.parameters.empty() && empty.dataSources.empty() && empty.schedules.empty());
    EXPECT_TRUE(empty.distribution.emailRecipients.empty());
    ASSERT_EQ(empty.layout.bands.size(), 3u);
    EXPECT_EQ(empty.layout.bands[0].type, "page-header");
    EXPECT_EQ(empty.layout.bands[1].height, 432);
    EXPECT_EQ(empty.layout.bands[2].id, "band-page-footer");

    // A missing layout gets the three bands asserted above, but a layout that is present, even as
    // null, gets none. Its margin still falls back to 36.
    for (const json layout : {json::object(), json(nullptr)}) {
        const ReportData r = parseReportDefinition(json{{"layout", layout}});
        EXPECT_TRUE(r.layout.bands.empty());
        EXPECT_EQ(r.layout.marginTop, 36);
    }

    // Members of the wrong JSON type fall back to their defaults one by one instead of failing the
    // whole definition.
    const ReportData typed = parseReportDefinition(json::parse(R"({
        "format": 5, "name": 7,
        "parameters": ["x", {"name": "site"}],
        "dataSources": [3, {"name": "orders", "type": "query", "connectionName": ""}],
        "schedules": ["daily", {"enabled": true, "parameters": {"site": "North", "n": 3}}],
        "distribution": {"emailRecipients": ["ops@example.com", 5, null], "filePath": {"secret": "x"}},
        "layout": {"marginTop": "10", "bands": [
            {"type": "pageHeader", "height": "100", "visible": 0, "repeatOnContinuation": null},
            {"type": "PageHeader", "visible": false, "shapes": [{}, {"type": "table", "properties": [1]}]},
            {"type": "groupHeader", "height": 12.5}
        ]}
    })"));
    EXPECT_EQ(typed.format, "pdf");
    EXPECT_EQ(typed.name, "");
    ASSERT_EQ(typed.parameters.size(), 2u);
    // An entry that is not an object keeps its place in the list, filled with defaults, so later
    // entries do not shift.
    EXPECT_EQ(typed.parameters[0].name, "");
    EXPECT_EQ(typed.parameters[0].type, "string");
    EXPECT_EQ(typed.parameters[1].name, "site");
    ASSERT_EQ(typed.dataSources.size(), 2u);
    EXPECT_EQ(typed.dataSources[0].type, "tag");
    EXPECT_EQ(typed.dataSources[0].connectionName, "historian");
    EXPECT_EQ(typed.dataSources[1].connectionName, "");
    ASSERT_EQ(typed.schedules.size(), 2u);
    EXPECT_FALSE(typed.schedules[0].enabled);
    EXPECT_EQ(typed.schedules[0].cronExpression, "0 8 * * 1");
    // Collections of strings drop other values rather than convert them: n, given as 3, is gone,
    // and of the three recipients only the string is left.
    EXPECT_EQ(typed.schedules[1].parameters, (std::map<std::string, std::string>{{"site", "North"}}));
    EXPECT_EQ(typed.distribution.emailRecipients, std::vector<std::string>{"ops@example.com"});
    EXPECT_EQ(typed.distribution.filePath, "");
    EXPECT_EQ(typed.layout.marginTop, 36);
    const auto& bands = typed.layout.bands;
    ASSERT_EQ(bands.size(), 3u);
    // The spelling pageHeader is rewritten to page-header; PageHeader and groupHeader come through
    // as given.
    EXPECT_EQ(bands[0].type, "page-header");
    EXPECT_EQ(bands[0].height, 72);
    // The number 0 is not a boolean, so it does not hide the band; the real false in the next band
    // does.
    EXPECT_TRUE(bands[0].visible);
    EXPECT_TRUE(bands[0].repeatOnContinuation);
    EXPECT_EQ(bands[1].type, "PageHeader");
    EXPECT_FALSE(bands[1].visible);
    EXPECT_EQ(bands[2].type, "groupHeader");
    EXPECT_EQ(bands[2].height, 12.5);
    ASSERT_EQ(bands[1].shapes.size(), 2u);
    const ReportShape& blank = bands[1].shapes[0];
    EXPECT_EQ(blank.type, "label");
    EXPECT_EQ(blank.width, 100);
    EXPECT_EQ(blank.height, 20);
    EXPECT_EQ(blank.properties, json::object());
    EXPECT_EQ(bands[1].shapes[1].properties, json::object());

    // At the top level nothing is defaulted: even null, which a layout may be, is refused.
    for (const json notObject : {json::array(), json("x"), json(1), json(true), json(nullptr)})
        EXPECT_EQ(test::errorOf([&] { parseReportDefinition(notObject); }), "Report JSON must be an object");
}

TEST(ReportDataContext, KeepsOneValuePerKeyAndFindsTheInnermostScope) {
    ReportDataContext c;
    EXPECT_EQ(c.pageNumber, 1u);
    EXPECT_EQ(c.pageCount, 1u);
    // A parameter set to null still counts as present. Only hasParam can show that, because param
    // gives null for a missing key as well.
    c.setParam("nullValue", nullptr);
    EXPECT_TRUE(c.hasParam("nullValue"));
    EXPECT_FALSE(c.hasParam("missing"));
    EXPECT_TRUE(c.param("missing").is_null());
    c.setParam("site", "North");
    c.setParam("site", "South");
    EXPECT_EQ(c.param("site"), "South");
    c.setRows("empty", {});
    EXPECT_TRUE(c.hasRows("empty"));
    // The pointer tells a known but empty row set from an unknown name, which rows reports as
    // empty too.
    EXPECT_NE(c.findRows("empty"), nullptr);
    EXPECT_EQ(c.findRows("never"), nullptr);
    EXPECT_TRUE(c.rows("never").empty());

    // The scopes form a stack searched from the top: "a" is found as 5 and 6 first, then, once
    // that scope is popped, as 1 and 2 beneath "b".
    c.pushRowScope("a", 1, 2);
    c.pushRowScope("b", 3, 4);
    c.pushRowScope("a", 5, 6);
    EXPECT_EQ(c.findRowScope("a"), std::make_pair(std::uint64_t{5}, std::uint64_t{6}));
    c.popRowScope();
    EXPECT_EQ(c.findRowScope("a"), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
    c.popRowScope();
    c.popRowScope();
    // This is the fourth pop for three pushes, so popping an empty stack has to be harmless.
    c.popRowScope();
    EXPECT_EQ(c.findRowScope("a"), std::nullopt);
}

// Ticks of a local wall-clock time.
std::int64_t localTicks(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime decide whether daylight saving applies on that date; 0 would
    // shift summer times by an hour in zones that have it.
    t.tm_isdst = -1;
    // A second holds 10,000,000 ticks, so one tick is 100 nanoseconds.
    return static_cast<std::int64_t>(std::mktime(&t)) * 10'000'000;
}

TEST(DynamicParams, ReplacesTheTokensFromOneLocalReading) {
    // Sunday 2024-03-03: its week began on Monday 2024-02-26.
    const auto sunday = localTicks(2024, 3, 3, 23, 59, 30);
    EXPECT_EQ(resolveDynamicParam("{today} {now} {weekStart} {monthStart} {yearStart}", sunday),
              "2024-03-03 2024-03-03T23:59:30 2024-02-26 2024-03-01 2024-01-01");
    EXPECT_EQ(resolveDynamicParam("{today}/{today}", localTicks(2025, 7, 14, 8, 0, 0)), "2025-07-14/2025-07-14");
    // 2025-07-14 is itself a Monday, so the week starts on the same day and not seven days
    // earlier.
    EXPECT_EQ(resolveDynamicParam("{weekStart}", localTicks(2025, 7, 14, 8, 0, 0)), "2025-07-14");
    EXPECT_EQ(resolveDynamicParam("{monthStart}", localTicks(2024, 2, 29, 12, 0, 0)), "2024-02-01");
    // Tokens match exactly: another case, inner spaces or an unknown name leave the text as it
    // was.
    EXPECT_EQ(resolveDynamicParam("{Today} { today } {other}", sunday), "{Today} { today } {other}");
    EXPECT_EQ(resolveDynamicParam("no tokens", 0), "no tokens");
}

}  // namespace
}  // namespace ostrel::reporting
