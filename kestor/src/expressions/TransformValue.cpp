/*
 * Converts, compares and prints the values that expressions work with: null, boolean, number and
 * text. Text becomes a number through parseNumberText, which checks the form and leaves the
 * arithmetic to decimalTextToDouble. The way back starts from shortestDecimalDigits, whose digits
 * and exponent serve both numberToText and roundToDecimals. jsonToValue and valueToJson map
 * between these values and JSON. Apart from constant JSON writer settings there is no shared
 * state.
 */
#include "expressions/TransformValue.h"
#include "platform/AsciiText.h"

#include <json/value.h>
#include <json/writer.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace ostrel::core {

void raiseLangError(const std::string& code, const std::string& message) {
    throw LangError(code, message);
}

void EvalBudget::overText() const {
    raiseLangError("E_TRANSFORM",
                   "transform makes more than " + std::to_string(limits_.textBytes) + " bytes of text");
}

void EvalBudget::overOperations() const {
    raiseLangError("E_TRANSFORM", "transform takes more than " + std::to_string(limits_.operations) + " operations");
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trimAscii(std::string_view s) {
    while (!s.empty() && platform::isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && platform::isAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 characters stay as they are.
std::string asciiLower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Text is judged by its length and not its meaning, so "0" and "false" are both true. NaN counts
// as false, like zero.
bool isTruthyValue(const TransformValue& v) {
    switch (v.kind) {
        case TransformValue::Kind::Null: return false;
        case TransformValue::Kind::Boolean: return v.boolean;
        case TransformValue::Kind::Number: return v.number != 0.0 && !std::isnan(v.number);
        case TransformValue::Kind::Text: return !v.text.empty();
    }
    return false;
}

// Raises E_TYPE for null and for text that is not a number, so callers that want null to pass
// through must test for it first, as arithmetic does.
double toNumber(const TransformValue& v) {
    switch (v.kind) {
        case TransformValue::Kind::Boolean: return v.boolean ? 1.0 : 0.0;
        case TransformValue::Kind::Number: return v.number;
        case TransformValue::Kind::Text: {
            double d = 0;
            if (!parseNumberText(v.text, d)) raiseLangError("E_TYPE", "cannot use \"" + v.text + "\" as a number");
            return d;
        }
        case TransformValue::Kind::Null: break;
    }
    raiseLangError("E_TYPE", "null is not a number");
}

std::string toText(const TransformValue& v) {
    switch (v.kind) {
        case TransformValue::Kind::Boolean: return v.boolean ? "true" : "false";
        case TransformValue::Kind::Number: return numberToText(v.number);
        case TransformValue::Kind::Text: return v.text;
        case TransformValue::Kind::Null: break;
    }
    return {};
}

// Null equals only null. Two texts are compared byte for byte, so "1.0" and "1" differ, but text
// against a number is compared by value, so "1.0" equals 1. A boolean counts as 1 or 0 against a
// number and never equals a text.
bool valuesEqual(const TransformValue& a, const TransformValue& b) {
    using K = TransformValue::Kind;
    if (a.kind == K::Null || b.kind == K::Null) return a.kind == b.kind;
    if (a.kind == b.kind) {
        switch (a.kind) {
            case K::Boolean: return a.boolean == b.boolean;
            case K::Number: return a.number == b.number;
            case K::Text: return a.text == b.text;
            case K::Null: return true;
        }
    }
    auto numberOf = [](const TransformValue& v, double& out) {
        if (v.kind == K::Number) { out = v.number; return true; }
        if (v.kind == K::Boolean) { out = v.boolean ? 1.0 : 0.0; return true; }
        return false;
    };
    if ((a.kind == K::Boolean && b.kind == K::Text) || (a.kind == K::Text && b.kind == K::Boolean)) return false;
    double x = 0, y = 0;
    if (a.kind == K::Text) {
        if (!parseNumberText(a.text, x)) return false;
        numberOf(b, y);
        return x == y;
    }
    if (b.kind == K::Text) {
        if (!parseNumberText(b.text, y)) return false;
        numberOf(a, x);
        return x == y;
    }
    numberOf(a, x);
    numberOf(b, y);
    return x == y;
}

// Two texts are ordered by bytes, so "10" comes before "9"; as soon as one side is a number, text
// is read as a number. Null, booleans and unreadable text make each operator false, so a < b and a
// >= b can both be false. An operator not named in the tests is treated as ">=".
bool compareValues(std::string_view op, const TransformValue& a, const TransformValue& b) {
    using K = TransformValue::Kind;
    if (a.kind == K::Text && b.kind == K::Text) {
        int c = a.text.compare(b.text);
        if (op == "<") return c < 0;
        if (op == "<=") return c <= 0;
        if (op == ">") return c > 0;
        return c >= 0;
    }
    auto numeric = [](const TransformValue& v, double& out) {
        if (v.kind == K::Number) { out = v.number; return true; }
        if (v.kind == K::Text) return parseNumberText(v.text, out);
        return false;
    };
    double x = 0, y = 0;
    if (!numeric(a, x) || !numeric(b, y)) return false;
    if (op == "<") return x < y;
    if (op == "<=") return x <= y;
    if (op == ">") return x > y;
    return x >= y;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Expects unsigned text. from_chars reports overflow and underflow with the same code, so the rest
// works out which one it was: magnitude is the position of the first non-zero digit relative to
// the decimal point, plus the exponent. 1e400 gives 1 + 400, hence infinity; 0.001e-400 gives -2 -
// 400, hence 0.
double decimalTextToDouble(std::string_view text) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
    if (ec == std::errc()) return d;
    if (ec != std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    // Out of range: decide between overflow and underflow by the decimal magnitude.
    std::size_t i = 0;
    long long magnitude = 0;
    bool seenNonZero = false;
    while (i < text.size() && platform::isAsciiDigit(text[i])) {
        if (text[i] != '0') seenNonZero = true;
        if (seenNonZero) ++magnitude;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && platform::isAsciiDigit(text[i])) {
            if (!seenNonZero) {
                if (text[i] != '0') seenNonZero = true;
                else --magnitude;
            }
            ++i;
        }
    }
    if (!seenNonZero) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        long long e = 0;
        while (i < text.size() && platform::isAsciiDigit(text[i])) {
            // Stops adding digits once the exponent is huge, so a long run of exponent digits
            // cannot overflow e.
            if (e < 1000000000LL) e = e * 10 + (text[i] - '0');
            ++i;
        }
        magnitude += negative ? -e : e;
    }
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Accepts surrounding whitespace, one sign, decimal forms such as .5 and 5., the exact word
// Infinity, and hex without a sign. The whole text has to match, so "12px" fails. On failure out
// is left untouched.
bool parseNumberText(std::string_view text, double& out) {
    std::string_view s = trimAscii(text);
    if (s.empty()) return false;
    if (s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        double v = 0;
        for (std::size_t i = 2; i < s.size(); ++i) {
            int h = hexValue(s[i]);
            if (h < 0) return false;
            v = v * 16 + h;
        }
        out = v;
        return true;
    }
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus; the minus is
    // applied at the end.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "Infinity") {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && platform::isAsciiDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && platform::isAsciiDigit(s[i])) ++i, ++digits;
    }
    // Counts digits on both sides of the dot together, which lets .5 and 5. through but refuses a
    // lone dot.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < s.size() && platform::isAsciiDigit(s[j])) ++j, ++expDigits;
        if (expDigits == 0) return false;
        i = j;
    }
    if (i != s.size()) return false;
    double v = decimalTextToDouble(s);
    out = negative ? -v : v;
    return true;
}

// Splits a number into its fewest digits that read back as the same double, and a power of ten for
// the first digit: 123.45 gives "12345" and 2. The argument must be finite and above zero; the
// callers here sort out the rest beforehand.
ShortestDigits shortestDecimalDigits(double positive) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, positive, std::chars_format::scientific);
    ShortestDigits r;
    const char* p = buf;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') r.digits.push_back(*p);
    }
    if (p < end) {
        ++p;
        int exponent = 0;
        // from_chars rejects a plus sign but takes a minus, so only the plus is skipped.
        std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
        r.exponent = exponent;
    }
    return r;
}

