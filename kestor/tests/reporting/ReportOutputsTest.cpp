// The report outputs read back by independent tools: poppler and qpdf for PDF, zbar for the
// symbols, Python's html.parser, csv module and openpyxl for HTML, CSV and XLSX.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "reporting/ReportDataContext.h"
#include "ReportDriver.h"
#include "ReportTestSupport.h"
#include "support/LogCapture.h"

namespace ostrel::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sets an environment variable for one test.
class ScopedEnv {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // unset variable leaves old_ empty, so the destructor can tell "was unset" from "was empty".
    // Only the pointer to the name is kept, so the name must outlive the object, as a literal
    // does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Each test gets its own temporary folder with an order database and an asset folder, so no output
// of one test is found by another.
class ReportOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        db = dir.path() + "/history.db";
        // The sqlite3 command line builds the database from the SQL fixture. A failed assertion in
        // SetUp keeps the test body from running, so no test reports on a half-made database.
        const auto made = runProcess({"/usr/bin/sqlite3", db, ".read " + fixturePath("orders.sql")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // The asset folder is one level below "assets", so the '../x.png' that the report names
        // points at the copy made next to it.
        assets = dir.path() + "/assets/Plant";
        fs::create_directories(assets);
        fs::copy_file(fixturePath("logo.png"), assets + "/logo.png");
        // A readable image outside the asset folder, which the report must not embed.
        fs::copy_file(fixturePath("logo.png"), dir.path() + "/assets/x.png");
    }

    // The outside tools take file names, so rendered bytes go to disk first and the path comes
    // back for the command line.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.path() + "/" + name;
        spit(path, bytes);
        return path;
    }

    // The PDF and HTML tests share this one report with the same parameter, database and assets.
    // Only the format differs, so their page counts and texts can be held to the same values.
    reporting::RenderedReport siteReport(const std::string& format) {
        ReportFixture f;
        f.definition = fixtureJson("site_report.json");
        f.parameters = {{"site", "S\u00fcd"}};
        f.historyDb = db;
        f.assetDir = assets;
        f.format = format;
        return renderReportFixture(f);
    }

    // The PDF's pages, text and fonts as poppler reads them.
    void expectSiteReportPdf(const reporting::RenderedReport& r, const std::string& embeddedFont) {
        // A failed ASSERT here leaves only this helper. The calling test goes on with its own
        // checks afterwards.
        ASSERT_EQ(r.contentType, "application/pdf");
        const std::string pdf = write("site.pdf", r.bytes);
        // 60 orders of "Süd" at 20 pt in a body of 650 pt: 2 pages.
        EXPECT_EQ(r.pageCount, 2u);
        EXPECT_EQ(r.rowCount, 60u);
        // The line break after the 2 belongs to the match: without it, a count such as 20 would
        // pass too.
        EXPECT_NE(toolOutput({"/usr/bin/pdfinfo", pdf}).find("Pages:           2\n"), std::string::npos);
        // Starts at a value that is not success, and toolOutput overwrites it with the exit code.
        // qpdf ends with 0 only when it found neither errors nor warnings.
        int checkExit = -1;
        toolOutput({"/usr/bin/qpdf", "--check", pdf}, &checkExit);
        EXPECT_EQ(checkExit, 0);

        const std::string text = toolOutput({"/usr/bin/pdftotext", "-layout", pdf, "-"});
        std::size_t headers = 0;
        // Each hit moves the search on by one byte, so the loop counts every place where the
        // header occurs and ends at npos.
        for (std::size_t at = 0; (at = text.find("S\u00fcd Page 1 of 2", at)) != std::string::npos; ++at) ++headers;
        EXPECT_EQ(headers, 2u) << text;  // regular and bold
        EXPECT_NE(text.find("S\u00fcd Page 2 of 2"), std::string::npos);
        EXPECT_NE(text.find("Temperature in \u00b0C, <b>not</b> & \"quoted\""), std::string::npos) << text;
        EXPECT_NE(text.find("Item 1 "), std::string::npos);
        // The blank after the number matters: "Item 4" alone would also match "Item 40".
        EXPECT_EQ(text.find("Item 4 "), std::string::npos);  // a North order
        // The columns are matched with any run of blanks, since -layout pads the text to copy the
        // page. Order 2 has quantity 6 and price 2.60, with the trailing zero kept by the number
        // format.
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(Item 2 +6 +2\.60)"))) << text;
        EXPECT_NE(text.find("Total qty 7200 in 60 orders"), std::string::npos) << text;

        const std::string fonts = toolOutput({"/usr/bin/pdffonts", pdf});
        // The expression follows the columns of pdffonts: name, type, encoding, then "yes" for
        // embedded. A search rather than a full match lets a subset prefix stand before the font
        // name.
        EXPECT_TRUE(std::regex_search(fonts, std::regex(embeddedFont + R"(\S* +CID TrueType +Identity-H +yes)")))
            << fonts;
        EXPECT_NE(fonts.find("Helvetica-Bold "), std::string::npos) << fonts;
        EXPECT_NE(fonts.find("Helvetica-Oblique "), std::string::npos) << fonts;

        // The logo from the asset folder, and nothing read from beside it.
        const std::string images = toolOutput({"/usr/bin/pdfimages", "-list", pdf});
        // The listing opens with two heading lines, so 2 + 2 lines leave two image rows. An
        // embedded x.png would add to them.
        EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 2) << images;
    }

    TempDir dir;
    std::string db;
    std::string assets;
};

