// Report rendering beside the bare libraries doing the same drawing in the same run:
//   BM_ReportPdf / BM_BareLibharuPdf: 50,000 rows of two text columns with a rule under each,
//     a boxed page header and a page footer, ~1,100 pages; items_per_second is pages/s.
//   BM_ReportXlsx / BM_BareXlsxwriter: 50,000 x 8 cells; items_per_second is cells/s.
//   BM_CrossTabDistinctKeys / BM_CrossTabRepeatedKeys: one cross tab over 20,000 rows whose row and
//     column keys are all different, beside the same rows over 10 x 10 keys; items_per_second is rows/s.
// peak_rss_mb is the process's peak so far: run one case alone (--benchmark_filter) to read
// its own peak.
#include <sys/resource.h>

#include <cstdlib>
#include <format>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <xlsxwriter.h>

#include "reporting/BindingEngine.h"
#include "reporting/FontSearch.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportOutput.h"
#include "reporting/ShapeRenderers.h"
#include "reporting/ReportDriver.h"

namespace {

using nlohmann::json;

constexpr int kRows = 50000;
constexpr double kRowHeight = 14.4;  // 45 rows on a letter page between header and footer

// Linux gives ru_maxrss in KiB, hence the division by 1024. The figure never falls during a
// process, so a later case inherits the peak of an earlier one.
double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Built once and shared by both PDF cases, so they draw identical text. Both fetch it before their
// timed loop.
const json& pdfRows() {
    static const json rows = [] {
        json r = json::array();
        for (int i = 0; i < kRows; ++i)
            r.push_back({{"a", std::format("Item {:05} of the shift", i)}, {"b", std::format("{:.2f} kg", i * 1.37)}});
        return r;
    }();
    return rows;
}

// BM_BareLibharuPdf repeats this geometry by hand, so a change to a position, size or band height
// here must be made there too or the two stop drawing the same page.
json pdfDefinition() {
    const auto text = [](const char* id, double x, const char* binding) {
        return json{{"id", id}, {"type", "textField"}, {"x", x}, {"y", 2}, {"width", 250}, {"height", 12},
                    {"binding", binding}, {"properties", {{"fontSize", 9}}}};
    };
    // The source name "rows" ties three places together: this entry, the detail band's
    // repeatDataSource and the key BM_ReportPdf uses in fixture.rows.
    json definition = json::parse(R"({"name": "Bench", "dataSources": [{"name": "rows", "type": "namedQuery"}]})");
    definition.update({{"layout",
                  {{"bands",
                    json::array({{{"id", "head"}, {"type", "page-header"}, {"height", 36},
                                  {"shapes", json::array({{{"type", "rectangle"}, {"x", 36}, {"y", 0}, {"width", 540},
                                                           {"height", 30}, {"properties", {{"fill", "#eef1f4"}}}},
                                                          {{"type", "label"}, {"x", 42}, {"y", 8}, {"width", 400},
                                                           {"height", 16},
                                                           {"properties", {{"text", "Shift report"}, {"fontSize", 12}}}}})}},
                                 {{"id", "row"}, {"type", "detail"}, {"height", kRowHeight}, {"repeatDataSource", "rows"},
                                  {"shapes", json::array({text("a", 36, "{row.a}"), text("b", 300, "{row.b}"),
                                                          {{"type", "line"}, {"x", 36}, {"y", 14}, {"width", 540},
                                                           {"height", 0},
                                                           {"properties", {{"stroke", "#ccd3da"}, {"strokeWidth", 0.5}}}}})}},
                                 {{"id", "foot"}, {"type", "page-footer"}, {"height", 36},
                                  {"shapes", json::array({{{"type", "label"}, {"x", 36}, {"y", 10}, {"width", 540},
                                                           {"height", 16},
                                                           {"properties", {{"text", "Page {page.current} of {page.total}"},
                                                                           {"fontSize", 8}, {"alignH", "center"}}}}})}}})}}}});
    return definition;
}

void BM_ReportPdf(benchmark::State& state) {
    ostrel::test::ReportFixture fixture;
    fixture.definition = pdfDefinition();
    fixture.rows = {{"rows", pdfRows()}};
    std::uint64_t pages = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto r = ostrel::test::renderReportFixture(fixture);
        // Pages are summed from what the renderer reports, not from an assumed count, so the pages
        // counter shows whether the layout still matches the bare case's 1,112.
        pages += r.pageCount;
        bytes = r.bytes.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(pages));
    // The sum is divided by the iterations to give pages per document, while the item count above
    // needs the total.
    state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
    state.counters["pdf_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_mb"] = peakRssMb();
}