std::string numberToText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0) return "0";
    std::string out;
    if (d < 0) out.push_back('-');
    ShortestDigits sd = shortestDecimalDigits(std::fabs(d));
    const std::string& digits = sd.digits;
    const int k = static_cast<int>(digits.size());
    // n is where the decimal point falls, counted from the first digit. With digits 12345, n = 3
    // gives 123.45 and n = -1 gives 0.012345. Plain notation is used up to n = 21 and down to n =
    // -5, so 0.000001 is written out while 1e-7 and 1e+21 keep an exponent.
    const int n = sd.exponent + 1;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

// Rounds halves away from zero on the shortest decimal form of v.
double roundToDecimals(double v, int d) {
    if (v == 0 || !std::isfinite(v)) return v;
    const ShortestDigits sd = shortestDecimalDigits(std::fabs(v));
    // The number of leading digits that survive. For 1.005 with d = 2 this is 0 + 1 + 2 = 3, so
    // "100" is kept and the next digit, 5, raises it to "101", read back as 101e-2 = 1.01. Working
    // on the binary value would give 1, since that double lies just below 1.005.
    const int keep = sd.exponent + 1 + d;
    if (keep >= static_cast<int>(sd.digits.size())) return v;
    if (keep < 0) return std::copysign(0.0, v);
    // No digit is kept, but the first one can still round up into the last place: 0.06 with d = 1
    // becomes 0.1, and 0.04 becomes 0.
    if (keep == 0) {
        const double r = sd.digits[0] >= '5' ? decimalTextToDouble("1e-" + std::to_string(d)) : 0.0;
        return std::copysign(r, v);
    }
    std::string kept = sd.digits.substr(0, static_cast<std::size_t>(keep));
    if (sd.digits[static_cast<std::size_t>(keep)] >= '5') {
        int i = keep - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        // All kept digits were nines, so the carry adds a digit in front: 9.995 with d = 2 turns
        // "999" into "1000", which is 10.
        if (i < 0) kept.insert(kept.begin(), '1');
        else ++kept[static_cast<std::size_t>(i)];
    }
    return std::copysign(decimalTextToDouble(kept + "e-" + std::to_string(d)), v);
}

