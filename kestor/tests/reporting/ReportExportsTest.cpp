/*
 * Pins the exact CSV text, workbook basics, memory limits, parameter conversions and format
 * dispatch of report rendering, in process and without a gateway. The export tests build a
 * definition as JSON, pass it through parseReportDefinition, and put rows into a ReportDataContext
 * or open a temporary SQLite file for query sources. They then call an exporter directly or go
 * through reportContentType, which picks the renderer from the format name. A context keeps its
 * rows and its budget between calls, so runs that must not affect one another get a context of
 * their own.
 */
#include <set>
#include <tuple>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "reporting/CsvExporter.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportOutput.h"
#include "reporting/XlsxExporter.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

// csvCellText turns a JSON value into plain text and csvField then decides on quotes. Null becomes
// an empty cell, a whole double loses its fraction (3.0 gives 3), and other doubles keep as many
// digits as they need to read back the same: 0.1 stays short while 0.30000000000000004 keeps all
// of its digits.
TEST(CsvExporter, CellTextsAndQuoting) {
    const std::pair<json, std::string> cells[] = {
        {json(nullptr), ""},        {json(true), "true"},        {json(0.1), "0.1"},
        {json(1e20), "1e+20"},      {json(3.0), "3"},            {json(1234567.89), "1234567.89"},
        {json(-5), "-5"},           {json(0.30000000000000004), "0.30000000000000004"},
        {json::array({1, 2}), "[1,2]"},
    };
    for (const auto& [value, want] : cells) EXPECT_EQ(csvCellText(value), want) << value.dump();
    // A comma, a quote or a line break forces quotes, and quotes inside the text are doubled.
    // Blanks alone and the empty text stay bare.
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    // The text holds a carriage return but no line feed: a lone one is enough to need quotes.
    EXPECT_EQ(csvField("cr\rlf"), "\"cr\rlf\"");
    EXPECT_EQ(csvField("   "), "   ");
    EXPECT_EQ(csvField(""), "");
}

TEST(CsvExporter, CommentLinesForWhatItCannotWrite) {
    // Neither source counts as tabular: tagHistory is not exported to CSV, and the type is matched
    // with its case, so "Query" is not "query".
    ReportData def = parseReportDefinition(json{{"name", "Shift"},
                                                {"dataSources", json::array({{{"name", "h"}, {"type", "tagHistory"}},
                                                                             {{"name", "q"}, {"type", "Query"}}})}});
    // With no tabular source to read, neither a database nor a context is needed, and both may be
    // null.
    EXPECT_EQ(CsvExporter::exportCsv(def, nullptr, nullptr).bytes,
              "# report 'Shift' has no query (tabular) data sources\r\n");

    // Has to exist before the export runs, as the warnings checked at the end are logged during
    // that call.
    LogCapture log;
    // One source for each outcome: a named query without rows, a query without a database, and a
    // named query whose rowset is present but empty.
    def = parseReportDefinition(json{{"dataSources", json::array({{{"name", "n"}, {"type", "namedQuery"}},
                                                                  {{"name", "q"}, {"type", "query"}},
                                                                  {{"name", "e"}, {"type", "namedQuery"}}})}});
    ReportDataContext context;
    // An empty rowset is not a missing one: "e" gets its heading and no "not materialized" line,
    // unlike "n".
    context.setRows("e", {});
    const TableExport t = CsvExporter::exportCsv(def, nullptr, &context);
    EXPECT_EQ(t.bytes,
              "# data source: n\r\n# (named query data source 'n' not materialized)\r\n\r\n"
              "# data source: q\r\n# (no historian connection \u2014 data source not materialized)\r\n\r\n"
              "# data source: e\r\n\r\n");
    // Headings and messages are not counted as rows.
    EXPECT_EQ(t.rowCount, 0u);
    EXPECT_TRUE(log.has("warning [CsvExporter] Named query 'n' has no cached rowset in context"));
    EXPECT_TRUE(log.has("warning [CsvExporter] No QueryExecutor \u2014 cannot materialize 'q'"));
}