// PDF coordinates grow upwards, so top is the upper edge and the box extends down to top - h: the
// page title, with top 748 and height 16, spans 748 to 732. The fill is set to black on each call
// because the header box leaves its light grey behind.
void bareText(HPDF_Page page, HPDF_Font font, double x, double top, double w, double h, const std::string& text,
              HPDF_TextAlignment align, double size) {
    HPDF_Page_SetRGBFill(page, 0, 0, 0);
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(size));
    HPDF_Page_TextRect(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(top), static_cast<HPDF_REAL>(x + w),
                       static_cast<HPDF_REAL>(top - h), text.c_str(), align, nullptr);
    HPDF_Page_EndText(page);
}

void BM_BareLibharuPdf(benchmark::State& state) {
    const json& rows = pdfRows();
    const auto fontPath = ostrel::reporting::findReportFont();
    std::uint64_t pages = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        HPDF_Doc doc = HPDF_New(nullptr, nullptr);
        // Set before any page is added, because libharu chooses a page's stream filter when it
        // creates the page.
        HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
        // The "UTF-8" encoding requested for the TrueType font is available only after this call.
        HPDF_UseUTFEncodings(doc);
        // Without a font file the built-in Helvetica is used and nothing is embedded, so pdf_mb
        // also depends on which fonts the host has.
        HPDF_Font font = fontPath ? HPDF_GetFont(doc, HPDF_LoadTTFontFromFile(doc, fontPath->c_str(), HPDF_TRUE), "UTF-8")
                                  : HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
        const int perPage = 45;
        // Rounds up: (50,000 + 44) / 45 gives 1,112 pages. The first 1,111 hold 49,995 rows and
        // the last holds the remaining 5, which is why the row loop is capped at kRows.
        const int pageCount = (kRows + perPage - 1) / perPage;
        for (int p = 0; p < pageCount; ++p) {
            HPDF_Page page = HPDF_AddPage(doc);
            HPDF_Page_SetWidth(page, 612);
            HPDF_Page_SetHeight(page, 792);
            HPDF_Page_SetRGBFill(page, 0.93f, 0.945f, 0.957f);
            // Rectangle takes the lower left corner, so the box's bottom is 792 - 36 - 30 = 726
            // and its top is 756, 36 points below the page's top edge.
            HPDF_Page_Rectangle(page, 36, 792 - 36 - 30, 540, 30);
            HPDF_Page_Fill(page);
            bareText(page, font, 42, 792 - 44, 400, 16, "Shift report", HPDF_TALIGN_LEFT, 12);
            for (int i = p * perPage; i < std::min(kRows, (p + 1) * perPage); ++i) {
                // Rows start at 720, below a 36-point margin and the 36-point header. The 45th row
                // starts at 720 - 44 * 14.4 = 86.4 and ends at 72, exactly where the footer
                // begins.
                const double top = 792 - 72 - (i - p * perPage) * kRowHeight;
                bareText(page, font, 36, top - 2, 250, 12, rows[static_cast<std::size_t>(i)]["a"].get<std::string>(),
                         HPDF_TALIGN_LEFT, 9);
                bareText(page, font, 300, top - 2, 250, 12, rows[static_cast<std::size_t>(i)]["b"].get<std::string>(),
                         HPDF_TALIGN_LEFT, 9);
                HPDF_Page_SetRGBStroke(page, 0.8f, 0.827f, 0.855f);
                HPDF_Page_SetLineWidth(page, 0.5f);
                // The rule lies 14 points below the row's top, like the line shape at y 14 in
                // pdfDefinition.
                HPDF_Page_MoveTo(page, 36, static_cast<HPDF_REAL>(top - 14));
                HPDF_Page_LineTo(page, 576, static_cast<HPDF_REAL>(top - 14));
                HPDF_Page_Stroke(page);
            }
            // The footer occupies 72 down to 36; its text starts 10 points below its top, at 36 +
            // 26 = 62.
            bareText(page, font, 36, 36 + 26, 540, 16, std::format("Page {} of {}", p + 1, pageCount),
                     HPDF_TALIGN_CENTER, 8);
        }
        HPDF_SaveToStream(doc);
        bytes = HPDF_GetStreamSize(doc);
        std::string out(bytes, '\0');
        // Works both ways: it passes in the room in the buffer and returns the number of bytes
        // read.
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes);
        // Moves the stream back to its start so that the read covers the whole document.
        HPDF_ResetStream(doc);
        HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
        benchmark::DoNotOptimize(out.data());
        // Releases the document with its pages and fonts. The output has already been copied to
        // out, and without this call each iteration would add a whole document to the peak memory.
        HPDF_Free(doc);
        pages += static_cast<std::uint64_t>(pageCount);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(pages));
    state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
    state.counters["pdf_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_mb"] = peakRssMb();
}

