#include "reporting/CsvExporter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/BindingValues.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// A spreadsheet opening the file runs text that starts like a formula: such text gets a leading
// apostrophe, which spreadsheets show as text. Numbers are written as numbers.
std::string inertText(std::string text) {
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r'))
        text.insert(text.begin(), '\'');
    return text;
}

// A name in a comment line stays on that line: a line break in it would start lines of its own,
// which a reader takes for data.
std::string commentText(std::string text) {
    std::ranges::replace_if(text, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

void appendCsvTable(std::string& out, const ReportRows& rows, const std::vector<ReportColumn>& columns) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) out += ',';
        out += csvField(inertText(columns[k].label));
    }
    out += "\r\n";
    for (const json& row : rows) {
        const bool object = row.is_object();
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k > 0) out += ',';
            if (!object) continue;
            const auto it = row.find(columns[k].key);
            if (it == row.end()) continue;
            out += csvField(it->is_string() ? inertText(it->get<std::string>()) : csvCellText(*it));
        }
        out += "\r\n";
    }
}

}  // namespace

std::string csvCellText(const json& value) {
    if (value.is_number_float()) {
        // Exported data must read back exactly: the shortest text of the same double.
        std::array<char, 64> buf{};
        const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value.get<double>());
        return std::string(buf.data(), r.ptr);
    }
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return compactJson(value);
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

TableExport CsvExporter::exportCsv(const ReportData& definition, SQLite::Database* historyDb,
                                   ReportDataContext* context) {
    TableExport result;
    const auto sources = tabularSources(definition);
    std::string& out = result.bytes;
    if (sources.empty()) {
        out = "# report '" + commentText(definition.name) + "' has no query (tabular) data sources\r\n";
        return result;
    }
    const bool several = sources.size() >= 2;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const ReportDataSourceDef& source = *sources[i];
        if (several) {
            if (i > 0) out += "\r\n";
            out += "# data source: " + commentText(source.name) + "\r\n";
        }
        const TabularRows fetched = fetchTabularRows(source, historyDb, context, "CsvExporter", "CSV");
        switch (fetched.status) {
            case TabularRows::Status::NamedQueryNotMaterialized:
                out += "# (named query data source '" + commentText(source.name) + "' not materialized)\r\n";
                break;
            case TabularRows::Status::NoQueryExecutor:
                out += "# (no historian connection \u2014 data source not materialized)\r\n";
                break;
            case TabularRows::Status::Rows:
                appendCsvTable(out, fetched.rows(), fetched.columns);
                result.rowCount += fetched.rows().size();
                break;
        }
        // Each source is read anew: the file is checked as it grows, not once all of them are in it.
        if (context != nullptr) context->budget().checkOutputBytes(out.size());
    }
    return result;
}

}  // namespace ostrel::reporting
