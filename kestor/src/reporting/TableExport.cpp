/*
 * Selects the tabular sources of a report definition and gets rows and columns for one of them at
 * a time. fetchTabularRows takes a named query's rows from the context and runs other sources
 * through runQuerySource. The context may be null: a query then runs without parameters, deadline
 * or stop, and a cut result leaves no notice.
 */
#include "reporting/TableExport.h"

#include <unordered_set>

#include <spdlog/spdlog.h>

#include "historian/QueryExecutor.h"
#include "platform/LogText.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

namespace {

// Passed as maxRows, so it is also the figure that the notice of a cut export shows.
constexpr std::uint64_t kExportQueryRowLimit = 50000;

}  // namespace

std::vector<const ReportDataSourceDef*> tabularSources(const ReportData& definition) {
    std::vector<const ReportDataSourceDef*> out;
    // The pointers refer to elements of definition.dataSources, so the definition must outlive the
    // result and that vector must not change meanwhile.
    for (const auto& s : definition.dataSources)
        if (s.type == "query" || s.type == "namedQuery") out.push_back(&s);
    return out;
}

std::string cutSourceNotice(const std::string& sourceName, std::uint64_t rows, std::uint64_t maxRows) {
    // Fewer rows than the cap means the byte cap did the cutting: 50000 rows of 50000 names the
    // row count, 1200 of 50000 names the MiB. The shift by 20 turns bytes into whole MiB.
    if (rows >= maxRows) return "Data source '" + sourceName + "' was cut at " + std::to_string(maxRows) + " rows";
    return "Data source '" + sourceName + "' was cut at " + std::to_string(kDefaultQueryBytes >> 20) +
           " MiB after " + std::to_string(rows) + " rows";
}

QuerySourceRows runQuerySource(SQLite::Database& db, const ReportDataSourceDef& source, ReportDataContext* context,
                               std::uint64_t maxRows) {
    NamedQueryRequest request;
    request.sql = source.definition;
    request.maxRows = maxRows;
    if (context != nullptr) {
        for (const auto& [key, value] : context->params()) request.parameters.emplace(key, value);
        request.deadline = context->budget().queryDeadline(kDefaultQueryTime);
        request.stop = context->budget().limits().stop;
    }
    QueryResult result = QueryExecutor::run(db, request);
    QuerySourceRows out;
    out.rows = std::move(result.rows);
    // Labels are read by the position of their key, so the result must hold at least as many
    // labels as keys.
    for (std::size_t i = 0; i < result.keys.size(); ++i)
        out.columns.push_back(ReportColumn{std::move(result.keys[i]), std::move(result.labels[i])});
    // Counts out.rows because result.rows has already been moved from.
    if (result.truncated && context != nullptr)
        context->budget().addNotice(cutSourceNotice(source.name, out.rows.size(), maxRows));
    return out;
}

TabularRows fetchTabularRows(const ReportDataSourceDef& source, SQLite::Database* historyDb,
                             ReportDataContext* context, std::string_view component, std::string_view label) {
    TabularRows result;
    // Used in log lines only; lookups need the raw source.name.
    const std::string name = platform::sanitizedForLog(source.name);
    if (source.type == "namedQuery") {
        if (context != nullptr && context->hasRows(source.name)) {
            result.cached = context->findRows(source.name);
            result.columns = tableColumnsOf(*result.cached, context->findColumns(source.name));
            return result;
        }
        spdlog::warn("[{}] Named query '{}' has no cached rowset in context", component, name);
        result.status = TabularRows::Status::NamedQueryNotMaterialized;
        return result;
    }
    if (historyDb == nullptr) {
        spdlog::warn("[{}] No QueryExecutor \u2014 cannot materialize '{}'", component, name);
        result.status = TabularRows::Status::NoQueryExecutor;
        return result;
    }
    spdlog::info("[{}] Materializing query DS '{}' for {} export", component, name, label);
    QuerySourceRows fetched = runQuerySource(*historyDb, source, context, kExportQueryRowLimit);
    result.owned = std::move(fetched.rows);
    result.columns = std::move(fetched.columns);
    return result;
}

std::vector<ReportColumn> tableColumnsOf(const ReportRows& rows, const std::vector<ReportColumn>* known) {
    if (known != nullptr && !known->empty()) return *known;
    std::vector<ReportColumn> columns;
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        // Rows {a, b} and {b, c} give the columns a, b, c. Rows that are not objects add none, so
        // the list can end up empty.
        if (!row.is_object()) continue;
        for (const auto& [key, value] : row.items())
            if (seen.insert(key).second) columns.push_back(ReportColumn{key, key});
    }
    return columns;
}

}  // namespace ostrel::reporting