constexpr int kCols = 8;

// Even columns hold text and odd ones numbers, four of each per row: row 2 starts with "text 2 0"
// and then 2 * 0.25 + 1 = 1.5. Both spreadsheet cases read these same rows.
const json& xlsxRows() {
    static const json rows = [] {
        json r = json::array();
        for (int i = 0; i < kRows; ++i) {
            json row = json::object();
            for (int c = 0; c < kCols; ++c) {
                const std::string key = std::format("c{}", c);
                if (c % 2 == 0) row[key] = std::format("text {} {}", i, c);
                else row[key] = i * 0.25 + c;
            }
            r.push_back(std::move(row));
        }
        return r;
    }();
    return rows;
}

void BM_ReportXlsx(benchmark::State& state) {
    ostrel::test::ReportFixture fixture;
    fixture.definition = json::parse(R"({"name": "Bench", "dataSources": [{"name": "rows", "type": "namedQuery"}]})");
    fixture.rows = {{"rows", xlsxRows()}};
    fixture.format = "excel";
    for (auto _ : state) {
        const auto r = ostrel::test::renderReportFixture(fixture);
        benchmark::DoNotOptimize(r.bytes.data());
    }
    // Counts 50,000 * 8 = 400,000 cells per iteration. The bare case uses the same figure and
    // leaves its header row out, so the two rates share one base.
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_BareXlsxwriter(benchmark::State& state) {
    const json& rows = xlsxRows();
    for (auto _ : state) {
        const char* buffer = nullptr;
        std::size_t size = 0;
        // Zeroed first, so the options not set below keep the library's defaults.
        lxw_workbook_options options{};
        // In this mode the library keeps only the current row in memory and flushes it when a
        // later one begins. Cells must therefore be written in ascending row order, as the header
        // and the loops below do.
        options.constant_memory = LXW_TRUE;
        // With no file name, the finished workbook goes to a memory buffer whose address and size
        // the library stores in these two variables. Both must stay alive until workbook_close.
        options.output_buffer = &buffer;
        options.output_buffer_size = &size;
        lxw_workbook* wb = workbook_new_opt(nullptr, &options);
        lxw_format* bold = workbook_add_format(wb);
        format_set_bold(bold);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "rows");
        // The header takes row 0, so data row i goes to sheet row i + 1.
        for (int c = 0; c < kCols; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), std::format("c{}", c).c_str(), bold);
        for (int i = 0; i < kRows; ++i)
            for (int c = 0; c < kCols; ++c) {
                // rows is const, and operator[] on a const json object requires the key to exist;
                // xlsxRows gives every row c0 to c7. Building the key and looking it up are part
                // of the time measured for the bare case.
                const json& v = rows[static_cast<std::size_t>(i)][std::format("c{}", c)];
                if (v.is_string())
                    worksheet_write_string(ws, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c),
                                           v.get_ref<const std::string&>().c_str(), nullptr);
                else
                    worksheet_write_number(ws, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c),
                                           v.get<double>(), nullptr);
            }
        // Assembles the file, fills buffer and size, and frees the workbook with its sheet and
        // format, so wb, ws and bold must not be used afterwards.
        workbook_close(wb);
        benchmark::DoNotOptimize(buffer);
        // The library allocates the buffer with malloc and leaves it to the caller, so it is
        // released with free; the cast only removes the const that the option's type requires.
        std::free(const_cast<char*>(buffer));
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
    state.counters["peak_rss_mb"] = peakRssMb();
}

