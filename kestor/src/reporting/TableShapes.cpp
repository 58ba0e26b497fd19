// Tables (continued over pages by the band layout), cross tabs and label sheets.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reporting/BindingEngine.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ShapeRenderers.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// Shared by tableRowsThatFit and renderTable, so the number of rows counted for a page agrees with
// the number drawn on it.
constexpr double kTableTitle = 15;
constexpr double kTableHeader = 15;
constexpr double kTableRow = 14;
constexpr ReportColor kNoteGrey{0x77, 0x77, 0x77, 255};

// The listed fields, else the first eight columns of the source (the query's own order when known).
std::vector<ReportColumn> tableColumns(const std::vector<std::string>& fields, const ReportRows* rows,
                                       const std::vector<ReportColumn>* known) {
    std::vector<ReportColumn> columns;
    if (!fields.empty()) {
        for (const auto& f : fields) columns.push_back(ReportColumn{f, f});
        return columns;
    }
    if (known != nullptr && !known->empty()) {
        // The min keeps the end iterator inside a list of fewer than eight columns.
        columns.assign(known->begin(), known->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(known->size(), 8)));
        return columns;
    }
    // Looks at the first row only, so a member that first appears in a later row gets no column
    // here.
    if (rows != nullptr && !rows->empty() && rows->front().is_object()) {
        for (const auto& [name, value] : rows->front().items()) {
            if (columns.size() == 8) break;
            columns.push_back(ReportColumn{name, name});
        }
        return columns;
    }
    // The result is never empty, because renderTable divides the width by the number of columns.
    return {ReportColumn{"value", "value"}};
}

TextBox cellText(double x, double y, double width, double height, std::string text, double size, bool bold,
                 bool italic, const ReportColor& color) {
    TextBox box;
    box.x = x;
    box.y = y;
    box.width = width;
    box.height = height;
    box.text = std::move(text);
    box.fontSize = size;
    box.bold = bold;
    box.italic = italic;
    box.color = color;
    return box;
}

// Works on a copy, so the caller's stroke keeps its own alpha for the solid lines.
ReportColor withAlpha(ReportColor c, std::uint8_t alpha) {
    c.a = alpha;
    return c;
}

}  // namespace

std::uint64_t tableRowsThatFit(double height, bool hasTitle) {
    // A height of 100 with a title leaves 70, which is 5 rows; without a title it leaves 85, which
    // truncates to 6. A height too small for the header gives a negative count, and that must
    // become 0 before the cast, since converting a negative double of -1 or below to an unsigned
    // type is undefined.
    const double slots = std::trunc((height - (hasTitle ? kTableTitle : 0) - kTableHeader) / kTableRow);
    return slots > 0 ? static_cast<std::uint64_t>(slots) : 0;
}

