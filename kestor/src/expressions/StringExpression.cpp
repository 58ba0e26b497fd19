/*
 * Interprets text expressions by recursion. evaluateStringExpression recognises the outer function
 * and splits its arguments, and applyTextFunction evaluates those as text or as numbers; a text
 * argument may itself be a call, which leads back to the start. Numeric arguments have their tags
 * replaced by decimal text and are then computed as a constant formula. Tag values come in only
 * through the reader passed along, and an empty optional from any needed argument travels up and
 * leaves the whole expression without a result.
 */
#include "expressions/StringExpression.h"
#include "platform/AsciiText.h"

#include "expressions/CompiledExpression.h"
#include "expressions/ExpressionFunctions.h"
#include "expressions/ExpressionSyntax.h"

#include <array>
#include <cmath>
#include <ctime>
#include <format>
#include <vector>

namespace ostrel::core {

namespace {

// Each name also has to be in the prefix list behind isStringExpression, or a nested call would be
// evaluated as a number, and needs a branch in applyTextFunction.
constexpr std::array<std::string_view, 9> kFunctions = {"toString", "concat",   "substring", "uppercase", "lowercase",
                                                        "trim",     "dateFormat", "dateDiff", "toDate"};

std::optional<std::string> applyTextFunction(std::string_view name, const std::vector<std::string>& args,
                                             const TagSampleReader& read) {
    // Arguments are evaluated only when these are called, and the index is not checked here, so
    // each branch tests args.size() first.
    auto text = [&](std::size_t i) { return evaluateTextArgument(args[i], read); };
    auto number = [&](std::size_t i) { return evaluateNumericArgument(args[i], read); };
    if (name == "toString") {
        if (args.empty()) return std::nullopt;
        auto x = number(0);
        if (!x) return std::nullopt;
        return formatFixed(*x);
    }
    if (name == "concat") {
        std::string out;
        for (std::size_t i = 0; i < args.size(); ++i) {
            auto part = text(i);
            if (!part) return std::nullopt;
            out += *part;
        }
        return out;
    }
    if (name == "substring") {
        if (args.size() < 2) return std::nullopt;
        auto s = text(0);
        auto start = number(1);
        if (!s || !start) return std::nullopt;
        // Capped at the text's length because substr throws beyond it. A negative or NaN start
        // becomes the largest count and so gives an empty text, while a negative length takes all
        // the rest. For 'abcdef', start 2 and length 3 give cde.
        const std::uint64_t from = std::min<std::uint64_t>(toCount(*start), s->size());
        if (args.size() < 3) return s->substr(from);
        auto length = number(2);
        if (!length) return std::nullopt;
        return s->substr(from, toCount(*length));
    }
    if (name == "uppercase" || name == "lowercase" || name == "trim") {
        if (args.empty()) return std::nullopt;
        auto s = text(0);
        if (!s) return std::nullopt;
        if (name == "trim") return trimText(*s);
        for (char& c : *s) {
            if (name == "uppercase" && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (name == "lowercase" && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    }
    if (name == "dateFormat") {
        if (args.size() < 2) return std::nullopt;
        auto ms = number(0);
        auto pattern = text(1);
        if (!ms || !pattern) return std::nullopt;
        return formatLocalDate(*ms, *pattern);
    }
    if (name == "dateDiff") {
        if (args.size() < 3) return std::nullopt;
        auto a = number(0);
        auto b = number(1);
        auto unit = text(2);
        if (!a || !b || !unit) return std::nullopt;
        // Both dates are in milliseconds, and a unit not named below counts as seconds. The sign
        // is dropped: 0 and 5400000 in hours give 1.500000 in either order.
        double size = 1000;
        if (*unit == "minutes") size = 60000;
        else if (*unit == "hours") size = 3600000;
        else if (*unit == "days") size = 86400000;
        return formatFixed(std::fabs(*a - *b) / size);
    }
    if (name == "toDate") {
        if (args.empty()) return std::nullopt;
        auto s = text(0);
        if (!s) return std::nullopt;
        return formatFixed(parseLocalDate(*s));
    }
    return std::nullopt;
}

}  // namespace

// Gives six digits after the point, so 3 becomes 3.000000.
std::string formatFixed(double value) { return std::format("{:f}", value); }

double tagValueToDouble(const TagValue& value) {
    return std::visit(
        [](const auto& v) -> double {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) return 0.0;
            else if constexpr (std::is_same_v<V, bool>) return v ? 1.0 : 0.0;
            else return static_cast<double>(v);
        },
        static_cast<const TagValueVariant&>(value));
}

std::optional<std::string> evaluateStringExpression(std::string_view expression, const TagSampleReader& read) {
    const std::string trimmed = trimText(expression);
    for (std::string_view name : kFunctions) {
        // The bracket must follow the name directly; the size test comes first so that the index
        // stays inside the text.
        if (trimmed.size() > name.size() && trimmed.starts_with(name) && trimmed[name.size()] == '(')
            return applyTextFunction(name, splitCallArguments(trimmed, name), read);
    }
    return std::nullopt;
}

std::optional<std::string> evaluateTextArgument(std::string_view raw, const TagSampleReader& read) {
    const std::string text = trimText(raw);
    // At least two characters are needed, or a lone quote would count as both its opening and its
    // closing one.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    if (text.size() >= 3 && text.front() == '{' && text.back() == '}') {
        auto sample = read(text.substr(1, text.size() - 2));
        if (!sample) return std::nullopt;
        // A text tag is passed on unchanged; other types become a number with six decimals, so a
        // true boolean reads 1.000000.
        if (const auto* s = std::get_if<std::string>(&sample->value)) return *s;
        return formatFixed(tagValueToDouble(sample->value));
    }
    if (isStringExpression(text)) return evaluateStringExpression(text, read);
    auto number = evaluateNumericArgument(text, read);
    if (!number) return std::nullopt;
    return formatFixed(*number);
}

std::optional<std::string> substituteTagValues(std::string_view text, const TagSampleReader& read) {
    const std::string source(text);
    // The replacement callback has to return text, so an unreadable tag is noted here and the
    // result is discarded afterwards.
    bool missing = false;
    std::string out = substituteReferences(source, extractTagReferences(source), [&](const std::string& ref) {
        auto sample = read(ref);
        if (!sample) {
            missing = true;
            return std::string();
        }
        // With a at 1.5, {a}*2 becomes 1.500000*2; a text tag enters the formula as zero.
        return formatFixed(tagValueToDouble(sample->value));
    });
    if (missing) return std::nullopt;
    return out;
}

std::optional<double> evaluateNumericArgument(std::string_view text, const TagSampleReader& read) {
    auto substituted = substituteTagValues(text, read);
    if (!substituted) return std::nullopt;
    return evaluateConstantExpression(*substituted);
}

std::string formatLocalDate(double epochMillis, std::string_view pattern) {
    // Seconds straight from milliseconds: the tick product would overflow for huge values.
    const std::time_t seconds = static_cast<std::time_t>(toInt64OrMin(epochMillis) / 1000);
    std::tm local{};
    // Fails when the year does not fit the tm structure; the result is then an empty text.
    if (!localtime_r(&seconds, &local)) return {};
    std::string format(pattern);
    // Letter case separates months from minutes: yyyy-MM-dd HH:mm becomes %Y-%m-%d %H:%M.
    replaceAll(format, "yyyy", "%Y");
    replaceAll(format, "MM", "%m");
    replaceAll(format, "dd", "%d");
    replaceAll(format, "HH", "%H");
    replaceAll(format, "mm", "%M");
    replaceAll(format, "ss", "%S");
    std::array<char, 64> buffer{};
    // Writes nothing and returns 0 if the result with its terminator exceeds 64 characters, which
    // gives an empty text.
    const std::size_t written = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
    return std::string(buffer.data(), written);
}

double parseLocalDate(std::string_view text) {
    const std::string input(text);
    std::tm tm{};
    // A plain date such as 2024-03-05 has 10 characters and means local midnight, as the zeroed
    // time fields stay untouched. Anything longer needs a time down to the seconds, or the result
    // is 0.
    const char* format = input.size() < 11 ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S";
    if (!strptime(input.c_str(), format, &tm)) return 0.0;
    // Let the C library decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    return static_cast<double>(seconds) * 1000.0;
}

}  // namespace ostrel::core
