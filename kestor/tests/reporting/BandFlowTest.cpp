/*
 * Runs the band planner and renderer end to end on small report definitions built as JSON. Flow
 * parses a definition and joins it to a data context and a binding engine, and a recording target
 * keeps the drawn texts by page for comparison. Rows must be put into the context before a run,
 * because repetition, grouping and table slicing are worked out from them. Where placement matters
 * more than text, the tests read the plan instead of the drawing. Expected positions assume a
 * Letter page of 612 x 792 points with 36-point margins, so the body has 720 points before page
 * headers and footers are taken off.
 */
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "reporting/BandFlow.h"
#include "reporting/BindingEngine.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportGrouping.h"
#include "ReportTestSupport.h"
#include "support/LogCapture.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

// A band whose one label shows `text` (its id when empty).
json band(const std::string& id, const std::string& type, double height, json extra = json::object(),
          std::string text = {}) {
    json b{{"id", id},
           {"type", type},
           {"height", height},
           {"shapes", json::array({{{"type", "label"}, {"properties", {{"text", text.empty() ? id : text}}}}})}};
    // A caller that passes {} for `extra` hands over a null json, on which update() would throw,
    // so only an object is merged. Its keys replace those set above when the names match.
    if (extra.is_object()) b.update(extra);
    return b;
}

// Starts from an explicit array so that an empty key list still gives an array and not null, which
// the conversion to ReportRows needs.
json rowsOf(const std::vector<std::pair<std::string, std::string>>& keys) {
    json rows = json::array();
    for (const auto& [a, b] : keys) rows.push_back({{"a", a}, {"b", b}});
    return rows;
}

// Holds what one report needs for a run. The engine is built from the definition and the context
// and works on them afterwards, so it is declared last: members are initialised in order of
// declaration.
struct Flow {
    explicit Flow(json definitionJson) : definition(parseReportDefinition(definitionJson)) {}
    // Builds a new BandFlow for the run, so one Flow can be planned and then rendered. Rows,
    // budget and notices live in the context and have to be set before this call.
    test::RecordingTarget render() {
        test::RecordingTarget target;
        BandFlow(definition, engine, context, "", nullptr).render(target);
        return target;
    }
    // Stops after the layout, with no target to draw on; the result lists the placements page by
    // page.
    Pagination plan() { return BandFlow(definition, engine, context, "", nullptr).planLayout(); }

    ReportData definition;
    ReportDataContext context;
    BindingEngine engine{definition, context};
};

json report(json bands, json sources = json::array()) {
    return {{"dataSources", sources}, {"layout", {{"bands", bands}}}};
}

TEST(BandFlow, PageSizes) {
    struct Case {
        const char* size;
        const char* orientation;
        double w, h;
    };
    // Size and orientation are matched without regard to case, and an empty orientation means
    // portrait. An empty size gives Letter, and so does "tabloid": in landscape it comes out as
    // 792 x 612, which is Letter with its sides swapped.
    for (const Case& c : std::initializer_list<Case>{{"A4", "portrait", 595, 842},
                                                     {"a4", "LandScape", 842, 595},
                                                     {"a3", "", 842, 1191},
                                                     {"legal", "portrait", 612, 792},
                                                     {"tabloid", "landscape", 792, 612},
                                                     {"", "", 612, 792}})
        EXPECT_EQ(pageSizePoints(c.size, c.orientation), std::make_pair(c.w, c.h)) << c.size << " " << c.orientation;
}

