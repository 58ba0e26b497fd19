/*
 * Writes each tabular source of a report to its own sheet and returns the finished workbook's
 * bytes with the row count. For each source in turn, exportXlsx adds a uniquely named sheet,
 * fetches the rows and passes them through writeTableSheet and writeCell. The set of folded names
 * lives for the whole export, so no two sheets clash. Cells must go out row by row from the top,
 * because in constant-memory mode the library flushes a row once a later one begins. A failed cell
 * write ends the export with ReportRenderError.
 */
#include "reporting/XlsxExporter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <spdlog/spdlog.h>
#include <xlsxwriter.h>

#include "platform/AsciiText.h"
#include "platform/Utf8.h"
#include "reporting/BindingValues.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// Spreadsheets limit the name to 31 characters; counting bytes is stricter, so a name that fits
// here fits there too.
constexpr std::size_t kMaxSheetNameBytes = 31;
// A cell holds at most this many characters.
constexpr std::size_t kMaxCellChars = 32767;
constexpr std::size_t kMaxColumns = 16384;
// Integers beyond this lose digits as spreadsheet numbers, so they are written as text.
constexpr std::uint64_t kExactIntegerLimit = 9007199254740992ULL;

struct WorkbookDeleter {
    // Runs when an exception leaves the export before the workbook is closed; it frees the
    // workbook without writing it out.
    void operator()(lxw_workbook* wb) const {
        if (wb != nullptr) lxw_workbook_free(wb);
    }
};

std::string cellString(std::string_view text) {
    std::string s = replaceInvalidUtf8(text);
    // A text never has more characters than bytes, so one this short needs no count.
    if (s.size() <= kMaxCellChars) return s;
    std::size_t chars = 0, i = 0;
    // Counts only bytes that start a UTF-8 character and stops on the first byte of character
    // 32768, so the cut never splits a character. 20000 two-byte characters take 40000 bytes but
    // stay whole.
    for (; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > kMaxCellChars) break;
    s.resize(i);
    return s;
}

void checkLxw(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR) throw ReportRenderError(std::string("XLSX export failed: ") + what + ": " + lxw_strerror(err));
}

void writeText(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format) {
    // The library refuses a text over the cell limit, which would end the whole export, so
    // cellString shortens it first.
    checkLxw(worksheet_write_string(ws, row, col, cellString(text).c_str(), format), "writing a cell");
}

void writeCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return;
        case json::value_t::string:
            return writeText(ws, row, col, v.get_ref<const std::string&>(), nullptr);
        case json::value_t::boolean:
            return checkLxw(worksheet_write_boolean(ws, row, col, v.get<bool>() ? 1 : 0, nullptr), "writing a cell");
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: {
            bool exact = false;
            // The unsigned test comes first because is_number_integer() is also true for unsigned
            // values, and a huge one read as signed would turn negative. 9007199254740992 is still
            // a number cell; 9007199254740993 becomes text.
            if (v.is_number_unsigned()) exact = v.get<std::uint64_t>() <= kExactIntegerLimit;
            else if (v.is_number_integer()) exact = v.get<std::int64_t>() <= static_cast<std::int64_t>(kExactIntegerLimit) &&
                                                   v.get<std::int64_t>() >= -static_cast<std::int64_t>(kExactIntegerLimit);
            else exact = std::isfinite(v.get<double>());
            // NaN and infinity also land here, as a number cell cannot express them.
            if (!exact) {
                const std::string text = v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                         : v.is_number_integer() ? std::to_string(v.get<std::int64_t>())
                                                                 : valueToText(v);
                return writeText(ws, row, col, text, nullptr);
            }
            return checkLxw(worksheet_write_number(ws, row, col, v.get<double>(), nullptr), "writing a cell");
        }
        default:
            // Arrays and objects have no cell type of their own, so they appear as JSON text.
            return writeText(ws, row, col, compactJson(v), nullptr);
    }
}

void writeTableSheet(lxw_worksheet* ws, const ReportRows& rows, const std::vector<ReportColumn>& columns,
                     lxw_format* bold) {
    // Checked before the casts below: lxw_col_t has 16 bits, so a large enough index would wrap
    // onto an earlier column.
    if (columns.size() > kMaxColumns)
        throw ReportRenderError("XLSX export failed: " + std::to_string(columns.size()) +
                                " columns (a sheet holds " + std::to_string(kMaxColumns) + ")");
    for (std::size_t k = 0; k < columns.size(); ++k)
        writeText(ws, 0, static_cast<lxw_col_t>(k), columns[k].label, bold);
    lxw_row_t r = 1;
    for (const json& row : rows) {
        if (row.is_object()) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                const auto it = row.find(columns[k].key);
                if (it != row.end()) writeCell(ws, r, static_cast<lxw_col_t>(k), *it);
            }
        }
        // Advances for a row that is not an object too, which leaves a blank line and keeps later
        // rows at their place.
        ++r;
    }
}

std::string foldedName(std::string_view name) { return platform::lowerAscii(std::string(name)); }

}  // namespace

