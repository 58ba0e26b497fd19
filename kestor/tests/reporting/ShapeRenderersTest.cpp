/*
 * Draws report shapes from small JSON descriptions onto a recording page and compares the texts,
 * rectangles, lines and polygons that come out with numbers worked out by hand. The fixture's
 * draw() parses the JSON, renders it through a shared binding engine and hands back the recording,
 * so a case is usually one call and a look at page 0. Rows for tables, charts and codes must be
 * put into the shared context under a name before the shape that reads that name is drawn. Text
 * order in the recording is drawing order, which is why whole text lists can be compared. Problems
 * with data mostly show as a message drawn in place of the shape, while data too long for a QR
 * code throws.
 */
#include <cmath>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "reporting/BindingEngine.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ShapeRenderers.h"
#include "ReportTestSupport.h"
#include "support/LogCapture.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

class ShapeTest : public ::testing::Test {
protected:
    // The engine member is already built when this body runs, so a binding such as {param.site}
    // resolves only because the engine reads the definition at the time of use and not a snapshot
    // taken at construction.
    ShapeTest() {
        definition.parameters.push_back(parseReportParameter(json{{"name", "site"}, {"defaultValue", "North"}}));
    }
    // Returns a fresh recording holding one page. The band offset of 100 is added to the shape's
    // own y, so y 5 is drawn at 105 and a shape without y starts at 100. With the default empty
    // asset folder no image file can be drawn.
    test::RecordingTarget draw(const json& shapeJson, const std::string& assets = "") {
        test::RecordingTarget t;
        t.beginPage({612, 792});
        renderShape(t, parseReportShape(shapeJson), 100, engine, context, assets);
        return t;
    }
    ReportShape shape(const json& j) { return parseReportShape(j); }

    ReportData definition;
    ReportDataContext context;
    // Must stay below definition and context: members are initialised in declaration order, and
    // the engine is constructed from those two.
    BindingEngine engine{definition, context};
};