// A and B fill the body exactly (300 + 320 = 620), so C needs a second page although it is only 1
// point high. PH2 is drawn nowhere: the first page header wins.
TEST(BandFlow, BreaksPagesBetweenPageHeaderAndFooter) {
    // Letter, margins 36, header and footer 50: body 86..706 (620 pt).
    Flow f(report({band("PH", "page-header", 50), band("A", "detail", 300), band("B", "detail", 320),
                   band("C", "detail", 1), band("PF", "page-footer", 50), band("PH2", "page-header", 50)}));
    const auto t = f.render();
    ASSERT_EQ(t.pages.size(), 2u);
    EXPECT_EQ(t.textsOf(0), (std::vector<std::string>{"PH", "A", "B", "PF"}));
    EXPECT_EQ(t.textsOf(1), (std::vector<std::string>{"PH", "C", "PF"}));
    // The label sits at the top of its band, so its y is the band's y: 36 + 50 = 86 for the first
    // detail band and 792 - 36 - 50 = 706 for the footer.
    EXPECT_EQ(t.pages[0].texts[1].y, 86);
    EXPECT_EQ(t.pages[0].texts[3].y, 706);
    EXPECT_EQ(t.pages[0].size.width, 612);
    EXPECT_TRUE(t.pages[1].ended);

    // The fit test includes equality: 620 points go on one page, while 620.1 can't fit even on an
    // empty page and raise an error instead of being clipped.
    Flow exact(report({band("PH", "page-header", 50), band("X", "detail", 620), band("PF", "page-footer", 50)}));
    EXPECT_EQ(exact.render().pages.size(), 1u);
    Flow tooHigh(report({band("PH", "page-header", 50), band("X", "detail", 620.1), band("PF", "page-footer", 50)}));
    try {
        tooHigh.render();
        ADD_FAILURE() << "no error";
    } catch (const BandTooLargeError& e) {
        EXPECT_STREQ(e.what(), "BandFlow: band exceeds page content area");
        EXPECT_EQ(e.bandType(), "detail");
        // The index counts positions in the definition's whole band list, so X is 1 because the
        // page header before it is 0.
        EXPECT_EQ(e.bandIndex(), 1u);
    }

    // No flow bands: one page with header and footer.
    Flow empty(report({band("PH", "page-header", 50), band("PF", "page-footer", 50)}));
    EXPECT_EQ(empty.render().allTexts(), (std::vector<std::string>{"PH", "PF"}));
}

// Without a page-header band, the first header marked repeatOnEveryPage takes that role and the
// second marked one is dropped. A header without the mark flows once like a detail band. The body
// is then 720 - 40 = 680 points; Once and Big need 40 + 660 = 700, so Big moves to page two.
TEST(BandFlow, ChoosesThePageHeader) {
    Flow repeating(report({band("H1", "header", 40, {{"repeatOnEveryPage", true}}),
                           band("H2", "header", 40, {{"repeatOnEveryPage", true}}), band("Once", "header", 40),
                           band("Big", "detail", 660)}));
    const auto t = repeating.render();
    ASSERT_EQ(t.pages.size(), 2u);
    EXPECT_EQ(t.textsOf(0), (std::vector<std::string>{"H1", "Once"}));
    EXPECT_EQ(t.textsOf(1), (std::vector<std::string>{"H1", "Big"}));

    // A hidden page header reserves no height either, so A starts at the top margin, y 36, and not
    // at 86.
    Flow invisible(report({band("Hidden", "page-header", 50, {{"visible", false}}), band("A", "detail", 10)}));
    const auto t2 = invisible.render();
    EXPECT_EQ(t2.allTexts(), std::vector<std::string>{"A"});
    EXPECT_EQ(t2.pages[0].texts[0].y, 36);
}