std::string uniqueSheetName(std::string_view name, std::size_t position, std::set<std::string>& usedFolded) {
    std::string base = replaceInvalidUtf8(name);
    for (char& c : base)
        if (c == '*' || c == '/' || c == ':' || c == '?' || c == '[' || c == '\\' || c == ']') c = ' ';
    if (base.empty()) base = "Sheet" + std::to_string(position);
    // Cut before the first lookup, so that names differing only past byte 31 count as duplicates.
    base = platform::truncatedUtf8(base, kMaxSheetNameBytes);
    // The insert both tests the name and claims it for later calls.
    if (usedFolded.insert(foldedName(base)).second) return base;
    for (std::size_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // The base gives way to the suffix: a second 31-byte name is cut to 27 bytes to make room
        // for the four of " (2)".
        std::string candidate = platform::truncatedUtf8(base, kMaxSheetNameBytes - suffix.size()) + suffix;
        if (usedFolded.insert(foldedName(candidate)).second) return candidate;
    }
}

TableExport XlsxExporter::exportXlsx(const ReportData& definition, SQLite::Database* historyDb,
                                     ReportDataContext* context) {
    TableExport result;
    const char* buffer = nullptr;
    std::size_t bufferSize = 0;
    lxw_workbook_options options{};
    // Rows go to a temporary file as they are written, so a large export does not pile up in memory.
    options.constant_memory = LXW_TRUE;
    // The library fills these two variables during workbook_close, so they must outlive the
    // workbook.
    options.output_buffer = &buffer;
    options.output_buffer_size = &bufferSize;
    std::unique_ptr<lxw_workbook, WorkbookDeleter> workbook(workbook_new_opt(nullptr, &options));
    if (!workbook) throw ReportRenderError("XLSX export failed: cannot create the workbook");
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_bold(bold);

    std::set<std::string> used;
    const auto addSheet = [&](std::string_view name, std::size_t position) {
        std::string sheetName = uniqueSheetName(name, position, used);
        // Names spreadsheet programs still refuse: an apostrophe at an end, and "History", which
        // they reserve.
        if (workbook_validate_sheet_name(workbook.get(), sheetName.c_str()) != LXW_NO_ERROR ||
            foldedName(sheetName) == "history") {
            // uniqueSheetName has already claimed the refused name, so it is given back before the
            // fallback is chosen. A third source called "History" becomes "Sheet3", or "Sheet3
            // (2)" if that is taken.
            used.erase(foldedName(sheetName));
            sheetName = uniqueSheetName("Sheet" + std::to_string(position), position, used);
        }
        lxw_worksheet* ws = workbook_add_worksheet(workbook.get(), sheetName.c_str());
        if (ws == nullptr) throw ReportRenderError("XLSX export failed: cannot add the sheet");
        return ws;
    };

    const auto sources = tabularSources(definition);
    // The sheets go to temporary files and only the compressed workbook is held (checked by the caller);
    // the rows this export reads for them, one source at a time, are bounded by the run's row share.
    std::uint64_t written = 0;
    // With no sources the loop below does not run, and this one sheet tells the reader why the
    // workbook is empty.
    if (sources.empty()) {
        lxw_worksheet* ws = addSheet("Report", 1);
        writeText(ws, 0, 0, "Report '" + definition.name + "' has no query (tabular) data sources", nullptr);
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const ReportDataSourceDef& source = *sources[i];
        lxw_worksheet* ws = addSheet(source.name, i + 1);
        const TabularRows fetched = fetchTabularRows(source, historyDb, context, "XlsxExporter", "XLSX");
        switch (fetched.status) {
            case TabularRows::Status::NamedQueryNotMaterialized:
                writeText(ws, 0, 0, "Named query data source '" + source.name + "' not materialized", nullptr);
                break;
            case TabularRows::Status::NoQueryExecutor:
                writeText(ws, 0, 0,
                          "No historian connection \u2014 data source '" + source.name + "' not materialized",
                          nullptr);
                break;
            case TabularRows::Status::Rows:
                writeTableSheet(ws, fetched.rows(), fetched.columns, bold);
                result.rowCount += fetched.rows().size();
                // The sum runs over all sources so far, so the budget check after the switch sees
                // the export's total and not one sheet's share.
                written += reportRowBytes(fetched.rows());
                break;
        }
        if (context != nullptr) context->budget().checkRowBytes(written);
    }

    // workbook_close frees the workbook even when it fails; without release() the deleter would
    // free it a second time.
    const lxw_error closed = workbook_close(workbook.release());
    // The library allocates the buffer with malloc and leaves freeing it to the caller. Ownership
    // is taken before the error check so that the throw frees it too.
    std::unique_ptr<const char, decltype([](const char* p) { std::free(const_cast<char*>(p)); })> owned(buffer);
    if (closed != LXW_NO_ERROR)
        throw ReportRenderError(std::string("XLSX export failed: ") + lxw_strerror(closed));
    result.bytes.assign(buffer, bufferSize);
    return result;
}

}  // namespace ostrel::reporting
