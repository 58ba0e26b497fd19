#pragma once

#include <string>
#include <string_view>

#include "reporting/TableExport.h"

namespace ostrel::reporting {

// The report's tabular data sources one after another as CSV (RFC 4180 quoting, CR LF).
class CsvExporter {
public:
    static TableExport exportCsv(const ReportData& definition, SQLite::Database* historyDb,
                                 ReportDataContext* context);
};

// The text of one cell: numbers in the shortest form that reads back to the same value.
std::string csvCellText(const nlohmann::json& value);
// Quoted when it holds a comma, a quote, CR or LF.
std::string csvField(std::string_view text);

}  // namespace ostrel::reporting