TEST_F(ReportOutputs, PdfEmbedsGeistAndWritesUmlautsInEveryFont) {
    // The fonts are looked for beside the built program. Where they were not fetched the test is
    // skipped, because the fallback font would fail the name check.
    const std::string fonts = fs::path(kestorBinary()).parent_path() / "fonts";
    if (!fs::exists(fonts + "/Geist-Regular.ttf")) GTEST_SKIP() << "Geist-Regular.ttf not fetched";
    // Set before the render, and restored when the test ends, so the font folder does not leak
    // into the next test.
    ScopedEnv env("OSTREL_FONTS_DIR", fonts);
    LogCapture log;
    expectSiteReportPdf(siteReport("pdf"), "Geist-Regular");
    // The file does exist beside the asset folder, yet it is reported as not found: a path that
    // leaves the folder counts as absent. The two-page report logs it twice.
    EXPECT_EQ(log.countContaining("[ShapeRenderers] image 'outside' file not found: '../x.png'"), 2);
    // The query runs once for the band, even though its rows spread over two pages and the page
    // total is printed too.
    EXPECT_EQ(log.countContaining("[BandFlow] Materializing query DS 'orders' for band 'row'"), 1);
}

TEST_F(ReportOutputs, PdfEmbedsDejaVuSansWithoutGeist) {
    if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "fonts-dejavu-core missing";
    TempDir noFonts;
    // An empty font folder stands in for an installation without Geist, which makes the renderer
    // turn to the system's DejaVu Sans.
    ScopedEnv env("OSTREL_FONTS_DIR", noFonts.path());
    // The format "docx" also yields a PDF: the helper first checks the content type for
    // application/pdf.
    expectSiteReportPdf(siteReport("docx"), "DejaVuSans");
}

TEST_F(ReportOutputs, SymbolsDecodeToTheirValues) {
    ReportFixture f;
    f.definition = fixtureJson("barcodes.json");
    // The value mixes upper and lower case, which plain Code 39 cannot carry, so it shows that
    // Code 128 keeps the case.
    f.rows = {{"serials", json::array({{{"serial", "Lot 42/a"}}})}};
    const std::string pdf = write("codes.pdf", renderReportFixture(f).bytes);
    // The page is drawn at 300 dpi so that the narrow bars stay wide enough to be decoded.
    ASSERT_EQ(runProcess({"/usr/bin/pdftoppm", "-r", "300", "-png", pdf, dir.path() + "/codes"}).exitCode, 0);
    // pdftoppm adds a page number to the given prefix, so the file is found by its extension. The
    // iterator does not descend into "assets", so the logo files there cannot be taken for the
    // page.
    std::string png;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".png") png = e.path().string();
    ASSERT_FALSE(png.empty());
    // zbarimg prints one "TYPE:value" line per symbol. The line break in each expected text pins
    // the end of the value, so extra characters would fail.
    std::string decoded = toolOutput({"/usr/bin/zbarimg", "-q", png});
    EXPECT_NE(decoded.find("CODE-39:LOT-4711\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("CODE-128:Lot 42/a\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("QR-Code:https://plant.example/lot/LOT-4711?site=S\u00fcd\n"), std::string::npos) << decoded;
}

