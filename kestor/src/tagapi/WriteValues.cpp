/*
 * Fits a requested value to the type the tag holds now, then checks it against that type's range
 * and the engineering limits. checkWriteRange settles bool and string tags first and sends the
 * other types through tagValueAsNumber, so numeric text such as "42" can be written to a numeric
 * tag. Refusals come back as a WriteCheck with a code and a message, not as exceptions. No state
 * is kept between calls.
 */
#include "tagapi/WriteValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace ostrel::api {

namespace {

// NaN and infinity come back with ok false. 3.0 is integral with integer 3, while 2.5 is a number
// but not integral.
NumberReading fromDouble(double d) {
    NumberReading r;
    if (!std::isfinite(d)) return r;
    r.ok = true;
    r.number = d;
    // 9e18 lies just below 2^63 (about 9.22e18), so the cast cannot overflow. A larger whole
    // number such as 1e19 stays a number but is not integral, and integer tags therefore refuse
    // it.
    if (d == std::floor(d) && std::fabs(d) < 9e18) {
        r.integral = true;
        r.integer = static_cast<std::int64_t>(d);
    }
    return r;
}

// The whole text must be a number, so "12abc" and "12 " give nothing. Integers are tried first
// because a double cannot hold every 64-bit integer: "9007199254740993" keeps its last digit only
// this way.
NumberReading fromText(std::string_view s) {
    // from_chars accepts a leading minus but not a plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return {};
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
    if (ec == std::errc() && end == s.data() + s.size()) {
        NumberReading r;
        r.ok = r.integral = true;
        r.number = static_cast<double>(i);
        r.integer = i;
        return r;
    }
    double d = 0;
    // Reached by text such as "2.5" or "1e3", which becomes the integral 1000, and by integers too
    // long for 64 bits. from_chars also reads "inf" and "nan", which fromDouble then refuses.
    auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (dec != std::errc() || dend != s.data() + s.size()) return {};
    return fromDouble(d);
}

std::string fixed6(double d) {
    // The largest double has 309 digits before the point; with sign, point, six decimals and
    // terminator that is 318 characters.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", d);
    return buf;
}

// Gives the fewest digits that read back as the same double: 0.1 becomes "0.1", where fixed6 gives
// "0.100000".
std::string shortestDouble(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, end) : fixed6(d);
}

WriteCheck typeError(const std::optional<core::TagValue>& requested, const core::TagSample& current,
                     const std::string& path) {
    WriteCheck c;
    const std::string type = api::tagValueTypeName(current.value);
    c.code = "E_TYPE";
    c.message = "Tag '" + path + "' is a " + type + " tag; " + describeWriteValue(requested) + " is not a valid " +
                type + " value";
    return c;
}

// Leaves bound empty. checkWriteRange fills it for engineering limits only, which lets a caller
// tell those from a value too large for the tag's type.
WriteCheck rangeError(const std::string& path, const std::string& text) {
    WriteCheck c;
    c.code = "E_RANGE";
    c.message = "Tag '" + path + "': " + text;
    return c;
}

WriteCheck okWith(core::TagValue v) {
    WriteCheck c;
    c.ok = true;
    c.value = std::move(v);
    return c;
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string trimmedLower(std::string_view s) {
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace

NumberReading tagValueAsNumber(const std::optional<core::TagValue>& value) {
    if (!value) return {};
    return std::visit(
        [](const auto& v) -> NumberReading {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                // A bool does not count as 1 or 0, so writing true to an int tag is a type error.
                return {};
            } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                NumberReading r;
                r.ok = r.integral = true;
                r.number = static_cast<double>(v);
                r.integer = v;
                return r;
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                return fromDouble(static_cast<double>(v));
            } else {
                return fromText(v);
            }
        },
        static_cast<const core::TagValueVariant&>(*value));
}

const char* tagValueTypeName(const core::TagValue& value) {
    // The numbers follow the order of the alternatives in TagValueVariant and must change with it.
    switch (value.index()) {
    case 0: return "bool";
    case 1: return "int";
    case 2: return "int64";
    case 3: return "float";
    case 4: return "double";
    default: return "string";
    }
}