std::string compactJson(const Json::Value& json) {
    // Built once on first use and only read afterwards. Empty indentation keeps the output on one
    // line, and emitUTF8 writes non-ASCII characters as they are instead of as escapes.
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, json);
}

TransformValue jsonToValue(const Json::Value& json) {
    if (json.isNull()) return {};
    if (json.isString()) return TransformValue::makeText(json.asString());
    if (json.isBool()) return TransformValue::makeBool(json.asBool());
    if (json.isNumeric()) return TransformValue::makeNumber(json.asDouble());
    // Arrays and objects have no kind of their own and become their JSON text; valueToJson does
    // not turn that text back into a structure.
    return TransformValue::makeText(compactJson(json));
}

Json::Value valueToJson(const TransformValue& value) {
    switch (value.kind) {
        case TransformValue::Kind::Null: return Json::Value(Json::nullValue);
        case TransformValue::Kind::Boolean: return Json::Value(value.boolean);
        case TransformValue::Kind::Text: return Json::Value(value.text);
        case TransformValue::Kind::Number: {
            double d = value.number;
            // Whole numbers are stored as integers so that 3 is not written as 3.0. The limit lies
            // below 2^53, where a double still holds each integer exactly, and well inside the
            // range of Int64, so the cast cannot overflow.
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15)
                return Json::Value(static_cast<Json::Int64>(d));
            return Json::Value(d);
        }
    }
    return Json::Value(Json::nullValue);
}

}  // namespace ostrel::core
