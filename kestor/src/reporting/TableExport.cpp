#include "reporting/TableExport.h"

#include <unordered_set>

#include <spdlog/spdlog.h>

#include "historian/QueryExecutor.h"
#include "platform/LogText.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

namespace {

constexpr std::uint64_t kExportQueryRowLimit = 50000;

}  // namespace

std::vector<const ReportDataSourceDef*> tabularSources(const ReportData& definition) {
    std::vector<const ReportDataSourceDef*> out;
    for (const auto& s : definition.dataSources)
        if (s.type == "query" || s.type == "namedQuery") out.push_back(&s);
    return out;
}

TabularRows fetchTabularRows(const ReportDataSourceDef& source, SQLite::Database* historyDb,
                             const ReportDataContext* context, std::string_view component, std::string_view label) {
    TabularRows result;
    const std::string name = platform::sanitizedForLog(source.name);
    if (source.type == "namedQuery") {
        if (context != nullptr && context->hasRows(source.name)) {
            result.cached = context->findRows(source.name);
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
    NamedQueryRequest request;
    request.sql = source.definition;
    if (context != nullptr)
        for (const auto& [key, value] : context->params()) request.parameters.emplace(key, value);
    request.maxRows = kExportQueryRowLimit;
    spdlog::info("[{}] Materializing query DS '{}' for {} export", component, name, label);
    result.owned = QueryExecutor::execute(*historyDb, request);
    return result;
}

std::vector<std::string> tableColumnsOf(const ReportRows& rows) {
    std::vector<std::string> columns;
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        for (const auto& [key, value] : row.items())
            if (seen.insert(key).second) columns.push_back(key);
    }
    return columns;
}

}  // namespace ostrel::reporting
