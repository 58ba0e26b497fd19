#pragma once
// The data of one report run: parameters, tag values, rows by data-source name, the
// binding engine's caches and the layout's page and row cursors. Belongs to one thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reporting/RenderBudget.h"

namespace ostrel::reporting {

using ReportRows = std::vector<nlohmann::json>;

struct ReportTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename T>
using ReportTextMap = std::unordered_map<std::string, T, ReportTextHash, std::equal_to<>>;

// A column of a source's rows: the member its values are kept under and the
// name it goes by (the same, unless the query repeated a name).
struct ReportColumn {
    std::string key;
    std::string label;
};

struct RowScope {
    std::string name;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

class ReportDataContext {
public:
    void setParam(std::string name, nlohmann::json value) { params_[std::move(name)] = std::move(value); }
    void setTagValue(std::string path, nlohmann::json value) { tagValues_[std::move(path)] = std::move(value); }
    // Throws RenderLimitError 413 when the rows of all sources would hold more than the budget allows.
    void setRows(std::string name, ReportRows rows);
    // The columns of a query's rows in the query's order; sources without them
    // are laid out by their rows' members.
    void setColumns(std::string name, std::vector<ReportColumn> columns) {
        columns_[std::move(name)] = std::move(columns);
    }
    void setAggregate(std::string key, double value) { aggregates_[std::move(key)] = value; }
    void setText(std::string key, std::string value) { texts_[std::move(key)] = std::move(value); }
    void setPageNumber(std::uint64_t n) { pageNumber = n; }
    void setPageCount(std::uint64_t n) { pageCount = n; }
    void setCurrentRow(const nlohmann::json* row, std::uint64_t index) {
        currentRow = row;
        currentRowIndex = index;
    }
    void pushRowScope(std::string name, std::uint64_t first, std::uint64_t end) {
        rowScopes_.push_back({std::move(name), first, end});
    }
    void popRowScope() {
        if (!rowScopes_.empty()) rowScopes_.pop_back();
    }

    bool hasParam(std::string_view name) const { return params_.find(name) != params_.end(); }
    // A copy; null when not stored.
    nlohmann::json param(std::string_view name) const;
    const ReportTextMap<nlohmann::json>& params() const { return params_; }
    bool hasTagValue(std::string_view path) const { return tagValues_.find(path) != tagValues_.end(); }
    nlohmann::json tagValue(std::string_view path) const;
    bool hasRows(std::string_view name) const { return rows_.find(name) != rows_.end(); }
    // The stored list, or a shared empty one.
    const ReportRows& rows(std::string_view name) const;
    const ReportRows* findRows(std::string_view name) const;
    const std::vector<ReportColumn>* findColumns(std::string_view name) const {
        const auto it = columns_.find(name);
        return it == columns_.end() ? nullptr : &it->second;
    }
    std::optional<double> aggregate(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    // The innermost open scope of that name: (first, end).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> findRowScope(std::string_view name) const;

    std::uint64_t pageNumber = 1;
    std::uint64_t pageCount = 1;
    const nlohmann::json* currentRow = nullptr;
    std::uint64_t currentRowIndex = 0;

    RenderBudget& budget() { return budget_; }
    const RenderBudget& budget() const { return budget_; }
    void setBudget(RenderBudget budget) { budget_ = std::move(budget); }

private:
    RenderBudget budget_;
    ReportTextMap<std::vector<ReportColumn>> columns_;
    ReportTextMap<nlohmann::json> params_;
    ReportTextMap<nlohmann::json> tagValues_;
    ReportTextMap<ReportRows> rows_;
    ReportTextMap<std::uint64_t> rowBytes_;  // of each source's rows, as reportRowBytes counts them
    std::uint64_t heldRowBytes_ = 0;
    ReportTextMap<double> aggregates_;
    ReportTextMap<std::string> texts_;
    std::vector<RowScope> rowScopes_;
};

// What rows hold: each text and member name by its bytes, every other value as 8, objects and
// arrays too, so a script's rows of nothing still add up.
std::uint64_t reportRowBytes(const ReportRows& rows);

// The parameter text with "{now}", "{today}", "{weekStart}", "{monthStart}" and "{yearStart}"
// replaced by the run's local date and time (nowTicks: 100 ns since 1970 UTC).
std::string resolveDynamicParam(std::string_view value, std::int64_t nowTicks);

}  // namespace ostrel::reporting
