/*
 * Converts supplied parameter values to their declared types and renders a report definition to
 * bytes in one of four formats. CSV and Excel go straight to a table exporter and return early;
 * HTML and PDF share a binding engine and a band flow that draws into a document object, which is
 * then finalized. Each path checks the size of the finished output against the budget held by the
 * data context, which is also where the HTML and PDF paths find the rows they count.
 */
#include "reporting/ReportOutput.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "platform/AsciiText.h"
#include "reporting/BandFlow.h"
#include "reporting/BindingEngine.h"
#include "reporting/CsvExporter.h"
#include "reporting/HtmlDocument.h"
#include "reporting/PdfDocument.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/XlsxExporter.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// As strtoll reads it: leading blanks and a sign, stopping at the first non-digit.
std::optional<long long> leadingInteger(const std::string& text) {
    // strtoll would stop at an embedded NUL and accept the part before it, so such text is refused
    // as a whole.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // An end pointer still at the start means no digits were read: "12abc" gives 12, "abc" gives
    // nothing. errno is cleared beforehand because strtoll sets it on overflow but does not reset
    // it on success.
    if (end == text.c_str() || errno == ERANGE) return std::nullopt;
    return v;
}

// As strtod reads it, with a point as the decimal separator whatever the locale.
std::optional<double> leadingDouble(const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE) return std::nullopt;
    return v;
}

bool truthyText(const std::string& text) {
    const std::string lower = platform::lowerAscii(text);
    // Any other text, the empty string included, reads as false rather than as an error.
    return lower == "true" || lower == "1" || lower == "yes";
}

[[noreturn]] void refuse(const ReportParameter& p, const char* ending) {
    throw InvalidParameterError("parameter '" + p.name + "' " + ending);
}

}  // namespace

json coerceReportParameter(const ReportParameter& p, const json& value) {
    const std::string& type = p.type;
    if (value.is_null()) {
        if (p.defaultValue.empty()) return json();
        if (type == "integer") {
            if (const auto v = leadingInteger(p.defaultValue)) return *v;
            // A default that does not parse is handed on as text, whereas a supplied string that
            // fails the same reading throws.
            return p.defaultValue;
        }
        if (type == "float" || type == "number") {
            if (const auto v = leadingDouble(p.defaultValue)) return *v;
            return p.defaultValue;
        }
        if (type == "boolean") return truthyText(p.defaultValue);
        return p.defaultValue;
    }
    if (type == "string" || type == "date" || type == "dateTime") {
        if (value.is_string()) return value;
        if (value.is_number()) return value.dump();
        if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
        refuse(p, "expected string-like value");
    }
    if (type == "integer") {
        if (value.is_number_integer()) return value;
        if (value.is_number_float()) {
            const double d = std::trunc(value.get<double>());
            // The bounds are -2^63 inclusive and 2^63 exclusive, as 2^63 is an exact double but
            // one more than int64 can hold; casting a value outside them is undefined. Writing the
            // test as a negated range also refuses NaN, which fails both comparisons. In range,
            // the fraction is dropped: 3.9 gives 3 and -3.9 gives -3.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) refuse(p, "not an integer");
            return static_cast<std::int64_t>(d);
        }
        if (value.is_string()) {
            if (const auto v = leadingInteger(value.get<std::string>())) return *v;
            refuse(p, "not an integer");
        }
        refuse(p, "expected integer");
    }
    if (type == "float" || type == "number") {
        if (value.is_number()) return value;
        if (value.is_string()) {
            if (const auto v = leadingDouble(value.get<std::string>())) return *v;
            refuse(p, "not a number");
        }
        refuse(p, "expected number");
    }
    if (type == "boolean") {
        if (value.is_boolean()) return value;
        if (value.is_string()) return truthyText(value.get<std::string>());
        if (value.is_number()) {
            const double d = value.get<double>();
            return !(d == 0);
        }
        refuse(p, "expected boolean");
    }
    // A declared type that matches none of the names above puts no constraint on the value.
    return value;
}

RenderedReport reportContentType(const ReportData& definition, ReportDataContext& context,
                                 SQLite::Database* historyDb, const std::string& assetDir, std::string_view format) {
    RenderedReport out;
    if (format == "csv") {
        TableExport t = CsvExporter::exportCsv(definition, historyDb, &context);
        out.bytes = std::move(t.bytes);
        out.rowCount = t.rowCount;
        out.contentType = "text/csv; charset=utf-8";
        out.extension = "csv";
        // Measured on out.bytes, because t.bytes has been moved from by now.
        context.budget().checkOutputBytes(out.bytes.size());
        return out;
    }
    if (format == "excel") {
        TableExport t = XlsxExporter::exportXlsx(definition, historyDb, &context);
        out.bytes = std::move(t.bytes);
        out.rowCount = t.rowCount;
        out.contentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        out.extension = "xlsx";
        context.budget().checkOutputBytes(out.bytes.size());
        return out;
    }
    // The flow is constructed with the engine, so the engine is declared first and destroyed last.
    BindingEngine engine(definition, context);
    BandFlow flow(definition, engine, context, assetDir, historyDb);
    if (format == "html") {
        HtmlDocument document(definition.name);
        flow.render(document);
        out.bytes = document.finalize();
        out.pageCount = document.pageCount();
        out.contentType = "text/html; charset=utf-8";
        out.extension = "html";
    } else {
        PdfDocument document;
        flow.render(document);
        out.bytes = document.finalize();
        out.pageCount = document.pageCount();
        out.contentType = "application/pdf";
        out.extension = "pdf";
    }
    context.budget().checkOutputBytes(out.bytes.size());
    // Counts the rows loaded per declared source, not the bands printed: sources of 10 and 5 rows
    // give 15. A source with no rows in the context adds nothing.
    for (const auto& source : definition.dataSources)
        if (const ReportRows* rows = context.findRows(source.name)) out.rowCount += rows->size();
    return out;
}

}  // namespace ostrel::reporting
