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

// A "query" source's rows with its columns in the query's order.
struct QuerySourceRows {
    ReportRows rows;
    std::vector<ReportColumn> columns;
};
// Runs a "query" source on db within the run's budget (its time, a stop, the row and byte
// caps); a result cut at a cap leaves a notice in the context. Errors of the query pass through.
QuerySourceRows runQuerySource(SQLite::Database& db, const ReportDataSourceDef& source, ReportDataContext* context,
                               std::uint64_t maxRows);
// The notice of a source whose result was cut at maxRows rows or at the byte cap.
std::string cutSourceNotice(const std::string& sourceName, std::uint64_t rows, std::uint64_t maxRows);

// The rows of one tabular source, or why there are none.
struct TabularRows {
    enum class Status { Rows, NamedQueryNotMaterialized, NoQueryExecutor };
    Status status = Status::Rows;
    const ReportRows* cached = nullptr;  // a named query's rows, held by the context
    ReportRows owned;                    // a query's rows, run for this export
    std::vector<ReportColumn> columns;

    const ReportRows& rows() const { return cached != nullptr ? *cached : owned; }
};

// A named query's rows come from the context; a query source runs again on historyDb.
// component and label name the exporter in its log lines ("CsvExporter", "CSV").
// Errors of the query pass through.
TabularRows fetchTabularRows(const ReportDataSourceDef& source, SQLite::Database* historyDb,
                             ReportDataContext* context, std::string_view component, std::string_view label);

// The columns a table of these rows shows: the query's own when known, else the union of
// the object rows' members in order of first appearance.
std::vector<ReportColumn> tableColumnsOf(const ReportRows& rows, const std::vector<ReportColumn>* known = nullptr);

}  // namespace ostrel::reporting