// The footer leaves 700 points of body, enough for two 300-point rows, so the third opens page
// two. The first footer already reads 1/2, which requires the page count to be known before page
// one is drawn.
TEST(BandFlow, RepeatsBandsOverRowsAndExposesRowsAndPages) {
    Flow f(report({band("PF", "page-footer", 20, {}, "{page.current}/{page.total}"),
                   band("D", "detail", 300, {{"repeatDataSource", "items"}}, "{row.name}#{row.index}")},
                  json::array({{{"name", "items"}, {"type", "namedQuery"}}, {{"name", "none"}, {"type", "namedQuery"}}})));
    f.context.setRows("items", {json{{"name", "a"}}, json{{"name", "b"}}, json{{"name", "c"}}});
    const auto t = f.render();
    EXPECT_EQ(t.allTexts(), (std::vector<std::string>{"a#0", "b#1", "1/2", "c#2", "2/2"}));
    // The current row has to be cleared after the run; otherwise later bindings would still see
    // the last row.
    EXPECT_EQ(f.context.currentRow, nullptr);

    // One case for each way a row source can be refused: not defined, of a type that has no rows,
    // or a query type whose rows were never supplied. The last differs by type, since a query
    // could still be run by an executor and a namedQuery could not.
    const std::pair<json, std::string> errors[] = {
        {json::array(), "BandFlow: band 'D' (index 0) references unknown repeatDataSource 'src'"},
        {json::array({{{"name", "src"}, {"type", "tagHistory"}}}),
         "BandFlow: band 'D' repeatDataSource 'src' is type 'tagHistory' \u2014 only query and namedQuery-type data "
         "sources support row iteration"},
        {json::array({{{"name", "src"}, {"type", "namedQuery"}}}),
         "BandFlow: band 'D' repeatDataSource 'src' is a namedQuery with no pre-materialized rowset"},
        {json::array({{{"name", "src"}, {"type", "query"}}}),
         "BandFlow: band 'D' repeatDataSource 'src' has no cached rowset and no QueryExecutor available"},
    };
    for (const auto& [sources, message] : errors) {
        Flow bad(report({band("D", "detail", 10, {{"repeatDataSource", "src"}})}, sources));
        try {
            bad.render();
            ADD_FAILURE() << message;
        } catch (const ReportRenderError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // A source with no rows leaves no trace.
    Flow none(report({band("D", "detail", 10, {{"repeatDataSource", "none"}})},
                     json::array({{{"name", "none"}, {"type", "namedQuery"}}})));
    // Supplying an empty rowset is not the same as supplying none. With no setRows call this
    // source would raise the "no pre-materialized rowset" error; with an empty one the band is
    // simply left out.
    none.context.setRows("none", {});
    EXPECT_TRUE(none.render().allTexts().empty());
}

// Headers open from the outer level to the inner, and footers close from the inner to the outer,
// so the footer bands are listed in mirrored order: F1 belongs to H1 and F0 to H0.
TEST(BandFlow, GroupsPrintTheirBandsInPlanOrder) {
    const json sources = json::array({{{"name", "rows"}, {"type", "namedQuery"}}});
    Flow f(report({band("H0", "group-header", 10, {{"groupBy", "a"}}, "H0 {row.a}"),
                   band("H1", "group-header", 10, {{"groupBy", "b"}}),
                   band("D", "detail", 10, {{"repeatDataSource", "rows"}}, "D{row.a}{row.b}"),
                   band("F1", "group-footer", 10, {}, "=concat(\"F1 \", count(rows))"),
                   band("F0", "group-footer", 10, {}, "=concat(\"F0 \", count(rows))")},
                  sources));
    // Group A holds three rows, split by b into x (two rows) and y (one row). That gives "F1 2",
    // "F1 1" and then "F0 3" for the whole of A; B has a single row, hence "F1 1" and "F0 1".
    const json rows = rowsOf({{"A", "x"}, {"A", "x"}, {"A", "y"}, {"B", "x"}});
    f.context.setRows("rows", rows.get<ReportRows>());
    const auto t = f.render();
    // Headers and footers have no current row; their aggregates cover the group's rows.
    EXPECT_EQ(t.allTexts(), (std::vector<std::string>{"H0 {row.a}", "H1", "DAx", "DAx", "F1 2", "H1", "DAy", "F1 1",
                                                      "F0 3", "H0 {row.a}", "H1", "DBx", "F1 1", "F0 1"}));

    const auto tree = buildGroupTree(rows.get<ReportRows>(), {"a", "b"});
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].children.size(), 2u);
    // A child's rowBegin is an index into the full rowset, not into its parent. In this data group
    // y begins at row 2.
    EXPECT_EQ(tree[0].children[1].rowBegin, 2u);
    // Groups are runs of neighbouring rows with equal keys, and nothing is sorted or merged: A, B,
    // A makes three groups. Rows must therefore arrive ordered by their group fields if a key is
    // to appear once.
    EXPECT_EQ(buildGroupTree(rowsOf({{"A", ""}, {"B", ""}, {"A", ""}}).get<ReportRows>(), {"a"}).size(), 3u);
    // Keys are compared as text, so the integer 1 and the double 1.0 fall into different groups. A
    // null field and a row that is not an object both give the empty key.
    EXPECT_EQ(groupKeyText(json{{"k", 1}}, "k"), "1");
    EXPECT_EQ(groupKeyText(json{{"k", 1.0}}, "k"), "1.000000");
    EXPECT_EQ(groupKeyText(json{{"k", nullptr}}, "k"), "");
    EXPECT_EQ(groupKeyText(json("row"), "k"), "");
}