TEST_F(ShapeTest, ReadsPropertiesBindingFirstThenStoredThenDefault) {
    EXPECT_EQ(draw({{"type", "label"}}).pages[0].texts.at(0).text, "Label");
    // A stored text that is a number is not converted; 42 is passed over and the default wins.
    EXPECT_EQ(draw({{"type", "label"}, {"properties", {{"text", 42}}}}).pages[0].texts.at(0).text, "Label");
    EXPECT_EQ(draw({{"type", "label"}, {"properties", {{"text", "At {param.site}"}}}}).pages[0].texts.at(0).text,
              "At North");
    // Both a binding and a stored text are given here; the binding's North is drawn and the stored
    // x is not.
    const auto field = draw({{"type", "textField"}, {"y", 5}, {"binding", "{param.site}"}, {"properties", {{"text", "x"}}}});
    EXPECT_EQ(field.pages[0].texts.at(0).text, "North");
    EXPECT_EQ(field.pages[0].texts.at(0).y, 105);

    // The binding names a parameter that does not exist, so it yields nothing and the lookup falls
    // through to the stored value before it would reach the default.
    const ReportShape bold = shape({{"properties", {{"fontWeight", "bold"}}}, {"bindings", {{"fontWeight", "{param.none}"}}}});
    EXPECT_EQ(keywordProperty(bold, "fontWeight", "normal", engine), "bold");
    // Keyword values are compared with case, so Bold with a capital leaves the text in normal
    // weight.
    EXPECT_FALSE(draw({{"type", "label"}, {"properties", {{"fontWeight", "Bold"}}}}).pages[0].texts[0].bold);
    // Families are picked by parts of the name, and the overlaps matter: Sans Serif contains Serif
    // yet must be Sans, and DejaVu Sans Mono contains Sans yet must be Mono. An unknown or empty
    // name ends as Sans.
    for (const auto& [family, want] : std::initializer_list<std::pair<const char*, FontFamily>>{
             {"Sans Serif", FontFamily::Sans}, {"Arial", FontFamily::Sans}, {"", FontFamily::Sans},
             {"Times Serif", FontFamily::Serif}, {"monospace", FontFamily::Mono}, {"Courier New", FontFamily::Mono},
             {"DejaVu Sans Mono", FontFamily::Mono}})
        EXPECT_EQ(draw({{"type", "label"}, {"properties", {{"fontFamily", family}}}}).pages[0].texts[0].fontFamily, want)
            << family;
    // Numeric text is read from its front, so 2.5pt gives 2.5, while abc has no leading number and
    // gives the fallback.
    EXPECT_EQ(numberProperty(shape({{"properties", {{"strokeWidth", "2.5pt"}}}}), "strokeWidth", 1, engine), 2.5);
    EXPECT_EQ(numberProperty(shape({{"properties", {{"strokeWidth", "abc"}}}}), "strokeWidth", 1, engine), 1);
    // The fallback is 3 here so that the result 1 can only come from converting true, not from the
    // default.
    EXPECT_EQ(numberProperty(shape({{"properties", {{"strokeWidth", true}}}}), "strokeWidth", 3, engine), 1);
    EXPECT_EQ(numberProperty(shape({{"bindings", {{"strokeWidth", "=2*3"}}}}), "strokeWidth", 1, engine), 6);
    EXPECT_EQ(colorProperty(shape({{"properties", {{"fill", "nonsense"}}}}), "fill", ReportColor{1, 2, 3, 4}, engine),
              (ReportColor{1, 2, 3, 4}));
    // 99.9 lies above the upper limit and comes back as 12. Unlike numberProperty, this lookup
    // does not read numbers out of text, so "4" gives the fallback 3.
    EXPECT_EQ(clampedIntProperty(shape({{"properties", {{"columns", 99.9}}}}), "columns", 3, 1, 12), 12);
    EXPECT_EQ(clampedIntProperty(shape({{"properties", {{"columns", "4"}}}}), "columns", 3, 1, 12), 3);

    LogCapture log;
    const auto unknown = draw({{"type", "Label"}, {"id", "l1"}});
    ASSERT_EQ(unknown.pages[0].rects.size(), 1u);
    EXPECT_EQ(unknown.pages[0].rects[0].stroke, (ReportColor{0, 0, 0, 255}));
    EXPECT_EQ(unknown.pages[0].rects[0].fill.a, 0);
    EXPECT_TRUE(log.has("warning [ShapeRenderers] unknown shape type 'Label' (id='l1'), drawing as rectangle"));
}

TEST_F(ShapeTest, GeometricShapes) {
    // With the offset of 100 this box spans x 10 to 110 and y 100 to 160, so its centre is (60,
    // 130). The numbers below follow from that.
    const json box{{"x", 10}, {"y", 0}, {"width", 100}, {"height", 60}};
    const auto withType = [&](const char* type, json props = json::object()) {
        json j = box;
        j["type"] = type;
        j["properties"] = props;
        return draw(j);
    };
    // bltr and trbl run along the same diagonal, so both start at y 160 and end at 100. The
    // uppercase BLTR is not recognised and falls back to the top-left to bottom-right line.
    for (const auto& [direction, antiDiagonal] :
         std::initializer_list<std::pair<const char*, bool>>{{"bltr", true}, {"trbl", true}, {"BLTR", false}, {"tlbr", false}}) {
        const auto l = withType("line", {{"direction", direction}}).pages[0].lines.at(0);
        EXPECT_EQ(l.y1, antiDiagonal ? 160 : 100) << direction;
        EXPECT_EQ(l.y2, antiDiagonal ? 100 : 160) << direction;
    }
    // The ten points alternate between tips and notches, starting with the tip straight above the
    // centre. Half the shorter side is 30, less the stroke width of 2 gives an outer radius of 28,
    // and the notches lie at 0.45 of that, 12.6.
    const auto star = withType("star", {{"strokeWidth", 2}}).pages[0].polygons.at(0);
    ASSERT_EQ(star.points.size(), 10u);
    EXPECT_NEAR(star.points[0].first, 60, 1e-9);
    EXPECT_NEAR(star.points[0].second, 130 - 28, 1e-9);
    EXPECT_NEAR(std::hypot(star.points[1].first - 60, star.points[1].second - 130), 12.6, 1e-9);
    EXPECT_EQ(withType("polygon").pages[0].polygons.at(0).points.size(), 5u);
    // In an eight-digit colour the last pair is the alpha: hex 80 is 128.
    const auto rect = withType("rectangle", {{"fill", "#ff000080"}, {"cornerRadius", 4}}).pages[0].rects.at(0);
    EXPECT_EQ(rect.fill, (ReportColor{255, 0, 0, 128}));
    EXPECT_EQ(rect.cornerRadius, 4);
    EXPECT_EQ(withType("ellipse").pages[0].ellipses.size(), 1u);
}