// Counts what is drawn and keeps nothing.
class CountingTarget final : public ostrel::reporting::IRenderTarget {
public:
    // Page calls are accepted but not counted, so items is the number of draw calls alone.
    void beginPage(const ostrel::reporting::PageSize&) override {}
    void endPage() override {}
    void drawText(const ostrel::reporting::TextBox&) override { ++items; }
    void drawImage(const ostrel::reporting::ImageBox&) override { ++items; }
    void drawRect(const ostrel::reporting::RectBox&) override { ++items; }
    void drawLine(const ostrel::reporting::LineSegment&) override { ++items; }
    void drawEllipse(const ostrel::reporting::EllipseBox&) override { ++items; }
    void drawPolygon(const ostrel::reporting::PolygonPath&) override { ++items; }
    std::uint64_t items = 0;
};

constexpr int kCrossRows = 20000;

// keyCount 0: every row its own row key and column key.
void crossTabCase(benchmark::State& state, int keyCount) {
    using namespace ostrel::reporting;
    ReportRows rows;
    rows.reserve(kCrossRows);
    for (int i = 0; i < kCrossRows; ++i) {
        // With 10 keys, row 57 gets r = 7 and k = 5, and each of the 100 pairs occurs 20,000 / 100
        // = 200 times. With 0, r and k both equal i, so 20,000 row keys meet 20,000 column keys
        // and each row fills a different cell.
        const int r = keyCount == 0 ? i : i % keyCount;
        const int k = keyCount == 0 ? i : (i / keyCount) % keyCount;
        // Five digits hold the largest key, 19,999, so the keys sort as text in the same order as
        // their numbers.
        rows.push_back(json{{"r", std::format("Line {:05}", r)}, {"k", std::format("Shift {:05}", k)}, {"v", i % 7}});
    }
    ReportData definition;
    ReportDataContext context;
    // The name must equal the shape's dataSource below. The rows are moved away, so the local
    // vector is not to be read after this.
    context.setRows("sales", std::move(rows));
    BindingEngine engine{definition, context};
    // Parsed once outside the timed loop, so the loop measures renderCrossTab alone. The fields
    // are the keys given to each row above: r, k and v.
    const ReportShape shape = parseReportShape(json{{"type", "crossTab"}, {"width", 540}, {"height", 700},
                                                    {"properties", {{"dataSource", "sales"}, {"fields", "r,k,v"}}}});
    for (auto _ : state) {
        // A fresh target for each iteration starts the count at zero.
        CountingTarget target;
        renderCrossTab(target, shape, 0, engine, context);
        benchmark::DoNotOptimize(target.items);
    }
    state.SetItemsProcessed(state.iterations() * kCrossRows);
}

void BM_CrossTabDistinctKeys(benchmark::State& state) { crossTabCase(state, 0); }
void BM_CrossTabRepeatedKeys(benchmark::State& state) { crossTabCase(state, 10); }

// The fixed count keeps the library from repeating these long cases until its minimum time is
// reached.
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareLibharuPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareXlsxwriter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CrossTabDistinctKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CrossTabRepeatedKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Stands outside the unnamed namespace because it defines main. That main also parses
// --benchmark_filter, which runs one case alone.
BENCHMARK_MAIN();
