/*
 * Turns a binding into text, and from that text into a number or a colour. A binding that starts
 * with '=' is parsed and evaluated in one pass by recursive descent, from sums down through
 * products and signs to primaries; other text is copied with its {references} replaced.
 * Parameters, rows and data sources are read through lookups_, which hands an expression data
 * source back unevaluated, so its definition goes through resolveText again one depth further
 * down. The expansion count and warning flag live in the engine and restart at depth 0, so nested
 * calls must pass their real depth on. A failed aggregate throws up through the parser to the
 * nearest resolveText, which returns empty text.
 */
#include "reporting/BindingEngine.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <format>
#include <utility>

#include <spdlog/spdlog.h>

#include "expressions/TransformFormat.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/BindingValues.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// Parentheses and calls nested deeper than this end the expression: a hostile text must not
// exhaust the stack.
constexpr int kMaxExpressionNesting = 200;
// Nested expression data sources end here, so one that names itself stops.
constexpr int kMaxExpressionSourceDepth = 8;
constexpr std::uint32_t kMaxExpressionExpansions = 1000;

bool isBindingSpace(char c) { return platform::isAsciiSpace(c); }
bool isIdentifierStart(char c) { return platform::isAsciiLetter(c) || c == '_'; }
// Names in an expression end at the first other character, so a source or column with a space or
// dash has to be quoted: Net-Sales parses as Net minus Sales, which gives null.
bool isIdentifierChar(char c) { return isIdentifierStart(c) || platform::isAsciiDigit(c); }

std::string_view trimmedBinding(std::string_view s) {
    while (!s.empty() && isBindingSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBindingSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string localTimeText(const char* pattern) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    char buf[64];
    // strftime returns 0 when the result does not fit, which leaves an empty text; the two
    // patterns used below need 19 and 10 characters.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &local);
    return std::string(buf, n);
}

// The value as a date in the pattern; nothing when it is neither epoch milliseconds nor an
// ISO date-time text.
std::optional<std::string> formatAsDate(const json& value, const std::string& text, const std::string& pattern,
                                        const std::string& zone) {
    if (value.is_number()) return core::formatDateTime(value.get<double>(), pattern, zone);
    const auto iso = parseIsoDateTime(text);
    if (!iso) return std::nullopt;
    // A text without a zone was read as if it were UTC, so printing it in UTC keeps its clock
    // time: "2024-03-01T10:00" stays 10:00 whatever zone was asked for.
    return core::formatDateTime(iso->epochMillis, pattern, iso->hasZone ? zone : std::string("UTC"));
}

json formatFunction(const std::vector<json>& args) {
    if (args.empty()) return json();
    if (args.size() == 1) return args[0];
    const json& value = args[0];
    const std::string text = valueToText(value);
    const std::string style = valueToText(args[1]);
    // Numbers are tried before dates, so an epoch value given to format() prints as a number;
    // dateFormat() is the function that treats it as a time.
    if (const auto x = readWholeDouble(text, true)) {
        std::optional<int> digits;
        if (style.starts_with("f:")) {
            const auto n = readWholeInteger(std::string_view(style).substr(2));
            // The clamp comes before the narrowing to int, so a huge count cannot wrap. "f:"
            // followed by something that is not an integer falls back to 2 digits.
            digits = n ? static_cast<int>(std::clamp<long long>(*n, -1, 1000)) : 2;
        } else if (style.starts_with("%.")) {
            digits = 2;
            if (style.size() >= 3) {
                // Drops the leading "%." and the last character, whatever it is: "%.3f" leaves
                // "3". With nothing in between, as in "%.f", the default of 2 stays.
                const auto n = readWholeInteger(std::string_view(style).substr(2, style.size() - 3));
                if (n) digits = static_cast<int>(std::clamp<long long>(*n, -1, 1000));
            }
        }
        if (digits) {
            // The text of a fraction has only six significant digits, so a real number is printed
            // from the value itself: 1234.5678 with "f:3" gives 1234.568, where its text 1234.57
            // would give 1234.570.
            const double printed = value.is_number() ? value.get<double>() : *x;
            return fixedNumberText(printed, std::max(*digits, 0));
        }
        return generalNumberText(*x, 15);
    }
    const std::string zone = args.size() >= 3 ? valueToText(args[2]) : std::string();
    if (auto date = formatAsDate(value, text, style, zone)) return *date;
    return text;
}

json dateFormatFunction(const std::vector<json>& args) {
    if (args.size() < 2) return json();
    const json& value = args[0];
    // Null and empty text print as nothing, so a missing date leaves a blank. A value that cannot
    // be read as a date comes back unchanged as text.
    if (value.is_null()) return std::string();
    const std::string text = valueToText(value);
    if (text.empty()) return std::string();
    const std::string zone = args.size() >= 3 ? valueToText(args[2]) : std::string();
    if (auto date = formatAsDate(value, text, valueToText(args[1]), zone)) return *date;
    return text;
}

}  // namespace

