/*
 * Stores and looks up the data of a report run, and keeps the size of its rows within the budget.
 * setRows measures the new rows with reportRowBytes and lets the budget refuse them before
 * anything is stored. Lookups do not throw for a missing name but give a null value, an empty
 * list, a null pointer or an empty optional.
 */
#include "reporting/ReportDataContext.h"

namespace ostrel::reporting {

std::uint64_t reportRowBytes(const ReportRows& rows) {
    // Walked without recursion: rows a script made may nest deeply.
    std::uint64_t bytes = 0;
    // Points into rows, which must not change during the walk. As an example,
    // {"a":"xyz","b":[1,null]} counts 8 for the object, 2 for the names, 3 for the text, 8 for the
    // array and 16 for its elements: 37.
    std::vector<const nlohmann::json*> pending;
    for (const auto& row : rows) {
        pending.push_back(&row);
        while (!pending.empty()) {
            const nlohmann::json& value = *pending.back();
            pending.pop_back();
            if (value.is_string()) {
                bytes += value.get_ref<const std::string&>().size();
            } else if (value.is_object()) {
                bytes += 8;
                for (auto it = value.begin(); it != value.end(); ++it) {
                    bytes += it.key().size();
                    pending.push_back(&it.value());
                }
            } else if (value.is_array()) {
                bytes += 8;
                for (const auto& element : value) pending.push_back(&element);
            } else {
                bytes += 8;
            }
        }
    }
    return bytes;
}

void ReportDataContext::setRows(std::string name, ReportRows rows) {
    const std::uint64_t bytes = reportRowBytes(rows);
    const auto held = rowBytes_.find(name);
    const std::uint64_t replaced = held == rowBytes_.end() ? 0 : held->second;
    // Replacing a source frees its old share first: with 250 held, swapping 100 for 40 gives 190.
    // A throw from the check leaves the old rows and counts as they were.
    const std::uint64_t total = heldRowBytes_ - replaced + bytes;
    budget_.checkRowBytes(total);
    rowBytes_[name] = bytes;
    rows_[std::move(name)] = std::move(rows);
    heldRowBytes_ = total;
}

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
    // Scopes are pushed at the back, so searching from there lets an inner scope hide an outer one
    // of the same name.
    for (auto it = rowScopes_.rbegin(); it != rowScopes_.rend(); ++it)
        if (it->name == name) return std::make_pair(it->first, it->end);
    return std::nullopt;
}

}  // namespace ostrel::reporting