// Page one takes the header and twelve rows (100 + 12 * 50 = 700); a thirteenth would reach 750.
// The header's height is charged again on later pages, so 30 rows split as 12, 12 and 6, with the
// footer after the last.
TEST(BandFlow, GroupHeadersRepeatOnContinuationPages) {
    // Body 36..756 (720 pt): a 100-pt header and 30 detail rows of 50 pt.
    const json sources = json::array({{{"name", "rows"}, {"type", "namedQuery"}}});
    Flow f(report({band("H", "group-header", 100, {{"groupBy", "a"}}, "H {row.a}"),
                   band("D", "detail", 50, {{"repeatDataSource", "rows"}}, "D"),
                   band("F", "group-footer", 20, {}, "F")},
                  sources));
    ReportRows rows(30, json{{"a", "A"}});
    f.context.setRows("rows", rows);
    const auto t = f.render();
    ASSERT_GE(t.pages.size(), 3u);
    for (std::size_t p = 1; p < t.pages.size(); ++p) EXPECT_EQ(t.textsOf(p).front(), "H {row.a}") << p;
    EXPECT_EQ(t.textsOf(0).size(), 13u);  // the header and 12 rows

    // With repeatOnContinuation false the second page opens directly with a row.
    Flow noRepeat(report({band("H", "group-header", 100, {{"groupBy", "a"}, {"repeatOnContinuation", false}}),
                          band("D", "detail", 50, {{"repeatDataSource", "rows"}}), band("F", "group-footer", 20)},
                         sources));
    noRepeat.context.setRows("rows", rows);
    const auto t2 = noRepeat.render();
    EXPECT_EQ(t2.textsOf(1).front(), "D");

    LogCapture log;
    // One header against two footers can't be paired into levels, so no grouping takes place: the
    // header prints once, then both rows, then each footer once, and a warning is logged in place
    // of an error.
    Flow mismatch(report({band("H", "group-header", 10), band("D", "detail", 10, {{"repeatDataSource", "rows"}}),
                          band("F1", "group-footer", 10), band("F2", "group-footer", 10)},
                         sources));
    mismatch.context.setRows("rows", {json{{"a", 1}}, json{{"a", 2}}});
    EXPECT_EQ(mismatch.render().allTexts(), (std::vector<std::string>{"H", "D", "D", "F1", "F2"}));
    EXPECT_TRUE(log.has("warning [ReportGrouping] detail band index 1 has 1 group-header(s) but 2 group-footer(s) "
                        "\u2014 counts must mirror; falling back to flat row emission"));
}

// Each group level takes a stack frame of the planner: a definition of many thousands of group
// bands around one repeating band is refused before it can run the render thread out of stack.
TEST(BandFlow, GroupLevelsAreBounded) {
    const json sources = json::array({{{"name", "rows"}, {"type", "namedQuery"}}});
    // Builds `levels` headers, one repeating band and `levels` footers. Headers and footers have
    // height 0, so only the nesting depth grows and the 10-point detail band still fits on one
    // page.
    const auto nested = [&](std::size_t levels) {
        json bands = json::array();
        for (std::size_t i = 0; i < levels; ++i)
            bands.push_back({{"type", "group-header"}, {"groupBy", "a"}, {"height", 0}});
        bands.push_back({{"type", "detail"}, {"repeatDataSource", "rows"}, {"height", 10}});
        for (std::size_t i = 0; i < levels; ++i) bands.push_back({{"type", "group-footer"}, {"height", 0}});
        return report(bands, sources);
    };
    // Exactly the maximum is still accepted; the loop below starts one level above it.
    Flow deepest(nested(kMaxGroupLevels));
    deepest.context.setRows("rows", {json{{"a", "A"}}});
    EXPECT_EQ(deepest.plan().pages.size(), 1u);

    for (const std::size_t levels : {kMaxGroupLevels + 1, std::size_t{100000}}) {
        Flow flow(nested(levels));
        flow.context.setRows("rows", {json{{"a", "A"}}});
        try {
            flow.plan();
            ADD_FAILURE() << levels << " group levels were planned";
        } catch (const RenderLimitError& e) {
            EXPECT_EQ(e.status(), 413);
            // The band number equals the level count because the repeating band comes after that
            // many headers, counted from 0.
            EXPECT_EQ(std::string(e.what()), "Report definition exceeds its limits: band " + std::to_string(levels) +
                                                 " has " + std::to_string(levels) + " group levels (at most 64)");
        }
    }
}