// Evaluates while it parses; malformed input never raises.
class BindingExpression {
public:
    // The text is held as a view and must outlive this object. The depth counts nested data
    // sources and is only passed on to the engine; nesting_ counts parentheses and calls within
    // this one text.
    BindingExpression(BindingEngine& engine, std::string_view text, int depth)
        : engine_(engine), text_(text), depth_(depth) {}

    json expression() {
        json left = term();
        for (;;) {
            skipSpace();
            if (atEnd() || (peek() != '+' && peek() != '-')) return left;
            const char op = text_[pos_++];
            json right = term();
            const auto a = valueToNumber(left);
            const auto b = valueToNumber(right);
            if (op == '+') {
                // Adds when both sides read as numbers, even from text, and joins them as text
                // otherwise: "2" + "3" is 5, 2 + "a" is "2a". Null joins as empty text, so "1+"
                // with its right side missing gives "1".
                left = a && b ? json(*a + *b) : json(valueToText(left) + valueToText(right));
            } else {
                left = a && b ? json(*a - *b) : json();
            }
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skipSpace() {
        while (!atEnd() && isBindingSpace(peek())) ++pos_;
    }

    json term() {
        json left = unary();
        for (;;) {
            skipSpace();
            if (atEnd() || (peek() != '*' && peek() != '/')) return left;
            const char op = text_[pos_++];
            json right = unary();
            const auto a = valueToNumber(left);
            const auto b = valueToNumber(right);
            if (!a || !b) left = json();
            else if (op == '*') left = *a * *b;
            else left = std::fabs(*b) >= 1e-12 ? json(*a / *b) : json();
        }
    }

    json unary() {
        skipSpace();
        if (!atEnd() && peek() == '-') {
            ++pos_;
            // The sign binds to the primary alone, so -2*3 is (-2)*3, and a value that is not a
            // number gives null.
            const json v = primary();
            const auto n = valueToNumber(v);
            return n ? json(-*n) : json();
        }
        return primary();
    }

    json primary() {
        skipSpace();
        if (atEnd()) return json();
        const char c = peek();
        if (c == '(') {
            ++pos_;
            if (!enter()) return json();
            json v = expression();
            --nesting_;
            // A missing closing parenthesis is tolerated: the group then ends where its expression
            // stopped.
            skipSpace();
            if (!atEnd() && peek() == ')') ++pos_;
            return v;
        }
        if (c == '"') return stringLiteral();
        if (platform::isAsciiDigit(c) || c == '.') {
            const std::size_t start = pos_;
            while (!atEnd() && (platform::isAsciiDigit(peek()) || peek() == '.')) ++pos_;
            const std::string_view run = text_.substr(start, pos_ - start);
            // A run such as 1.2.3 is not a number and is kept as text.
            if (const auto d = readWholeDouble(run, false)) return *d;
            return std::string(run);
        }
        if (isIdentifierStart(c)) {
            const std::string name = identifier();
            skipSpace();
            if (!atEnd() && peek() == '(') {
                ++pos_;
                return call(name);
            }
            // ds.Sales yields just the name "Sales", so sum(ds.Sales, amount) and sum("Sales",
            // "amount") pass the same arguments. No data is read here.
            if (name == "ds" && !atEnd() && peek() == '.') {
                ++pos_;
                return identifier();
            }
            if (name == "true") return true;
            if (name == "false") return false;
            // A bare name stands for its own text, which is what lets column and source names go
            // unquoted.
            return name;
        }
        // An unexpected character has to be consumed: call() keeps asking for arguments until it
        // meets ')' or the end, and would loop for ever if nothing advanced.
        ++pos_;
        return json();
    }

    std::string identifier() {
        const std::size_t start = pos_;
        while (!atEnd() && isIdentifierChar(peek())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    json stringLiteral() {
        ++pos_;
        std::string out;
        while (!atEnd() && peek() != '"') {
            char c = text_[pos_++];
            if (c == '\\' && !atEnd()) {
                const char e = text_[pos_++];
                // Besides \n and \t, an escaped character stands for itself, which is how a quote
                // or backslash gets into a literal. An unclosed literal runs to the end of the
                // text.
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            out += c;
        }
        if (!atEnd()) ++pos_;
        return out;
    }

    json call(const std::string& name) {
        if (!enter()) return json();
        std::vector<json> args;
        for (;;) {
            skipSpace();
            if (atEnd()) break;
            if (peek() == ')') {
                ++pos_;
                break;
            }
            // Arguments are evaluated here, before the function is looked at, so both branches of
            // if() run. Commas are optional separators: a trailing one adds no argument.
            args.push_back(expression());
            skipSpace();
            if (!atEnd() && peek() == ',') {
                ++pos_;
                skipSpace();
            }
        }
        --nesting_;
        return engine_.callFunction(name, args, depth_);
    }

    bool enter() {
        if (++nesting_ <= kMaxExpressionNesting) return true;
        // Jumping to the end makes the enclosing levels see atEnd() and unwind without parsing
        // more. The count is taken back here because callers decrease it only after a successful
        // enter().
        pos_ = text_.size();
        --nesting_;
        return false;
    }

    BindingEngine& engine_;
    std::string_view text_;
    int depth_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
};

// Both references are kept, here and in lookups_, so the definition and the context must outlive
// the engine.
BindingEngine::BindingEngine(const ReportData& definition, ReportDataContext& context)
    : definition_(definition), context_(context), lookups_(definition, context) {}

json BindingEngine::aggregate(std::string_view function, const std::vector<json>& args) {
    return lookups_.aggregate(function, args);
}

json BindingEngine::dataSourceValue(std::string_view name, std::string_view field, int depth) {
    DataSourceLookup found = lookups_.dataSourceValue(name, field);
    if (!found.expression) return std::move(found.value);
    // Counted across all branches under one top-level binding, since the depth limit alone would
    // let a source naming itself twice double the work at each level. The count keeps rising past
    // the limit, so the equality test below logs once.
    if (++expansions_ > kMaxExpressionExpansions) {
        if (expansions_ == kMaxExpressionExpansions + 1)
            spdlog::warn("[BindingEngine] Expression data sources expanded more than {} times for one binding at {}",
                         kMaxExpressionExpansions, platform::sanitizedForLog(found.name));
        return json();
    }
    // A lookup from depth 7 still evaluates its source at depth 8; a lookup made there gives null,
    // so the innermost reference prints as empty.
    if (depth >= kMaxExpressionSourceDepth) {
        if (!capWarned_)
            spdlog::warn("[BindingEngine] Expression data source recursion cap hit at {}",
                         platform::sanitizedForLog(found.name));
        capWarned_ = true;
        return json();
    }
    if (found.expression->definition.empty()) return json();
    // The result is text, yet arithmetic still works on it because "12" is read back as a number.
    return resolveText(found.expression->definition, depth + 1);
}

json BindingEngine::parameterValue(std::string_view name) { return lookups_.parameterValue(name); }

json BindingEngine::rowValue(std::string_view column) { return lookups_.rowValue(column); }

std::string BindingEngine::resolveText(std::string_view binding, int depth) {
    // Only a top-level call restarts the limits. Passing 0 from a nested evaluation would renew
    // them at each level and undo the bound.
    if (depth == 0) {
        expansions_ = 0;
        capWarned_ = false;
    }
    if (binding.empty()) return {};
    try {
        if (binding.front() == '=') {
            BindingExpression expr(*this, binding.substr(1), depth);
            return valueToText(expr.expression());
        }
        std::string out;
        out.reserve(binding.size());
        std::size_t i = 0;
        while (i < binding.size()) {
            const char c = binding[i];
            if (c != '{') {
                out += c;
                ++i;
                continue;
            }
            const std::size_t close = binding.find('}', i + 1);
            // A brace that is not closed is ordinary text.
            if (close == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            const std::string_view reference = trimmedBinding(binding.substr(i + 1, close - i - 1));
            auto [value, found] = resolveReference(reference, depth);
            if (found) {
                out += valueToText(value);
            } else {
                // An unresolved reference stays visible in the output, trimmed: "{ foo }" prints
                // as "{foo}".
                out += '{';
                out += reference;
                out += '}';
            }
            // The scan goes on in the binding, not in the output, so braces inside an inserted
            // value are not expanded.
            i = close + 1;
        }
        return out;
    } catch (const BindingEvaluationError& e) {
        spdlog::warn("[BindingEngine] Evaluation error: {}", platform::sanitizedForLog(e.what()));
        // Text built so far is dropped. In a nested source only that source becomes empty, and the
        // outer binding carries on.
        return {};
    }
}

double BindingEngine::resolveNumber(std::string_view binding, double fallback) {
    const std::string text = resolveText(binding, 0);
    if (text.empty()) return fallback;
    return readWholeDouble(text, true).value_or(fallback);
}

std::optional<ReportColor> BindingEngine::resolveColor(std::string_view binding, std::optional<ReportColor> fallback) {
    return parseColor(resolveText(binding, 0), fallback);
}

// The flag says whether the placeholder is replaced. An unknown parameter counts as found and
// prints as empty, while a missing tag or a null row cell leaves the placeholder standing.
std::pair<json, bool> BindingEngine::resolveReference(std::string_view ref, int depth) {
    if (ref.starts_with("param.")) return {parameterValue(ref.substr(6)), true};
    if (ref.starts_with("tag.")) {
        const std::string_view path = ref.substr(4);
        if (context_.hasTagValue(path)) return {context_.tagValue(path), true};
        return {json(), false};
    }
    if (ref.starts_with("row.")) {
        if (context_.currentRow == nullptr) return {json(), false};
        const std::string_view column = ref.substr(4);
        if (column == "index") return {json(context_.currentRowIndex), true};
        json v = rowValue(column);
        if (v.is_null()) return {json(), false};
        return {std::move(v), true};
    }
    if (ref == "page.current") return {json(context_.pageNumber), true};
    if (ref == "page.total") return {json(context_.pageCount), true};
    if (ref.starts_with("ds.")) {
        const std::string_view rest = ref.substr(3);
        // The first dot splits source from field, so "Sales[2].net.total" asks source "Sales[2]"
        // for field "net.total".
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0) return {json(), false};
        return {dataSourceValue(rest.substr(0, dot), rest.substr(dot + 1), depth), true};
    }
    return {json(), false};
}

json BindingEngine::callFunction(std::string_view name, std::vector<json>& args, int depth) {
    if (name == "concat") {
        std::string out;
        for (const auto& a : args) out += valueToText(a);
        return out;
    }
    if (name == "now") return localTimeText("%Y-%m-%dT%H:%M:%S");
    if (name == "today") return localTimeText("%Y-%m-%d");
    if (name == "format") return formatFunction(args);
    if (name == "dateFormat") return dateFormatFunction(args);
    if (name == "if") {
        if (args.size() < 3) return json();
        // The arguments belong to this call, so the chosen one can be moved out. Since both were
        // already evaluated, a failing aggregate in the branch not taken still empties the
        // binding.
        return valueIsTrue(args[0]) ? std::move(args[1]) : std::move(args[2]);
    }
    if (name == "param") return args.empty() ? json() : parameterValue(valueToText(args[0]));
    if (name == "row") return args.empty() ? json() : rowValue(valueToText(args[0]));
    if (name == "ds") {
        if (args.size() < 2) return json();
        return dataSourceValue(valueToText(args[0]), valueToText(args[1]), depth);
    }
    if (name == "count" || name == "sum" || name == "avg" || name == "min" || name == "max")
        return aggregate(name, args);
    spdlog::warn("[BindingEngine] Unknown function: {}", platform::sanitizedForLog(name));
    return json();
}

}  // namespace ostrel::reporting
