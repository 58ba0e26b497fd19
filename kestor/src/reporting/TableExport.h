#pragma once
// What the CSV and XLSX exporters share: which data sources are tabular, how their rows are
// fetched, and the column rule.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/ReportDataContext.h"

namespace SQLite {
class Database;
}

namespace ostrel::reporting {

struct ReportData;
struct ReportDataSourceDef;

struct TableExport {
    std::string bytes;
    std::uint64_t rowCount = 0;
};

// "query" and "namedQuery" sources, in definition order.
std::vector<const ReportDataSourceDef*> tabularSources(const ReportData& definition);

// The rows of one tabular source, or why there are none.
struct TabularRows {
    enum class Status { Rows, NamedQueryNotMaterialized, NoQueryExecutor };
    Status status = Status::Rows;
    const ReportRows* cached = nullptr;  // a named query's rows, held by the context
    ReportRows owned;                    // a query's rows, run for this export

    const ReportRows& rows() const { return cached != nullptr ? *cached : owned; }
};

// A named query's rows come from the context; a query source runs again on historyDb.
// component and label name the exporter in its log lines ("CsvExporter", "CSV").
// Errors of the query pass through.
TabularRows fetchTabularRows(const ReportDataSourceDef& source, SQLite::Database* historyDb,
                             const ReportDataContext* context, std::string_view component, std::string_view label);

// The union of the object rows' keys, in order of first appearance.
std::vector<std::string> tableColumnsOf(const ReportRows& rows);

}  // namespace ostrel::reporting