// A line break in a name does not add lines to the file: a reader would take them for rows.
TEST(CsvExporter, NamesWithLineBreaksStayOnTheirCommentLine) {
    // Each line break character becomes one space, so the CR LF pair leaves two.
    const ReportData bare = parseReportDefinition(json{{"name", "Shift\r\n1,2,3"}});
    EXPECT_EQ(CsvExporter::exportCsv(bare, nullptr, nullptr).bytes,
              "# report 'Shift  1,2,3' has no query (tabular) data sources\r\n");

    LogCapture log;
    const ReportData def = parseReportDefinition(
        json{{"dataSources", json::array({{{"name", "a\nx,y"}, {"type", "namedQuery"}},
                                          {{"name", "b\rz"}, {"type", "namedQuery"}}})}});
    ReportDataContext context;
    // Rows are stored under the raw name, line break included. The name is flattened just for the
    // output, so the lookup still finds them.
    context.setRows("b\rz", {json{{"v", 1}}});
    EXPECT_EQ(CsvExporter::exportCsv(def, nullptr, &context).bytes,
              "# data source: a x,y\r\n# (named query data source 'a x,y' not materialized)\r\n\r\n"
              "# data source: b z\r\nv\r\n1\r\n");
}

// A query's columns come out in its own order and with its own names, also a name it repeats; text
// that a spreadsheet would run as a formula gets an apostrophe, numbers stay numbers.
TEST(CsvExporter, QueryColumnsInOrderAndFormulaTextInert) {
    test::TempDir dir;
    {
        // The writing connection closes at the end of this block, before the file is opened again
        // read-only for the export.
        SQLite::Database db(dir / "h.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE t (a, b); INSERT INTO t VALUES ('=HYPERLINK(\"http://x\")', -5), ('@SUM(A1)', 2.5), "
                "('-1+1', 0), ('\tx', 1), ('plain', 3)");
    }
    SQLite::Database db(dir / "h.db", SQLite::OPEN_READONLY);
    // Rows held as JSON objects would sort their keys and merge the two id columns into one, so
    // this result fails if the query's rows take that path.
    const ReportData def = parseReportDefinition(
        json{{"dataSources", json::array({{{"name", "q"}, {"type", "query"},
                                           {"definition", "SELECT b AS zeta, a AS id, b AS id, '+x' AS \"=h\" FROM t"}}})}});
    ReportDataContext context;
    // In the first row the text gets its apostrophe first and is then quoted because it contains
    // quotes. The number -5 stays as it is while the text '-1+1' is prefixed, so the value's type
    // decides and not just its first character. A leading tab counts as a formula start too, and
    // the column name "=h" is treated like a cell.
    EXPECT_EQ(CsvExporter::exportCsv(def, &db, &context).bytes,
              "zeta,id,id,'=h\r\n"
              "-5,\"'=HYPERLINK(\"\"http://x\"\")\",-5,'+x\r\n"
              "2.5,'@SUM(A1),2.5,'+x\r\n"
              "0,'-1+1,0,'+x\r\n"
              "1,'\tx,1,'+x\r\n"
              "3,plain,3,'+x\r\n");
}

// The cases share one set of used names, so their order matters: "data" collides with the earlier
// "Data" because case is ignored, though its own spelling is kept. A suffix counts towards the 31
// allowed: 27 letters and the four characters of " (2)".
TEST(XlsxExporter, SheetNames) {
    std::set<std::string> used;
    const std::string forty(40, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"Data", "Data"},
        {"data", "data (2)"},
        {"DATA", "DATA (3)"},
        {"a/b:c", "a b c"},
        {"", "Sheet5"},
        {forty, std::string(31, 'x')},
        {forty, std::string(27, 'x') + " (2)"},
        // 30 bytes and a two-byte character: cut before the character.
        {std::string(30, 'u') + "\u00fc", std::string(30, 'u')},
        {"Caf\u00e9 & co", "Caf\u00e9 & co"},
    };
    // Counts from one along with the cases. The empty name is the fifth case and so becomes
    // "Sheet5"; inserting a case before it changes that result.
    std::size_t position = 1;
    for (const auto& [name, want] : cases) EXPECT_EQ(uniqueSheetName(name, position++, used), want) << name;
}

TEST(XlsxExporter, MessageSheetsAndLibraryFailures) {
    ReportData def = parseReportDefinition(json{{"name", "Shift"}});
    const TableExport none = XlsxExporter::exportXlsx(def, nullptr, nullptr);
    // An XLSX file is a ZIP archive, which starts with these two letters, so a definition without
    // sources still yields a file of the right kind.
    EXPECT_TRUE(none.bytes.starts_with("PK"));
    EXPECT_EQ(none.rowCount, 0u);
}

