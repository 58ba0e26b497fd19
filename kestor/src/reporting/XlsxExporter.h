#pragma once

#include <set>
#include <string>
#include <string_view>

#include "reporting/TableExport.h"

namespace ostrel::reporting {

// The report's tabular data sources as a workbook, a sheet per source in order, with a bold
// header row; built in memory.
class XlsxExporter {
public:
    static TableExport exportXlsx(const ReportData& definition, SQLite::Database* historyDb,
                                  ReportDataContext* context);
};

// Sheet names as spreadsheet programs take them: the forbidden characters as spaces, at most
// 31 bytes cut at a character boundary, unique without regard to ASCII case ("Data",
// "data (2)"). usedFolded holds the names given so far, ASCII lower-cased.
std::string uniqueSheetName(std::string_view name, std::size_t position, std::set<std::string>& usedFolded);

}  // namespace ostrel::reporting
