#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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

// How much work one evaluation of a chain may do: bytes of text made (copied, built or converted)
// and operations (syntax nodes evaluated, map rows tried). No language has loops here, so these
// bound its time. The default bounds nothing.
struct EvalLimits {
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t textBytes = kNone;
    std::size_t operations = kNone;
};

// What is left of the limits during one evaluation; spending past them raises E_TRANSFORM.
class EvalBudget {
public:
    explicit EvalBudget(const EvalLimits& limits = {}) : limits_(limits), textLeft_(limits.textBytes),
                                                         operationsLeft_(limits.operations) {}
    void spendText(std::size_t bytes) {
        if (bytes > textLeft_) overText();
        textLeft_ -= bytes;
    }
    // Raises as spendText would, without spending: for a result whose size is known before it is built.
    void needText(std::size_t bytes) const {
        if (bytes > textLeft_) overText();
    }
    void spendOperations(std::size_t count = 1) {
        if (count > operationsLeft_) overOperations();
        operationsLeft_ -= count;
    }

private:
    [[noreturn]] void overText() const;
    [[noreturn]] void overOperations() const;

    EvalLimits limits_;
    std::size_t textLeft_;
    std::size_t operationsLeft_;
};

// What one evaluation sees: the step input (`value`), the evaluator's time zone and, when the
// evaluation is bounded, its budget (shared by every step of the chain).
struct EvalContext {
    TransformValue input;
    std::string timeZone;
    EvalBudget* budget = nullptr;

    void spendText(std::size_t bytes) const {
        if (budget) budget->spendText(bytes);
    }
    void needText(std::size_t bytes) const {
        if (budget) budget->needText(bytes);
    }
    void spendOperations(std::size_t count = 1) const {
        if (budget) budget->spendOperations(count);
    }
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