// Six decimals are kept, so 1.5 gives "1.500000" and 0.0000001 gives "0.000000".
std::string tagJsonValue(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return fixed6(static_cast<double>(v));
            else return v;
        },
        static_cast<const core::TagValueVariant&>(value));
}

std::string describeWriteValue(const std::optional<core::TagValue>& value) {
    if (!value) return "null";
    if (const auto* s = std::get_if<std::string>(&*value)) return "'" + *s + "'";
    return tagJsonValue(*value);
}

// For an int tag with limits 0 and 100, "42" is accepted as 42, 2.5 is E_TYPE, 3000000000 is
// E_RANGE without a bound, and 150 is E_RANGE with bound "high" and limit 100.
WriteCheck checkWriteRange(const std::optional<core::TagValue>& requested, const core::TagSample& current,
                           const std::string& path, std::optional<double> engLow, std::optional<double> engHigh) {
    const auto type = static_cast<core::TagValueIndex>(current.value.index());
    if (type == core::TagValueIndex::Bool) {
        if (requested) {
            if (const auto* b = std::get_if<bool>(&*requested)) return okWith(*b);
            if (const auto* s = std::get_if<std::string>(&*requested)) {
                const std::string t = trimmedLower(*s);
                if (t == "true") return okWith(true);
                if (t == "false") return okWith(false);
            }
        }
        // Numbers and numeric text are accepted if they equal 0 or 1, so 1.0 and "1" both mean
        // true, while 2 and 0.5 are type errors.
        const auto n = tagValueAsNumber(requested);
        if (n.ok && n.integral && (n.integer == 0 || n.integer == 1)) return okWith(n.integer == 1);
        return typeError(requested, current, path);
    }
    if (type == core::TagValueIndex::String) {
        if (!requested) return typeError(requested, current, path);
        if (const auto* s = std::get_if<std::string>(&*requested)) return okWith(*s);
        if (std::holds_alternative<bool>(*requested)) return typeError(requested, current, path);
        const auto n = tagValueAsNumber(requested);
        if (!n.ok) return typeError(requested, current, path);
        // Integers are printed from n.integer, because n.number is a double and loses digits above
        // 2^53.
        if (std::holds_alternative<std::int32_t>(*requested) || std::holds_alternative<std::int64_t>(*requested))
            return okWith(std::to_string(n.integer));
        return okWith(shortestDouble(n.number));
    }

    const auto n = tagValueAsNumber(requested);
    if (!n.ok) return typeError(requested, current, path);
    core::TagValue coerced;
    switch (type) {
    case core::TagValueIndex::Int32:
        if (!n.integral) return typeError(requested, current, path);
        if (n.integer < std::numeric_limits<std::int32_t>::min() || n.integer > std::numeric_limits<std::int32_t>::max())
            return rangeError(path, describeWriteValue(requested) + " is out of range for an int tag");
        coerced = static_cast<std::int32_t>(n.integer);
        break;
    case core::TagValueIndex::Int64:
        if (!n.integral) return typeError(requested, current, path);
        coerced = n.integer;
        break;
    case core::TagValueIndex::Float:
        // Checked as a double before the cast, because casting a value beyond float's range is
        // undefined behaviour.
        if (std::fabs(n.number) > static_cast<double>(std::numeric_limits<float>::max()))
            return rangeError(path, describeWriteValue(requested) + " is out of range for a float tag");
        coerced = static_cast<float>(n.number);
        break;
    default:
        coerced = n.number;
        break;
    }
    // The limits themselves are allowed. They are compared with the number as requested, before
    // any rounding to float, and only after the type checks, so a value that fails both is
    // reported as a type problem.
    if (engLow && n.number < *engLow) {
        auto c = rangeError(path, describeWriteValue(requested) + " is below EngLow (" + fixed6(*engLow) + ")");
        c.bound = "low";
        c.limit = *engLow;
        c.attempted = n.number;
        return c;
    }
    if (engHigh && n.number > *engHigh) {
        auto c = rangeError(path, describeWriteValue(requested) + " is above EngHigh (" + fixed6(*engHigh) + ")");
        c.bound = "high";
        c.limit = *engHigh;
        c.attempted = n.number;
        return c;
    }
    return okWith(std::move(coerced));
}

}  // namespace ostrel::api