// Draws one page's part of a table. The first part starts at row 0 and, when rows are left over,
// gives up its last slot to a note; a continuation starts at startRow, uses every slot and draws
// no note. startRow is ignored unless continuation is set.
void renderTable(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                 ReportDataContext& context, std::uint64_t startRow, bool continuation) {
    const double X = shape.x, Y = bandTop + shape.y, W = shape.width, H = shape.height;
    const ReportColor stroke = colorProperty(shape, "stroke", ReportColor{0x88, 0x99, 0xaa, 255}, engine);
    const double strokeWidth = numberProperty(shape, "strokeWidth", 1, engine);
    const ReportColor color = colorProperty(shape, "color", ReportColor{0x22, 0x22, 0x22, 255}, engine);
    const ReportColor headerFill = colorProperty(shape, "headerFill", ReportColor{0xee, 0xf1, 0xf4, 255}, engine);
    const std::string title = textProperty(shape, "title", "", engine);
    const std::string dataSource = textProperty(shape, "dataSource", "", engine);
    const std::vector<std::string> fields = splitFieldList(textProperty(shape, "fields", "", engine));
    const ReportRows* rows = dataSource.empty() ? nullptr : context.findRows(dataSource);
    const std::uint64_t D = rows == nullptr ? 0 : rows->size();

    const std::vector<ReportColumn> columns =
        tableColumns(fields, rows, dataSource.empty() ? nullptr : context.findColumns(dataSource));
    const double c = W / static_cast<double>(columns.size());
    const double E = title.empty() ? Y : Y + kTableTitle;
    // H + Y - E is the height less the title line, so this is the same count as tableRowsThatFit
    // and the two must change together.
    const double slots = std::trunc((H + Y - E - kTableHeader) / kTableRow);
    const std::uint64_t m = slots > 0 ? static_cast<std::uint64_t>(slots) : 0;

    std::uint64_t first = 0, shown = 0;
    bool overflows = false;
    if (continuation) {
        // Clamping to D keeps the unsigned D - first from wrapping when startRow lies past the
        // end; such a part shows no rows.
        first = std::min(D, startRow);
        shown = std::min(D - first, m);
    } else if (D <= m) {
        shown = D;
    } else {
        overflows = true;
        // One slot goes to the note. With H = 100, no title and 10 rows, m is 6, so 5 rows are
        // drawn and the note reads "+ 5 more rows".
        shown = m >= 1 ? m - 1 : 0;
    }
    // Bottom edge of the last drawn row: the column lines end here and the note starts just below.
    const double B = E + kTableHeader + kTableRow * static_cast<double>(shown);

    if (!title.empty())
        target.drawText(cellText(X + 3, Y + 2, std::max(W - 6, 1.0), 13, title, 9, true, false, color));
    // The header fill comes before the lines and labels so that they are drawn on top of it.
    target.drawRect(RectBox{X, E, W, kTableHeader, headerFill, kTransparent, 0, 0});
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const double cx = X + static_cast<double>(i) * c;
        if (i > 0) target.drawLine(LineSegment{cx, E, cx, B, stroke, strokeWidth});
        target.drawText(cellText(cx + 3, E + 2, std::max(c - 6, 1.0), 12, columns[i].label, 8, true, false, color));
    }
    target.drawLine(LineSegment{X, E + kTableHeader, X + W, E + kTableHeader, stroke, strokeWidth});
    const ReportColor separator = withAlpha(stroke, 120);
    const double separatorWidth = std::max(0.6 * strokeWidth, 0.5);
    for (std::uint64_t k = 0; k < shown; ++k) {
        // rows cannot be null here: without rows D is 0, so shown is 0 and the loop does not run.
        const json& row = (*rows)[first + k];
        const double T = E + kTableHeader + kTableRow * static_cast<double>(k);
        // The first row needs no separator, as the header line already lies at its top.
        if (k > 0) target.drawLine(LineSegment{X, T, X + W, T, separator, separatorWidth});
        for (std::size_t j = 0; j < columns.size(); ++j)
            target.drawText(cellText(X + static_cast<double>(j) * c + 3, T + 1.5, std::max(c - 6, 1.0), 12,
                                     rowText(row, columns[j].key), 8, false, false, color));
    }
    if (!continuation && (overflows || D == 0)) {
        // D - shown also counts the row that gave its slot to the note.
        const std::string note = overflows ? "+ " + std::to_string(D - shown) + " more rows"
                                 : dataSource.empty() ? std::string("(no data source)")
                                                      : "(no rows for '" + dataSource + "')";
        target.drawText(cellText(X + 3, B + 1, std::max(W - 6, 1.0), 12, note, 7, false, true, kNoteGrey));
    }
    target.drawRect(RectBox{X, Y, W, H, kTransparent, stroke, strokeWidth, 0});
}

