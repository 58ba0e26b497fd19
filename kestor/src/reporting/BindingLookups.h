#pragma once
// What report bindings look up in the render's data: parameters, the current row, data
// sources and aggregates over their rows. Below the binding engine: an expression data source
// is handed back for the engine to evaluate.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::reporting {

struct ReportData;
struct ReportDataSourceDef;
class ReportDataContext;

// An aggregate that cannot be computed; the binding that asked becomes empty.
class BindingEvaluationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A data source's value; for an expression source, the source itself, whose definition the
// caller evaluates.
struct DataSourceLookup {
    nlohmann::json value;
    const ReportDataSourceDef* expression = nullptr;
    std::string name;  // without a row index
};

class BindingLookups {
public:
    BindingLookups(const ReportData& definition, ReportDataContext& context);

    // count, sum, avg, min, max over a query or named-query source's rows (within the
    // innermost open row scope of that source). Throws BindingEvaluationError.
    nlohmann::json aggregate(std::string_view function, const std::vector<nlohmann::json>& args);
    // "name" or "name[row]"; null when there is nothing.
    DataSourceLookup dataSourceValue(std::string_view nameWithIndex, std::string_view field);
    nlohmann::json parameterValue(std::string_view name);
    nlohmann::json rowValue(std::string_view column);

private:
    const ReportData& definition_;
    ReportDataContext& context_;
};

}  // namespace ostrel::reporting