TEST_F(ShapeTest, ImagesAreReadOnlyFromTheAssetFolder) {
    test::TempDir dir;
    const std::string assets = dir.path() + "/assets/Plant";
    std::filesystem::create_directories(assets);
    test::spit(assets + "/logo.png", "png");
    // This file really exists one level above the asset folder, so refusing it below shows that
    // its place is what counts, not a failed lookup.
    test::spit(dir.path() + "/assets/secret.png", "png");
    // Inside the folder but no file to read whole: a pipe never ends, nor does a device.
    ASSERT_EQ(::mkfifo((assets + "/pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directories(assets + "/folder.png");
    const auto image = [&](const std::string& src, const std::string& root) {
        return draw({{"type", "image"}, {"id", "img"}, {"properties", {{"src", src}}}}, root);
    };
    const auto ok = image("logo.png", assets);
    ASSERT_EQ(ok.pages[0].images.size(), 1u);
    EXPECT_EQ(ok.pages[0].images[0].filePath, assets + "/logo.png");

    LogCapture log;
    // In these cases the placeholder is drawn instead, a rectangle crossed by two lines. Absolute
    // paths are refused like climbing ones, and an empty asset folder refuses even a plain name
    // that exists elsewhere.
    for (const auto& [src, root] : std::initializer_list<std::pair<std::string, std::string>>{
             {"../secret.png", assets},
             {dir.path() + "/assets/secret.png", assets},
             {"/etc/passwd", assets},
             {"missing.png", assets},
             {"pipe.png", assets},
             {"folder.png", assets},
             {"logo.png", ""},
             {"", assets}}) {
        const auto t = image(src, root);
        EXPECT_TRUE(t.pages[0].images.empty()) << src;
        ASSERT_EQ(t.pages[0].rects.size(), 1u) << src;
        EXPECT_EQ(t.pages[0].lines.size(), 2u) << src;
    }
    // A file outside the folder is reported as not found although it exists. An empty src is
    // logged at debug level only.
    EXPECT_TRUE(log.has("warning [ShapeRenderers] image 'img' file not found: '../secret.png' \u2014 placeholder"));
    EXPECT_TRUE(log.has("debug [ShapeRenderers] image 'img' has empty src \u2014 placeholder"));
}

TEST_F(ShapeTest, TablesCrossTabsAndLabelSheets) {
    // No fields are named, so the columns come from the row's keys. The JSON object keeps its keys
    // sorted, which gives alpha, mid, zeta and not the order written here.
    context.setRows("wide", {json{{"zeta", 1}, {"alpha", 2.5}, {"mid", "m"}}});
    const auto wide = draw({{"type", "table"}, {"height", 100}, {"properties", {{"dataSource", "wide"}}}});
    EXPECT_EQ(wide.textsOf(0), (std::vector<std::string>{"alpha", "mid", "zeta", "2.5", "m", "1"}));
    json ten = json::object();
    // The sort is by byte value, so the capital C (0x43) comes before a (0x61).
    for (const char* k : {"b", "a", "C", "d", "e", "f", "g", "h", "i", "j"}) ten[k] = 0;
    context.setRows("ten", {ten});
    const auto tenColumns = draw({{"type", "table"}, {"height", 100}, {"properties", {{"dataSource", "ten"}}}});
    const auto tenTexts = tenColumns.textsOf(0);
    EXPECT_EQ(std::vector<std::string>(tenTexts.begin(), tenTexts.begin() + 8),
              (std::vector<std::string>{"C", "a", "b", "d", "e", "f", "g", "h"}));

    ReportRows rows;
    for (int i = 0; i < 30; ++i) rows.push_back(json{{"n", i}});
    // Stores the first count rows as "t", draws them from row start, and returns the texts without
    // the header. The header is drawn even for zero rows because the fields are named, so there is
    // always a first text to erase.
    const auto table = [&](std::size_t count, std::uint64_t start, bool continuation) {
        context.setRows("t", ReportRows(rows.begin(), rows.begin() + static_cast<long>(count)));
        test::RecordingTarget t;
        t.beginPage({612, 792});
        renderTable(t, shape({{"type", "table"}, {"height", 100}, {"properties", {{"dataSource", "t"}, {"fields", "n"}}}}),
                    0, engine, context, start, continuation);
        auto texts = t.textsOf(0);
        texts.erase(texts.begin());  // the column header
        return texts;
    };
    // Six rows fill a height of 100 exactly. A seventh makes the last place hold the note instead,
    // so five rows are drawn and 7 - 5 = 2 are counted as left over.
    EXPECT_EQ(table(6, 0, false), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(table(7, 0, false), (std::vector<std::string>{"0", "1", "2", "3", "4", "+ 2 more rows"}));
    // A continuation draws from row 10 and uses all six places, with no note for the 14 rows that
    // still follow.
    EXPECT_EQ(table(30, 10, true), (std::vector<std::string>{"10", "11", "12", "13", "14", "15"}));
    EXPECT_EQ(table(0, 0, false), (std::vector<std::string>{"(no rows for 't')"}));
    // The row count has to agree with what renderTable draws. Passing true gives up one place,
    // which matches the five rows above the note, and a height too small for any row gives 0.
    EXPECT_EQ(tableRowsThatFit(100, false), 6u);
    EXPECT_EQ(tableRowsThatFit(100, true), 5u);
    EXPECT_EQ(tableRowsThatFit(20, false), 0u);

    context.setRows("sales", {json{{"r", "north"}, {"m", "Jan"}, {"v", 5}}, json{{"r", "south"}, {"m", "Jan"}, {"v", 3}},
                              json{{"r", "north"}, {"m", "Feb"}, {"v", 2}}, json{{"r", "north"}, {"m", "Jan"}, {"v", 1}},
                              json{{"r", "south"}, {"m", "Mar"}, {"v", 2}}, json{{"r", "south"}, {"m", "Mar"}, {"v", -2}}});
    // Rows with the same pair are summed, so north in Jan is 5 + 1 = 6. Columns stand in order of
    // first appearance and blanks around field names are trimmed. South in Mar sums to 2 - 2 = 0
    // and draws no text, just like a pair that has no rows.
    const auto cross = draw({{"type", "crossTab"}, {"width", 200}, {"height", 100},
                             {"properties", {{"dataSource", "sales"}, {"fields", "r, m ,v"}}}});
    EXPECT_EQ(cross.textsOf(0), (std::vector<std::string>{"r", "Jan", "Feb", "Mar", "north", "6", "2", "south", "3"}));
    // A row's totals sit under their own column, in column order, whatever order the rows came in.
    context.setRows("late", {json{{"r", "a"}, {"m", "Y"}, {"v", 1}}, json{{"r", "b"}, {"m", "X"}, {"v", 2}},
                             json{{"r", "a"}, {"m", "X"}, {"v", 3}}});
    const auto late = draw({{"type", "crossTab"}, {"width", 300}, {"height", 100},
                            {"properties", {{"dataSource", "late"}, {"fields", "r,m,v"}}}});
    EXPECT_EQ(late.textsOf(0), (std::vector<std::string>{"r", "Y", "X", "a", "1", "3", "b", "2"}));
    const auto& lateTexts = late.pages[0].texts;
    EXPECT_EQ(lateTexts[4].x, 103);  // column 1 of width 100, 3 in
    EXPECT_EQ(lateTexts[5].x, 203);
    // Row b has nothing under Y. Its 2 must still stand in the X column at 203 and not slide left
    // into the gap.
    EXPECT_EQ(lateTexts[7].x, 203);
    const auto fewFields = draw({{"type", "crossTab"}, {"properties", {{"dataSource", "sales"}, {"fields", "r,m"}}}});
    EXPECT_EQ(fewFields.textsOf(0), std::vector<std::string>{"(crossTab needs row,column,value fields)"});

    context.setRows("five", ReportRows(rows.begin(), rows.begin() + 5));
    // Five rows fill the first five cells; the other seven are still outlined but stay without
    // text.
    const auto sheet = draw({{"type", "labels"}, {"properties", {{"dataSource", "five"}, {"fields", "n"}}}});
    EXPECT_EQ(sheet.pages[0].rects.size(), 13u);  // 12 cells and the outline
    EXPECT_EQ(sheet.textsOf(0), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    // Without a data source the fixed value is repeated in all 12 cells.
    const auto tags = draw({{"type", "labels"}, {"properties", {{"value", "Asset tag"}}}});
    EXPECT_EQ(tags.textsOf(0), std::vector<std::string>(12, "Asset tag"));
}

TEST_F(ShapeTest, Charts) {
    context.setRows("sales", {json{{"region", "north"}, {"sales", 5}}, json{{"region", "south"}, {"sales", 0}},
                              json{{"region", "east"}, {"sales", 15}}});
    const auto bars = draw({{"type", "barChart"}, {"width", 200}, {"height", 100},
                            {"properties", {{"dataSource", "sales"}, {"fields", "region, sales"}}}});
    // The first text is the axis maximum, 15, followed by the category names in row order.
    EXPECT_EQ(bars.textsOf(0), (std::vector<std::string>{"15", "north", "south", "east"}));
    // Three bars and then the outline. South's value is 0, yet its bar is still recorded, so
    // indexes keep matching rows.
    ASSERT_EQ(bars.pages[0].rects.size(), 4u);
    // East holds the maximum and so fills the whole plot height: 100 less 14 and 6 leaves 80.
    EXPECT_NEAR(bars.pages[0].rects[2].height, 100 - 14 - 6, 1e-9);
    EXPECT_EQ(bars.pages[0].rects[1].fill, seriesColor(1));

    const auto pie = draw({{"type", "pieChart"}, {"width", 200}, {"height", 100},
                           {"properties", {{"dataSource", "sales"}, {"fields", "region, sales"}}}});
    // South's share is zero and gets no slice, though it keeps its legend entry. North is 5 of 20,
    // a quarter turn, drawn in steps of 6 degrees: 15 segments need 16 arc points, plus the
    // centre.
    ASSERT_EQ(pie.pages[0].polygons.size(), 2u);
    EXPECT_EQ(pie.pages[0].polygons[0].points.size(), 2u + 15u);  // 90 degrees: 15 segments
    EXPECT_EQ(pie.textsOf(0), (std::vector<std::string>{"north (5)", "south (0)", "east (15)"}));

    context.setRows("two", {json{{"value", 1}}, json{{"value", 2}}});
    EXPECT_EQ(draw({{"type", "radarChart"}, {"properties", {{"dataSource", "two"}}}}).textsOf(0),
              std::vector<std::string>{"(radar needs >= 3 points)"});
    EXPECT_EQ(draw({{"type", "xyChart"}, {"properties", {{"dataSource", "none"}}}}).textsOf(0),
              std::vector<std::string>{"(no rows for 'none')"});
    context.setRows("series", {json{{"t", "08:00"}, {"v", 5}}, json{{"t", "09:00"}, {"v", 9}}});
    const auto series = draw({{"type", "timeseriesChart"}, {"width", 200}, {"height", 100},
                              {"properties", {{"dataSource", "series"}, {"fields", "t,v"}}}});
    EXPECT_EQ(series.textsOf(0), (std::vector<std::string>{"9", "08:00", "09:00"}));
}

TEST_F(ShapeTest, BarcodesAndQrCodes) {
    const auto barcode = [&](const char* symbology, const std::string& value, double w = 200, double h = 60) {
        return draw({{"type", "barcode"}, {"width", w}, {"height", h},
                     {"properties", {{"symbology", symbology}, {"value", value}}}});
    };
    // Code 39 has no lowercase letters, so the value is raised to capitals. The start and stop
    // characters make six characters into eight.
    const auto c39 = barcode("code39", "abc-12");
    EXPECT_EQ(c39.textsOf(0), std::vector<std::string>{"ABC-12"});
    // A wide element is 2.5 narrow ones, so a character takes 6 + 3 * 2.5 = 13.5 units. Eight of
    // them and seven gaps of 1 make 108 + 7 = 115.
    ASSERT_EQ(c39.pages[0].rects.size(), 8u * 5u + 1u);  // five bars a character, then the outline
    // Ten narrow widths of quiet zone on each side of the 115 units.
    EXPECT_NEAR(c39.pages[0].rects[0].width, (200 - 12) / 135.0, 1e-9);
    EXPECT_NEAR(c39.pages[0].rects[0].x, 6 + 10 * (200 - 12) / 135.0, 1e-9);
    EXPECT_NEAR(c39.pages[0].rects[39].x + c39.pages[0].rects[39].width, 200 - 6 - 10 * (200 - 12) / 135.0, 1e-9);
    // The uppercase QR is not taken as a QR code and is drawn as Code 39. The asterisk is that
    // code's start and stop sign, so it is dropped from the value.
    EXPECT_EQ(barcode("QR", "a*b").textsOf(0), std::vector<std::string>{"AB"});
    // Here dropping what cannot be encoded leaves nothing, and a message takes the place of an
    // empty code.
    EXPECT_EQ(barcode("code39", "\xC3\xA9*").textsOf(0), std::vector<std::string>{"(no barcode value)"});

    const auto c128 = barcode("code128", "12");
    // Start, two digits and check symbol take 11 modules and three bars each, the stop 13 modules
    // and four bars: 57 modules and 16 bars. The first bar is two modules wide.
    EXPECT_EQ(c128.pages[0].rects.size(), 16u + 1u);
    EXPECT_NEAR(c128.pages[0].rects[0].width, 188.0 / (57 + 20) * 2, 1e-9);
    // Code 128 does not drop characters it cannot encode, as Code 39 does above; the whole value
    // is refused.
    EXPECT_EQ(barcode("code128", "caf\xC3\xA9").textsOf(0), std::vector<std::string>{"(unsupported Code 128 characters)"});

    context.setRows("serials", {json{{"serial", "SN-1"}}});
    const auto fromRow = draw({{"type", "barcode"}, {"properties", {{"dataSource", "serials"}, {"fields", "serial"}}}});
    EXPECT_EQ(fromRow.textsOf(0), std::vector<std::string>{"SN-1"});

    // A 21-module symbol (version 1) in a 100 x 160 box: a 100-pt square centred, four light
    // modules kept inside it on every side.
    const auto qr = barcode("qr", "HELLO", 100, 160);
    const auto& rects = qr.pages[0].rects;
    ASSERT_GT(rects.size(), 2u);
    const double module = 100.0 / (21 + 8);
    double minX = 1e9, minY = 1e9, maxX = 0;
    // Stops one short of the end because the last rectangle is the outline, which would spoil the
    // extremes and is not one module wide.
    for (std::size_t i = 0; i + 1 < rects.size(); ++i) {
        EXPECT_NEAR(rects[i].width, module, 1e-9);
        minX = std::min(minX, rects[i].x);
        minY = std::min(minY, rects[i].y);
        maxX = std::max(maxX, rects[i].x + rects[i].width);
    }
    EXPECT_NEAR(minX, 4 * module, 1e-9);
    // The box is 60 taller than the square, so 30 is left above it, below the offset of 100.
    EXPECT_NEAR(minY, 100 + 30 + 4 * module, 1e-9);
    EXPECT_NEAR(maxX, 100 - 4 * module, 1e-9);
    EXPECT_TRUE(qr.textsOf(0).empty());

    // 5000 bytes are more than the largest QR symbol can hold (2953 bytes).
    EXPECT_THROW(barcode("qr", std::string(5000, 'x')), ReportRenderError);
}

}  // namespace
}  // namespace ostrel::reporting