// Sums the third field for each pair of first and second field values, then prints a grid with one
// line per row key and one column per column key. All rows are totalled before anything of the
// grid is drawn, because the column width depends on how many distinct column keys there are.
void renderCrossTab(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                    ReportDataContext& context) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double top = f.y + drawFrameTitle(target, f);
    const bool hasRows = f.rows != nullptr && !f.rows->empty();
    // With too few fields the hint about them appears only if there are rows; otherwise the
    // missing data is reported first.
    if (f.fields.size() < 3) {
        drawMessagePlaceholder(target, f, hasRows ? "(crossTab needs row,column,value fields)" : noDataMessage(f));
        return;
    }
    if (!hasRows) {
        drawMessagePlaceholder(target, f, noDataMessage(f));
        return;
    }
    const std::string& rowField = f.fields[0];
    const std::string& columnField = f.fields[1];
    const std::string& valueField = f.fields[2];
    // Keys in order of first appearance, found by hash so that many distinct keys stay linear in
    // the rows; the totals are kept by key position, so a printed row visits only its own cells.
    std::vector<std::string> rowKeys, columnKeys;
    std::unordered_map<std::string, std::size_t> rowIndex, columnIndex;
    const auto keyIndex = [](std::unordered_map<std::string, std::size_t>& index, std::vector<std::string>& keys,
                             std::string key) {
        // keys.size() is the position a new key will take. try_emplace leaves a known key's entry
        // alone, so a repeated key returns its first position and keys stays in step with the
        // index.
        const auto [it, added] = index.try_emplace(std::move(key), keys.size());
        if (added) keys.push_back(it->first);
        return it->second;
    };
    // Ordered by row position, then column position, which keeps the cells of one row next to each
    // other for the range scan below.
    std::map<std::pair<std::size_t, std::size_t>, double> sums;
    for (const json& row : *f.rows) {
        const std::size_t r = keyIndex(rowIndex, rowKeys, rowText(row, rowField));
        const std::size_t k = keyIndex(columnIndex, columnKeys, rowText(row, columnField));
        // A missing cell is created as 0 by operator[], so the first value needs no special case.
        sums[{r, k}] += rowNumber(row, valueField);
    }
    const std::size_t N = rowKeys.size();
    // The header takes 14 and each row 13: a height of 100 without a title gives 86 / 13,
    // truncated to 6 rows.
    const double fit = std::trunc((f.y + f.height - top - 14) / 13);
    const std::size_t maxRows = fit > 0 ? static_cast<std::size_t>(fit) : 0;
    // The extra slot is the leading column that holds the row keys.
    const double c = f.width / static_cast<double>(columnKeys.size() + 1);
    // When not all rows fit, one slot is kept for the note: 10 keys with room for 6 print 5 rows
    // and "+ 5 more rows".
    const std::size_t shown = N <= maxRows ? N : (maxRows >= 1 ? maxRows - 1 : 0);

    target.drawRect(RectBox{f.x, top, f.width, 14, ReportColor{0xee, 0xf1, 0xf4, 255}, kTransparent, 0, 0});
    drawLabelText(target, f.x + 3, top + 2, c - 6, 11, rowField, 7.5, f.color, true, TextAlign::Left);
    for (std::size_t i = 0; i < columnKeys.size(); ++i)
        drawLabelText(target, f.x + static_cast<double>(i + 1) * c + 3, top + 2, c - 6, 11, columnKeys[i], 7.5,
                      f.color, true, TextAlign::Center);
    target.drawLine(LineSegment{f.x, top + 14, f.x + f.width, top + 14, f.stroke, f.strokeWidth});
    for (std::size_t j = 1; j <= columnKeys.size(); ++j) {
        const double cx = f.x + static_cast<double>(j) * c;
        target.drawLine(LineSegment{cx, top, cx, top + 14 + 13 * static_cast<double>(shown), f.stroke, f.strokeWidth});
    }
    const ReportColor separator = withAlpha(f.stroke, 120);
    for (std::size_t n = 0; n < shown; ++n) {
        const double T = top + 14 + 13 * static_cast<double>(n);
        if (n > 0) target.drawLine(LineSegment{f.x, T, f.x + f.width, T, separator, 0.5});
        drawLabelText(target, f.x + 3, T + 1, c - 6, 11, rowKeys[n], 7, f.color, true, TextAlign::Left);
        // Starts at the row's first stored cell and stops at the first cell of another row, so
        // pairs that never occurred cost nothing and stay blank.
        for (auto it = sums.lower_bound({n, 0}); it != sums.end() && it->first.first == n; ++it) {
            // A total of zero is left blank too, so values 5 and -5 in one cell look the same as
            // no data.
            if (it->second == 0) continue;
            const std::size_t j = it->first.second;
            // Column j is drawn at slot j + 1, since slot 0 holds the row key.
            drawLabelText(target, f.x + static_cast<double>(j + 1) * c + 3, T + 1, c - 6, 11, numberText(it->second), 7,
                          f.color, false, TextAlign::Right);
        }
    }
    if (N > maxRows)
        drawLabelText(target, f.x + 3, top + 14 + 13 * static_cast<double>(shown) + 1, f.width - 6, 11,
                      "+ " + std::to_string(N - shown) + " more rows", 6.5, kNoteGrey, false, TextAlign::Left);
    drawFrameOutline(target, f);
}

// Fills a grid of C by R labels from the first rows of the source, one row per cell. A source
// without rows still gives a full sheet, with the same text in every cell.
void renderLabelSheet(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                      ReportDataContext& context) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double top = f.y + drawFrameTitle(target, f);
    // The limits keep the grid between 1 and 360 cells, so the divisions for the cell size below
    // never have a zero divisor.
    const int C = clampedIntProperty(shape, "columns", 3, 1, 12);
    const int R = clampedIntProperty(shape, "rows", 4, 1, 30);
    // Only the first listed field is used; without one, each row's label repeats the shape's
    // value.
    const std::string labelField = f.fields.empty() ? std::string() : f.fields[0];
    const std::size_t cells = static_cast<std::size_t>(C) * static_cast<std::size_t>(R);
    std::vector<std::string> texts;
    if (f.rows != nullptr && !f.rows->empty()) {
        // Rows past the grid are never drawn.
        const std::size_t n = std::min(f.rows->size(), cells);
        for (std::size_t i = 0; i < n; ++i)
            texts.push_back(labelField.empty() ? f.value : rowText((*f.rows)[i], labelField));
    } else {
        // The value wins over the title, and the fixed word is used only when both are empty.
        const std::string text = !f.value.empty() ? f.value : !f.title.empty() ? f.title : std::string("Label");
        texts.assign(cells, text);
    }
    const double cw = f.width / C;
    // The title line, if drawn, is taken off the height before it is shared among the rows.
    const double ch = (f.y + f.height - top) / R;
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) {
            // Labels run left to right, then down: with 3 columns, row 1 and column 2 is index 5,
            // the sixth label.
            const std::size_t n = static_cast<std::size_t>(i) * static_cast<std::size_t>(C) + static_cast<std::size_t>(j);
            const double cx = f.x + j * cw, cy = top + i * ch;
            // Each cell gets its outline, even when the source has run out of rows or the label
            // text is empty.
            target.drawRect(RectBox{cx, cy, cw, ch, kTransparent, ReportColor{0xdd, 0xdd, 0xdd, 255}, 0.5, 0});
            if (n < texts.size() && !texts[n].empty())
                drawLabelText(target, cx + 3, cy + 0.5 * ch - 5, cw - 6, 10, texts[n], 7.5, f.color, false,
                              TextAlign::Center);
        }
    }
    drawFrameOutline(target, f);
}

}  // namespace ostrel::reporting
