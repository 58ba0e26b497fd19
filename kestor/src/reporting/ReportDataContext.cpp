#include "reporting/ReportDataContext.h"

namespace ostrel::reporting {

nlohmann::json ReportDataContext::param(std::string_view name) const {
    const auto it = params_.find(name);
    return it == params_.end() ? nlohmann::json() : it->second;
}

nlohmann::json ReportDataContext::tagValue(std::string_view path) const {
    const auto it = tagValues_.find(path);
    return it == tagValues_.end() ? nlohmann::json() : it->second;
}

const ReportRows& ReportDataContext::rows(std::string_view name) const {
    static const ReportRows kEmpty;
    const auto it = rows_.find(name);
    return it == rows_.end() ? kEmpty : it->second;
}

const ReportRows* ReportDataContext::findRows(std::string_view name) const {
    const auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

std::optional<double> ReportDataContext::aggregate(std::string_view key) const {
    const auto it = aggregates_.find(key);
    if (it == aggregates_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ReportDataContext::text(std::string_view key) const {
    const auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ReportDataContext::findRowScope(std::string_view name) const {
    for (auto it = rowScopes_.rbegin(); it != rowScopes_.rend(); ++it)
        if (it->name == name) return std::make_pair(it->first, it->end);
    return std::nullopt;
}

}  // namespace ostrel::reporting
