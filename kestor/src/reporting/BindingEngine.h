#pragma once
// Report bindings: "=expression" or a template with {reference} placeholders, evaluated
// over the render's data. One engine per PDF or HTML render, used on its thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reporting/BindingLookups.h"
#include "reporting/ReportColor.h"

namespace ostrel::reporting {

struct ReportData;
class ReportDataContext;

class BindingEngine {
public:
    BindingEngine(const ReportData& definition, ReportDataContext& context);

    // depth counts nested expression data sources; shapes pass 0.
    std::string resolveText(std::string_view binding, int depth = 0);
    double resolveNumber(std::string_view binding, double fallback);
    std::optional<ReportColor> resolveColor(std::string_view binding, std::optional<ReportColor> fallback);

    // count, sum, avg, min, max over a query or named-query source's rows (within the
    // innermost open row scope of that source). Throws BindingEvaluationError.
    nlohmann::json aggregate(std::string_view function, const std::vector<nlohmann::json>& args);
    // "name" or "name[row]"; null when there is nothing.
    nlohmann::json dataSourceValue(std::string_view name, std::string_view field, int depth);
    nlohmann::json parameterValue(std::string_view name);
    nlohmann::json rowValue(std::string_view column);

    const ReportData& definition() const { return definition_; }
    ReportDataContext& context() { return context_; }

private:
    friend class BindingExpression;
    std::pair<nlohmann::json, bool> resolveReference(std::string_view reference, int depth);
    nlohmann::json callFunction(std::string_view name, std::vector<nlohmann::json>& args, int depth);

    const ReportData& definition_;
    ReportDataContext& context_;
    BindingLookups lookups_;
    // Expression sources met for the binding being resolved: each may name sources again, so
    // without a bound the work (and its warnings) would grow as its references' power of the depth.
    std::uint32_t expansions_ = 0;
    bool capWarned_ = false;
};

}  // namespace ostrel::reporting