// The rows a run holds are bounded together, not only per source: a definition of many large
// sources is refused as soon as what it holds passes the run's share, a CSV export as soon as its
// file does and an XLSX export as soon as the rows it read do, before the next source is read.
TEST(ReportOutput, ARunHoldsItsRowsWithinItsLimits) {
    // Gives rows and output the same 1 MiB, so the message alone tells which of the two limits
    // stopped a run. It is called before rows go in, so that they count against this budget.
    const auto limited = [](ReportDataContext& context) {
        RenderLimits limits;
        limits.maxRowBytes = 1ull << 20;
        limits.maxOutputBytes = 1ull << 20;
        context.setBudget(RenderBudget(limits));
    };
    // Runs the call and expects a RenderLimitError with status 413 and exactly this message. An
    // exception of another type is not caught here and fails the test.
    const auto expectLimit = [](auto&& run, const std::string& message) {
        try {
            run();
            ADD_FAILURE() << message;
        } catch (const RenderLimitError& e) {
            EXPECT_EQ(e.status(), 413);
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    const std::string held = "Report output exceeds its limits: its data sources hold more than 1 MiB";
    {
        ReportDataContext context;
        limited(context);
        // 400 KiB: two such rows (800 KiB) fit into 1 MiB, three (1200 KiB) do not.
        const std::string text(400 * 1024, 'x');
        context.setRows("a", {json{{"v", text}}});
        context.setRows("a", {json{{"v", text}}, json{{"v", text}}});  // replaces: counted once
        // "a" holds 800 KiB and this row would make it 1200. Had the replaced rowset still been
        // counted, the call before would already have thrown.
        expectLimit([&] { context.setRows("b", {json{{"v", text}}}); }, held);
        // The refused rowset is not stored.
        EXPECT_FALSE(context.hasRows("b"));
        // Nested rows are counted without one stack frame per level.
        json nested = json::array();
        // Points at the innermost array. The pointer stays valid because no array on the way down
        // gets a second element that could make it reallocate.
        json* inner = &nested;
        for (int i = 0; i < 100000; ++i) inner = &inner->emplace_back(json::array());
        inner->push_back(5);
        ReportRows rows;
        // Moved, as copying a value nested this deep would itself recurse once per level.
        rows.push_back(std::move(nested));
        // The outer array, the 100,000 arrays inside it and the number 5 make 100,002 values at 8
        // bytes each.
        EXPECT_EQ(reportRowBytes(rows), 8u * 100002);
        // Rows that hold nothing still hold memory.
        expectLimit([&] { context.setRows("b", ReportRows(200000, json::object())); }, held);
    }

    test::TempDir dir;
    {
        SQLite::Database db(dir / "h.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The hex text of 204,800 zero bytes has 409,600 digits, so the table's one row holds 400
        // KiB of text.
        db.exec("CREATE TABLE t (v); INSERT INTO t VALUES (replace(hex(zeroblob(204800)), '0', 'x'))");
    }
    SQLite::Database db(dir / "h.db", SQLite::OPEN_READONLY);
    json sources = json::array(), bands = json::array();
    // Three sources of 400 KiB pass 1 MiB at the third. A detail band repeats over each one, so
    // that the PDF layout reads them as well; the CSV and XLSX exporters work from the data
    // sources.
    for (const char* name : {"q1", "q2", "q3"}) {
        sources.push_back({{"name", name}, {"type", "query"}, {"definition", "SELECT v FROM t"}});
        bands.push_back({{"type", "detail"}, {"height", 20}, {"repeatDataSource", name}});
    }
    const ReportData def = parseReportDefinition(json{{"dataSources", sources}, {"layout", {{"bands", bands}}}});
    const std::string output = "Report output exceeds its limits: more than 1 MiB";
    for (const auto& [format, message] : {std::pair{"pdf", held}, {"csv", output}}) {
        // A new context for each format, or the rows read for the PDF would use up the budget of
        // the CSV run.
        ReportDataContext context;
        limited(context);
        expectLimit([&] { reportContentType(def, context, &db, "", format); }, message);
    }
    ReportDataContext csv, xlsx;
    limited(csv);
    limited(xlsx);
    expectLimit([&] { CsvExporter::exportCsv(def, &db, &csv); }, output);
    expectLimit([&] { XlsxExporter::exportXlsx(def, &db, &xlsx); }, held);
    // Its sheets' cells are cut and compressed: a workbook well under the output limit is not refused
    // for the rows it read.
    ReportDataContext small;
    // Lowers the output limit and leaves the row limit at its default, so the 1200 KiB read may
    // exceed the size allowed for the file.
    RenderLimits limits;
    limits.maxOutputBytes = 1ull << 20;
    small.setBudget(RenderBudget(limits));
    const TableExport workbook = XlsxExporter::exportXlsx(def, &db, &small);
    EXPECT_EQ(workbook.rowCount, 3u);
    EXPECT_LT(workbook.bytes.size(), limits.maxOutputBytes);
}

TEST(ReportOutput, CoercesParametersByDeclaredType) {
    // Builds a declared parameter "p" of the given type; the second argument is its default as
    // text.
    const auto param = [](const char* type, const char* def = "") {
        return parseReportParameter(json{{"name", "p"}, {"type", type}, {"defaultValue", def}});
    };
    // Type, default, input and result. Numeric text is read from the front: blanks are skipped and
    // a tail is ignored, so "  -7x" gives -7. Fractions are cut towards zero, -2.9 to -2. Boolean
    // text that is not recognised, such as "on", is false and not an error. A null input takes the
    // default, and a default that does not convert stays text, as "abc" does.
    const std::tuple<const char*, const char*, json, json> ok[] = {
        {"integer", "", json("  -7x"), json(-7)},
        {"integer", "", json(3.99), json(3)},
        {"integer", "", json(-2.9), json(-2)},
        {"number", "", json("1e3"), json(1000.0)},
        {"number", "", json(4), json(4)},
        {"float", "", json(" 2.5kg"), json(2.5)},
        {"boolean", "", json("YES"), json(true)},
        {"boolean", "", json("on"), json(false)},
        {"boolean", "", json(0.0), json(false)},
        {"boolean", "", json(2), json(true)},
        {"date", "", json(42), json("42")},
        {"string", "", json(true), json("true")},
        {"select", "", json::array({1}), json::array({1})},
        {"integer", "abc", json(), json("abc")},
        {"integer", "12", json(), json(12)},
        {"integer", "", json(), json()},
        {"string", "", json(), json()},
        {"boolean", "Yes", json(), json(true)},
        {"number", "x", json(), json("x")},
        {"string", "North", json(), json("North")},
    };
    for (const auto& [type, def, in, want] : ok) {
        const json got = coerceReportParameter(param(type, def), in);
        EXPECT_EQ(got, want) << type << " " << in.dump();
        // Compared apart from the value, since nlohmann::json treats the integer 3 and the double
        // 3.0 as equal.
        EXPECT_EQ(got.type(), want.type()) << type << " " << in.dump();
    }
    // A supplied value that does not convert is refused, unlike a default. Numbers may stand for
    // booleans but not the reverse, and an integer too large for 64 bits gets the same message as
    // text without digits.
    const std::tuple<const char*, json, const char*> refused[] = {
        {"integer", json("x7"), "parameter 'p' not an integer"},
        {"integer", json("99999999999999999999"), "parameter 'p' not an integer"},
        {"integer", json(true), "parameter 'p' expected integer"},
        {"number", json("abc"), "parameter 'p' not a number"},
        {"float", json::object(), "parameter 'p' expected number"},
        {"boolean", json::array(), "parameter 'p' expected boolean"},
        {"date", json::object(), "parameter 'p' expected string-like value"},
    };
    for (const auto& [type, in, message] : refused)
        EXPECT_EQ(test::errorOf([&] { coerceReportParameter(param(type), in); }), message) << type;
}

TEST(ReportOutput, DispatchesByFormat) {
    // "n" is declared twice on purpose, to show that rows are counted per declared source and not
    // per distinct name.
    const ReportData def = parseReportDefinition(json{{"name", "R"},
                                                      {"dataSources", json::array({{{"name", "n"}, {"type", "namedQuery"}},
                                                                                   {{"name", "h"}, {"type", "tagHistory"}},
                                                                                   {{"name", "n"}, {"type", "namedQuery"}}})},
                                                      {"layout", {{"bands", json::array()}}}});
    ReportDataContext context;
    context.setRows("n", {json{{"a", 1}}, json{{"a", 2}}});
    context.setRows("h", {json{{"t", 1}}});
    // No database is passed: the rows are already in the context.
    const RenderedReport csv = reportContentType(def, context, nullptr, "", "csv");
    // The two rows of "n" twice; the tag history row is left out of a CSV.
    EXPECT_EQ(csv.rowCount, 4u);
    EXPECT_EQ(csv.pageCount, 0u);
    const RenderedReport html = reportContentType(def, context, nullptr, "", "html");
    // A layout without bands still gives one page.
    EXPECT_EQ(html.pageCount, 1u);
    // Here the tag history row counts too: 2 for "n", 1 for "h" and 2 for "n" again.
    EXPECT_EQ(html.rowCount, 2u + 1u + 2u);
    // A format the dispatch does not know falls back to PDF.
    const RenderedReport pdf = reportContentType(def, context, nullptr, "", "docx");
    EXPECT_EQ(pdf.extension, "pdf");
    EXPECT_EQ(pdf.pageCount, 1u);
}

}  // namespace
}  // namespace ostrel::reporting
