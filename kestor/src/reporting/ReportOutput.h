#pragma once
// Renders a parsed report with a filled data context into one output format; the render
// endpoint and the scheduled run both call it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}

namespace ostrel::reporting {

struct ReportData;
struct ReportParameter;
class ReportDataContext;

class InvalidParameterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RenderedReport {
    std::string bytes;
    std::uint64_t pageCount = 0;  // 0 for csv and excel
    std::uint64_t rowCount = 0;
    std::string contentType;
    std::string extension;  // without the dot
};

// The value the report sees for a supplied value (null: the declared default) of the
// parameter's declared type. Throws InvalidParameterError.
nlohmann::json coerceReportParameter(const ReportParameter& parameter, const nlohmann::json& value);

// format: "csv", "excel", "html"; anything else renders a PDF. The caller has normalised it
// (lower case, "xlsx" as "excel"). historyDb runs "query" sources (may be null); assetDir is
// the project's asset folder. Errors of the output components pass through.
RenderedReport reportContentType(const ReportData& definition, ReportDataContext& context,
                                 SQLite::Database* historyDb, const std::string& assetDir, std::string_view format);

}  // namespace ostrel::reporting