// A table with more rows than its height can show is continued by placing its band again, each
// time with a later starting row. This needs exactly one overflowing table in the band.
TEST(BandFlow, SlicesOneOverflowingTableOverPages) {
    const json sources = json::array({{{"name", "orders"}, {"type", "namedQuery"}}});
    const auto tableBand = [](bool title, int tables) {
        json shapes = json::array();
        for (int i = 0; i < tables; ++i)
            shapes.push_back({{"id", "t" + std::to_string(i)},
                              {"type", "table"},
                              {"height", 71},
                              {"width", 200},
                              {"properties", {{"dataSource", "orders"}, {"fields", "n"}, {"title", title ? "T" : ""}}}});
        shapes.push_back({{"type", "label"}, {"properties", {{"text", "beside"}}}});
        return json{{"id", "B"}, {"type", "detail"}, {"height", 80}, {"shapes", shapes}};
    };
    ReportRows rows;
    for (int i = 0; i < 100; ++i) rows.push_back(json{{"n", i}});

    // 100 rows at 4 per slice make 25 slices. A title takes space from the same 71-point table and
    // leaves 2 rows per slice, so 50 slices.
    for (const auto& [title, slices, perSlice] : {std::tuple{false, 25u, 4u}, std::tuple{true, 50u, 2u}}) {
        Flow f(report({tableBand(title, 1)}, sources));
        f.context.setRows("orders", rows);
        const Pagination plan = f.plan();
        std::vector<std::uint64_t> starts;
        for (const auto& page : plan.pages)
            for (const auto& p : page) {
                EXPECT_TRUE(p.tableSlice);
                EXPECT_EQ(p.tableShapeId, "t0");
                starts.push_back(p.sliceStart);
            }
        ASSERT_EQ(starts.size(), slices);
        // Starts run 0, 4, 8 up to 96 without a title and 0, 2, 4 up to 98 with one. A gap would
        // lose rows and an overlap would repeat them.
        for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], i * perSlice);

        // Every row is drawn once; the band's other shapes on every slice.
        const auto t = f.render();
        std::vector<std::string> cells;
        std::size_t besides = 0;
        // Column heading, title and neighbouring label are set apart from the row values. What is
        // left must be 0 to 99 in order, which shows that no slice boundary drops, doubles or
        // reorders a row.
        for (const auto& text : t.allTexts()) {
            if (text == "beside") ++besides;
            else if (text != "n" && text != "T") cells.push_back(text);
        }
        ASSERT_EQ(cells.size(), 100u);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(cells[static_cast<std::size_t>(i)], std::to_string(i));
        EXPECT_EQ(besides, slices);
    }

    LogCapture log;
    // With two overflowing tables it is unclear which one should set the slices, so the band is
    // placed once and both tables are cut. "+ 97 more rows" means that 3 of the 100 rows are
    // shown.
    Flow two(report({tableBand(false, 2)}, sources));
    two.context.setRows("orders", rows);
    EXPECT_EQ(two.plan().pages.front().size(), 1u);
    EXPECT_TRUE(log.has("warning [BandFlow] band 'B' has 2 overflowing tables; pagination needs exactly one \u2014 "
                        "falling back to clip + \"+N more\" for this band"));
    const auto texts = two.render().allTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "+ 97 more rows"), 2);
}

}  // namespace
}  // namespace ostrel::reporting

namespace ostrel::reporting {
namespace {

// A render stops at its page and drawn-item limits with the status of an output too large; what was
// cut from its data is written on the last page.
TEST(BandFlow, LimitsStopTheRenderAndNoticesShowOnTheLastPage) {
    // Two 400-point bands don't fit in 720 points, so four rows give four pages with one label
    // each. Both limits of 3 are therefore crossed by the fourth row, while the other limit stays
    // at 100 and can't be the cause.
    const json rows = json::array({{{"a", 1}}, {{"a", 2}}, {{"a", 3}}, {{"a", 4}}});
    const json definition = report(json::array({band("row", "detail", 400, {{"repeatDataSource", "q"}})}),
                                   json::array({{{"name", "q"}, {"type", "query"}}}));
    const struct {
        std::uint64_t pages;
        std::uint64_t drawn;
        const char* error;
    } cases[] = {{3, 100, "Report output exceeds its limits: more than 3 pages"},
                 {100, 3, "Report output exceeds its limits: more than 3 drawn items"}};
    for (const auto& c : cases) {
        // A new Flow per case gives each its own context and budget, so usage from one limit does
        // not count toward the next.
        Flow flow(definition);
        flow.context.setRows("q", rows.get<std::vector<json>>());
        RenderLimits limits;
        limits.maxPages = c.pages;
        limits.maxDrawnItems = c.drawn;
        flow.context.setBudget(RenderBudget(limits));
        try {
            flow.render();
            ADD_FAILURE() << c.error;
        } catch (const RenderLimitError& e) {
            EXPECT_EQ(e.status(), 413);
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    Flow flow(definition);
    flow.context.setRows("q", rows.get<std::vector<json>>());
    // The notice goes into the budget before the run, since rendering is what writes it out.
    flow.context.budget().addNotice("Data source 'q' was cut at 4 rows");
    const auto target = flow.render();
    // At least two pages are needed here; on a single page, first and last would be the same and
    // the two checks below would contradict each other.
    ASSERT_GE(target.pages.size(), 2u);
    const auto last = target.textsOf(target.pages.size() - 1);
    EXPECT_NE(std::find(last.begin(), last.end(), "Data source 'q' was cut at 4 rows"), last.end());
    const auto first = target.textsOf(0);
    EXPECT_EQ(std::find(first.begin(), first.end(), "Data source 'q' was cut at 4 rows"), first.end());
}

}  // namespace
}  // namespace ostrel::reporting
