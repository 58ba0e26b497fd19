#pragma once
// Renders a report definition with given rows and parameters through the output dispatch,
// as the render endpoint will, without a gateway. Used by the tests and the report bench.

#include <memory>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportOutput.h"

namespace ostrel::test {

struct ReportFixture {
    nlohmann::json definition = nlohmann::json::object();
    // Data-source name to an array of row objects.
    nlohmann::json rows = nlohmann::json::object();
    // Parameter name to the supplied value; declared parameters not given take their default.
    nlohmann::json parameters = nlohmann::json::object();
    // The SQLite file "query" sources run on; none when empty.
    std::string historyDb;
    std::string assetDir;
    std::string format = "pdf";
};

inline reporting::RenderedReport renderReportFixture(const ReportFixture& fixture,
                                                     reporting::ReportDataContext* contextOut = nullptr) {
    const reporting::ReportData definition = reporting::parseReportDefinition(fixture.definition);
    reporting::ReportDataContext local;
    reporting::ReportDataContext& context = contextOut != nullptr ? *contextOut : local;
    for (const auto& p : definition.parameters) {
        const auto it = fixture.parameters.find(p.name);
        context.setParam(p.name, reporting::coerceReportParameter(
                                     p, it == fixture.parameters.end() ? nlohmann::json() : *it));
    }
    for (const auto& [name, rows] : fixture.rows.items())
        context.setRows(name, rows.get<std::vector<nlohmann::json>>());
    std::unique_ptr<SQLite::Database> db;
    if (!fixture.historyDb.empty()) db = std::make_unique<SQLite::Database>(fixture.historyDb, SQLite::OPEN_READONLY);
    return reporting::reportContentType(definition, context, db.get(), fixture.assetDir, fixture.format);
}

}  // namespace ostrel::test
