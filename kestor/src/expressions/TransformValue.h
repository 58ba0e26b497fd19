#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

namespace ostrel::core {

// The one value type of the transform language. Arrays and objects do not exist
// here: they enter as their compact JSON text.
struct TransformValue {
    enum class Kind : std::uint8_t { Null = 0, Boolean = 1, Number = 2, Text = 3 };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;

    static TransformValue makeNull() { return {}; }
    static TransformValue makeBool(bool b) {
        TransformValue v;
        v.kind = Kind::Boolean;
        v.boolean = b;
        return v;
    }
    static TransformValue makeNumber(double d) {
        TransformValue v;
        v.kind = Kind::Number;
        v.number = d;
        return v;
    }
    static TransformValue makeText(std::string s) {
        TransformValue v;
        v.kind = Kind::Text;
        v.text = std::move(s);
        return v;
    }

    bool isNull() const { return kind == Kind::Null; }
    bool isBool() const { return kind == Kind::Boolean; }
    bool isNumber() const { return kind == Kind::Number; }
    bool isText() const { return kind == Kind::Text; }
};

// What one evaluation sees: the step input (`value`) and the evaluator's time zone.
struct EvalContext {
    TransformValue input;
    std::string timeZone;
};

// The error record of the transform language and of every transform step.
class LangError : public std::runtime_error {
public:
    LangError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }
    std::string message() const { return what(); }

private:
    std::string code_;
};

[[noreturn]] void raiseLangError(const std::string& code, const std::string& message);

bool isTruthyValue(const TransformValue& v);
double toNumber(const TransformValue& v);
std::string toText(const TransformValue& v);
bool valuesEqual(const TransformValue& a, const TransformValue& b);
// op is one of "<", "<=", ">", ">=".
bool compareValues(std::string_view op, const TransformValue& a, const TransformValue& b);

// Locale-free number reading: "0x1F", "-.5", "+Infinity", "5." are numbers; "NaN", "1,5" are not.
bool parseNumberText(std::string_view text, double& out);
// The shortest round-trip form laid out as ECMAScript prints numbers.
std::string numberToText(double d);

// Shortest round-trip digits of a positive finite number and the decimal exponent of
// the first digit: 0.0125 gives "125" and -2.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};
ShortestDigits shortestDecimalDigits(double positive);

// Rounds v to d decimal places (0..100), halves away from zero on its shortest decimal form.
double roundToDecimals(double v, int d);

// Reads a validated unsigned decimal text; too large gives infinity, too small zero.
double decimalTextToDouble(std::string_view text);

TransformValue jsonToValue(const Json::Value& json);
Json::Value valueToJson(const TransformValue& value);
std::string compactJson(const Json::Value& json);

std::string_view trimAscii(std::string_view s);
std::string asciiLower(std::string_view s);

}  // namespace ostrel::core
