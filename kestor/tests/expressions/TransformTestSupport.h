/*
 * Reduces a whole expression run to one string, so tests can compare values and errors alike; the
 * small builders at the end make the inputs.
 */
#pragma once

#include "expressions/TransformLanguage.h"

#include <string>

namespace ostrel::core::test {

// "n:42", "s:abc", "b:true", "null", or "E_CODE: message" for an error.
inline std::string describe(const TransformValue& v) {
    switch (v.kind) {
        case TransformValue::Kind::Null: return "null";
        case TransformValue::Kind::Boolean: return v.boolean ? "b:true" : "b:false";
        case TransformValue::Kind::Number: return "n:" + numberToText(v.number);
        case TransformValue::Kind::Text: return "s:" + v.text;
    }
    // Reached only when kind holds none of the four values above.
    return "?";
}

inline std::string run(const std::string& expression, const TransformValue& input = {},
                       const std::string& timeZone = "UTC") {
    try {
        // Compiling happens inside the try as well, so syntax errors and evaluation errors come
        // back in the same form.
        return describe(evaluateCompiled(*compileExpression(expression), EvalContext{input, timeZone}));
    } catch (const LangError& e) {
        return e.code() + ": " + e.message();
    }
}

inline TransformValue num(double d) { return TransformValue::makeNumber(d); }
inline TransformValue text(std::string s) { return TransformValue::makeText(std::move(s)); }
inline TransformValue boolean(bool b) { return TransformValue::makeBool(b); }

}  // namespace ostrel::core::test