TEST_F(ReportOutputs, HtmlHasOneBlockPerPageAndEscapedText) {
    const auto r = siteReport("html");
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(r.extension, "html");
    // The parser script reads this file as a browser would see it: character references are turned
    // back into characters, and page blocks, image sources, texts and the title are gathered
    // separately.
    const std::string html = write("site.html", r.bytes);
    const std::string script = R"(
import html.parser, json, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.pages = 0; self.imgs = []; self.texts = []; self.title = ''; self.in_title = False
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'div' and a.get('class') == 'ostrel-page': self.pages += 1
        if tag == 'img': self.imgs.append(a['src'][:22])
        self.in_title = tag == 'title'
    def handle_endtag(self, tag): self.in_title = False
    def handle_data(self, d):
        if self.in_title: self.title += d
        elif d.strip(): self.texts.append(d)
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps({'pages': p.pages, 'imgs': p.imgs, 'texts': p.texts, 'title': p.title}))
)";
    // If Python fails, toolOutput returns a text starting with "exit", which json::parse rejects
    // with an exception. A broken script therefore cannot pass as an empty result.
    const json parsed = json::parse(toolOutput({"/usr/bin/python3", "-c", script, html}));
    EXPECT_EQ(parsed["pages"], r.pageCount);
    EXPECT_EQ(r.pageCount, 2u);
    EXPECT_EQ(parsed["title"], "Site <Report>");
    // The script keeps the first 22 characters of each source, exactly the length of
    // "data:image/png;base64,". Two entries mean that the image outside the asset folder left no
    // tag with a source.
    EXPECT_EQ(parsed["imgs"], json::array({"data:image/png;base64,", "data:image/png;base64,"}));
    const auto texts = parsed["texts"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Temperature in \u00b0C, <b>not</b> & \"quoted\""), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "S\u00fcd Page 2 of 2"), texts.end());
    // The parsed texts above are already unescaped, so the escaping itself has to be checked in
    // the raw bytes.
    EXPECT_NE(r.bytes.find("&lt;b&gt;not&lt;/b&gt; &amp; &quot;quoted&quot;"), std::string::npos);
}

TEST_F(ReportOutputs, CsvReadsBackTheExactRows) {
    ReportFixture f;
    f.definition = {{"name", "Export"},
                    {"dataSources", json::array({{{"name", "Data"}, {"type", "namedQuery"}},
                                                 {{"name", "hist"}, {"type", "tagHistory"}},
                                                 {{"name", "data"}, {"type", "namedQuery"}}})}};
    f.rows = fixtureJson("export_rows.json");
    // A tag history source is given a row on purpose: the count of 6 below is 4 rows of "Data" and
    // 2 of "data", so this row is not exported.
    f.rows["hist"] = json::array({{{"x", 1}}});
    f.format = "csv";
    const auto r = renderReportFixture(f);
    EXPECT_EQ(r.pageCount, 0u);
    EXPECT_EQ(r.rowCount, 6u);
    EXPECT_EQ(r.contentType, "text/csv; charset=utf-8");
    // Quotes inside a field are doubled, and the field's own line break stays a bare line feed
    // while records end with CR LF.
    EXPECT_NE(r.bytes.find("\"a, \"\"quoted\"\"\nline\""), std::string::npos);
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 2), "\r\n");
    // An empty line parts the sources. The columns are the union over the rows: the first row has
    // no c and ends in an empty field, the second has no b and leaves a gap in the middle.
    EXPECT_NE(r.bytes.find("\r\n\r\n# data source: data\r\na,b,c\r\n2,1,\r\n4,,3\r\n"), std::string::npos) << r.bytes;

    const std::string csv = write("export.csv", r.bytes);
    const std::string script = R"(
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
print(json.dumps(rows))
)";
    const json rows = json::parse(toolOutput({"/usr/bin/python3", "-c", script, csv}));
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0], json::array({"# data source: Data"}));
    // The column "extra" has a value only in the last row, and it follows the columns of the first
    // row.
    EXPECT_EQ(rows[1], json::array({"count", "note", "ok", "tag", "value", "extra"}));
    EXPECT_EQ(rows[2], json::array({"3", "a, \"quoted\"\nline", "true", "Line1/Temp", "1234567.89", ""}));
    EXPECT_EQ(rows[3], json::array({"-5", "  spaces  ", "false", "Line1/Flow", "0.1", ""}));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the digits survive only if the
    // integer is never converted to one.
    EXPECT_EQ(rows[4], json::array({"9007199254740993", "S\u00fcd \u00b0C", "", "Line1/Level", "3", ""}));
    EXPECT_EQ(rows[5], json::array({"", "ctl\u0001x", "", "Line1/Mass", "1e+20", "[1,2]"}));
    // CSV rows 2 to 5 are source rows 0 to 3, after the marker line and the heading. Reading
    // column 4 back must give the very same double, not just a near one.
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(std::stod(rows[static_cast<std::size_t>(i)][4].get<std::string>()),
                  f.rows["Data"][static_cast<std::size_t>(i - 2)]["value"].get<double>());
}

