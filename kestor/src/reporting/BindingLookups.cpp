/*
 * Answers what a binding asks of the render's data: parameters, cells of the current row, data
 * source values and aggregates. It evaluates no expressions; a source of that type goes back as a
 * pointer into the definition, so the caller can recurse under its own limits. An aggregate checks
 * its arguments, then tries the results kept in the context, and only then checks the source and
 * scans its rows, storing what it computes. A plain lookup that finds nothing gives null, while an
 * aggregate that cannot be computed throws.
 */
#include "reporting/BindingLookups.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reporting/BindingValues.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// The match is exact, and the first of several sources with one name wins. The pointer stays valid
// only while the definition's source list is unchanged.
const ReportDataSourceDef* findSource(const ReportData& definition, std::string_view name) {
    for (const auto& s : definition.dataSources)
        if (s.name == name) return &s;
    return nullptr;
}

// Numeric text counts as a number, but the whole text must be one: "12.5" is summed, "12.5 kg"
// throws. The label arrives without its closing parenthesis, as in "sum(Sales,amount", and the
// message adds it.
double aggregateCellNumber(const json& cell, const std::string& label) {
    if (cell.is_number()) return cell.get<double>();
    if (cell.is_boolean()) return cell.get<bool>() ? 1.0 : 0.0;
    if (cell.is_string())
        if (const auto d = readWholeDouble(cell.get_ref<const std::string&>(), true)) return *d;
    throw BindingEvaluationError(label + "): non-numeric cell value '" + valueToText(cell) + "'");
}

DataSourceLookup lookedUp(json value) {
    DataSourceLookup found;
    found.value = std::move(value);
    return found;
}

DataSourceLookup expressionSource(const ReportDataSourceDef* source, std::string name) {
    DataSourceLookup found;
    found.expression = source;
    found.name = std::move(name);
    return found;
}

// Byte order, unsigned, a prefix before its longer text.
bool bytesLess(const std::string& a, const std::string& b) {
    // Digits in text get no special treatment: "10" sorts before "9", and "Z" before "a".
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
}

}  // namespace

BindingLookups::BindingLookups(const ReportData& definition, ReportDataContext& context)
    : definition_(definition), context_(context) {}

json BindingLookups::aggregate(std::string_view function, const std::vector<json>& args) {
    const std::string f(function);
    if (args.empty()) throw BindingEvaluationError(f + ": missing data source argument");
    const std::string d = valueToText(args[0]);
    if (d.empty()) throw BindingEvaluationError(f + ": empty data source name");
    const std::string fd = f + "(" + d;
    // count needs no column and takes in all rows of the range, also those whose cells are null.
    const bool isCount = f == "count";
    std::string c;
    if (!isCount) {
        if (args.size() < 2) throw BindingEvaluationError(fd + "): missing column-name argument");
        c = valueToText(args[1]);
        if (c.empty()) throw BindingEvaluationError(fd + "): empty column-name argument");
    }
    const auto scope = context_.findRowScope(d);
    std::string key = isCount ? fd + ")" : fd + "," + c + ")";
    // The scope has to be part of the key, or a group would be given the total of the whole
    // source. Rows 10 to 20 give "sum(Sales,amount)@10-20".
    if (scope) key += "@" + std::to_string(scope->first) + "-" + std::to_string(scope->second);
    if (const auto cached = context_.aggregate(key)) return *cached;
    // Numbers and texts are stored apart, so min or max over a text column is found here. Failures
    // are not stored: asking again repeats the work and throws again.
    if (auto cached = context_.text(key)) return std::move(*cached);

    const ReportDataSourceDef* source = findSource(definition_, d);
    if (source == nullptr) throw BindingEvaluationError(fd + "): unknown data source");
    if (source->type != "query" && source->type != "namedQuery")
        throw BindingEvaluationError(fd + "): aggregations require a query or namedQuery-type data source, got '" +
                                     source->type + "'");
    const std::string fdc = fd + "," + c;
    const ReportRows* rows = context_.findRows(d);
    // Without a rowset there are zero rows to count, but the other functions treat it as an error.
    if (rows == nullptr) {
        if (isCount) {
            context_.setAggregate(key, 0);
            return 0.0;
        }
        throw BindingEvaluationError(fdc + "): no rowset cached for data source");
    }
    const std::uint64_t n = rows->size();
    std::uint64_t first = 0, end = n;
    if (scope) {
        // The scope is half-open and is cut to the rows present: with 15 rows, 10 to 20 becomes 10
        // to 15, and 20 to 30 becomes empty. Keeping end at or above first matters because the
        // unsigned difference below would otherwise wrap.
        first = std::min(n, scope->first);
        end = std::max(first, std::min(n, scope->second));
    }

    if (isCount) {
        const double count = static_cast<double>(end - first);
        context_.setAggregate(key, count);
        return count;
    }
    if (f == "sum" || f == "avg") {
        double total = 0;
        std::uint64_t cells = 0;
        for (std::uint64_t i = first; i < end; ++i) {
            const json& row = (*rows)[i];
            if (!row.is_object()) continue;
            const auto it = row.find(c);
            // Missing and null cells are left out of the divisor too, so the average of 10, null
            // and 20 is 15, not 10.
            if (it == row.end() || it->is_null()) continue;
            total += aggregateCellNumber(*it, fdc);
            ++cells;
        }
        const double result = f == "sum" ? total : (cells == 0 ? 0.0 : total / static_cast<double>(cells));
        context_.setAggregate(key, result);
        return result;
    }
    if (f == "min" || f == "max") {
        const bool wantMin = f == "min";
        // None means no cell has been taken yet. The first cell is then accepted as it is;
        // comparing with the initial 0 would make the max of -5 and -3 come out as 0.
        enum class Kind { None, Numeric, Text } kind = Kind::None;
        double number = 0;
        std::string text;
        for (std::uint64_t i = first; i < end; ++i) {
            const json& row = (*rows)[i];
            if (!row.is_object()) continue;
            const auto it = row.find(c);
            if (it == row.end() || it->is_null()) continue;
            const json& cell = *it;
            Kind cellKind;
            if (cell.is_number() || cell.is_boolean()) cellKind = Kind::Numeric;
            else if (cell.is_string()) cellKind = Kind::Text;
            else throw BindingEvaluationError(fdc + "): unsupported cell type for min/max");
            if (kind != Kind::None && kind != cellKind)
                throw BindingEvaluationError(fdc + "): mixed-type column (some rows numeric, some string)");
            if (cellKind == Kind::Numeric) {
                const double v = cell.is_boolean() ? (cell.get<bool>() ? 1.0 : 0.0) : cell.get<double>();
                if (kind == Kind::None || (wantMin ? v < number : v > number)) number = v;
            } else {
                const std::string& v = cell.get_ref<const std::string&>();
                if (kind == Kind::None || (wantMin ? bytesLess(v, text) : bytesLess(text, v))) text = v;
            }
            kind = cellKind;
        }
        if (kind == Kind::Text) {
            context_.setText(key, text);
            return text;
        }
        // With no usable cell the result is the number 0, also for a column that would hold text.
        const double result = kind == Kind::Numeric ? number : 0.0;
        context_.setAggregate(key, result);
        return result;
    }
    throw BindingEvaluationError(f + ": unsupported aggregation function");
}