TEST_F(ReportOutputs, XlsxHasASheetPerSourceWithTypedCells) {
    ReportFixture f;
    f.definition = {{"name", "Export"},
                    {"dataSources", json::array({{{"name", "Data"}, {"type", "namedQuery"}},
                                                 {{"name", "data"}, {"type", "namedQuery"}},
                                                 {{"name", "orders"}, {"type", "query"},
                                                  {"definition", "SELECT id, price FROM orders WHERE site = :site"}},
                                                 {{"name", "History"}, {"type", "namedQuery"}},
                                                 {{"name", "missing"}, {"type", "namedQuery"}}})},
                    {"parameters", json::array({{{"name", "site"}, {"defaultValue", "North"}}})}};
    // The fixture has rows for "Data" and "data" but none for "missing", which leads to the
    // message checked at the end.
    f.rows = fixtureJson("export_rows.json");
    f.rows["History"] = json::array({{{"x", 1}}});
    f.historyDb = db;
    f.format = "excel";
    const auto r = renderReportFixture(f);
    EXPECT_EQ(r.extension, "xlsx");
    // Four rows of "Data", two of "data", 20 orders of the default site "North" and one of
    // "History". The source without rows adds nothing.
    EXPECT_EQ(r.rowCount, 4u + 2u + 20u + 1u);
    const std::string xlsx = write("export.xlsx", r.bytes);
    const std::string script = R"(
import json, re, sys, zipfile, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
parts = zipfile.ZipFile(sys.argv[1])
raw_controls = [n for n in parts.namelist() if re.search(rb'[\x00-\x08\x0b\x0c\x0e-\x1f]', parts.read(n))]
out = {'names': wb.sheetnames, 'sheets': {}, 'rawControls': raw_controls}
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows():
        rows.append([[type(c.value).__name__, c.value if not isinstance(c.value, float) else repr(c.value), c.font.b]
                     for c in row])
    out['sheets'][ws.title] = rows
print(json.dumps(out))
)";
    const json book = json::parse(toolOutput({"/usr/bin/python3", "-c", script, xlsx}));
    // Excel compares sheet names without regard to case, so "data" gets a number, and it reserves
    // "History", so the fourth source becomes "Sheet4".
    EXPECT_EQ(book["names"], json::array({"Data", "data (2)", "orders", "Sheet4", "missing"}));
    // Each cell is a triple of Python type, value and bold. Floats arrive as their repr, so the
    // comparison is on exact digits.
    const json& data = book["sheets"]["Data"];
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(data[0][0], json::array({"str", "count", true}));
    EXPECT_EQ(data[1][0], json::array({"int", 3, false}));
    EXPECT_EQ(data[1][1], json::array({"str", "a, \"quoted\"\nline", false}));
    EXPECT_EQ(data[1][2], json::array({"bool", true, false}));
    EXPECT_EQ(data[1][4], json::array({"float", "1234567.89", false}));
    EXPECT_EQ(data[2][4], json::array({"float", "0.1", false}));
    // Excel keeps numbers as doubles, so an integer beyond 2^53 is written as text rather than
    // rounded.
    EXPECT_EQ(data[3][0], json::array({"str", "9007199254740993", false}));
    EXPECT_EQ(data[3][2][0], "NoneType");
    EXPECT_EQ(data[3][4][0], "int");
    EXPECT_EQ(data[3][4][1], 3);
    EXPECT_EQ(data[4][4], json::array({"float", "1e+20", false}));
    EXPECT_EQ(data[4][5], json::array({"str", "[1,2]", false}));
    // A control character is escaped in the XML, never written raw.
    EXPECT_EQ(book["rawControls"], json::array());
    // Only the start is compared, so the check does not depend on how the reader gives back the
    // escaped character.
    EXPECT_TRUE(data[4][1][1].get<std::string>().starts_with("ctl")) << data[4][1];
    EXPECT_EQ(book["sheets"]["orders"].size(), 21u);
    EXPECT_EQ(book["sheets"]["missing"][0][0][1], "Named query data source 'missing' not materialized");
}

}  // namespace
}  // namespace ostrel::test