DataSourceLookup BindingLookups::dataSourceValue(std::string_view nameWithIndex, std::string_view field) {
    std::string name(nameWithIndex);
    std::optional<std::uint64_t> rowIndex;
    const auto open = name.find('[');
    if (open != std::string::npos) {
        const auto close = name.find(']', open + 1);
        if (close != std::string::npos) {
            // "Sales[2]" becomes the name "Sales" and the zero-based row 2. An index that is
            // negative or not an integer is dropped with its brackets, and the first row is used.
            // Without a closing bracket the name is left whole.
            const auto n = readWholeInteger(std::string_view(name).substr(open + 1, close - open - 1));
            if (n && *n >= 0) rowIndex = static_cast<std::uint64_t>(*n);
            name.erase(open, close - open + 1);
        }
    }
    const ReportDataSourceDef* source = findSource(definition_, name);
    if (source == nullptr) return {};
    if (source->type == "tag") {
        if (context_.hasTagValue(source->definition)) return lookedUp(context_.tagValue(source->definition));
        if (source->definition.empty()) return {};
        // A tag without a value shows its path in brackets, so the gap is visible in the report.
        return lookedUp("[" + source->definition + "]");
    }
    if (source->type == "expression") return expressionSource(source, std::move(name));
    if (source->type == "query" || source->type == "namedQuery") {
        const ReportRows& rows = context_.rows(name);
        const std::uint64_t index = rowIndex.value_or(0);
        if (index >= rows.size()) return {};
        const json& row = rows[index];
        if (!row.is_object()) return {};
        const auto it = row.find(std::string(field));
        return lookedUp(it == row.end() ? json() : *it);
    }
    // For other source types the definition text is itself the value, and the field is ignored.
    return lookedUp(source->definition);
}

json BindingLookups::parameterValue(std::string_view name) {
    // A supplied parameter wins over the default in the definition.
    if (context_.hasParam(name)) return context_.param(name);
    for (const auto& p : definition_.parameters)
        if (p.name == name) return p.defaultValue;
    return json();
}

json BindingLookups::rowValue(std::string_view column) {
    if (context_.currentRow == nullptr) return json();
    // "index" is reserved for the row's position, so a column of that name cannot be read this
    // way.
    if (column == "index") return context_.currentRowIndex;
    const json& row = *context_.currentRow;
    if (!row.is_object()) return json();
    const auto it = row.find(std::string(column));
    return it == row.end() ? json() : *it;
}

}  // namespace ostrel::reporting
