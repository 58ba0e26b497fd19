#pragma once
// The value rules every tag write shares: how a requested value is coerced to
// the tag's type and checked against its engineering range, and the text forms
// used in audit rows, replay keys and messages.

#include <cstdint>
#include <optional>
#include <string>

#include "core/TagValue.h"

namespace ostrel::api {

struct WriteCheck {
    bool ok = false;
    core::TagValue value;
    std::string code;  // "E_TYPE" or "E_RANGE" when not ok
    std::string message;
    std::string bound;  // "low" or "high" for an engineering-range refusal
    double limit = 0;
    double attempted = 0;
};

struct NumberReading {
    bool ok = false;  // a finite number
    double number = 0;
    bool integral = false;  // whole and within a 64-bit integer
    std::int64_t integer = 0;
};

NumberReading tagValueAsNumber(const std::optional<core::TagValue>& value);

// "bool", "int", "int64", "float", "double" or "string".
const char* tagValueTypeName(const core::TagValue& value);

// Integers as digits, float and double through "%f", strings as they are, bools as true/false.
std::string tagJsonValue(const core::TagValue& value);

// As messages show a requested value: strings between apostrophes, else tagJsonValue.
std::string describeWriteValue(const std::optional<core::TagValue>& value);

// Coerces `requested` to the type of `current` and checks the type's range and the
// engineering limits. Reads its arguments only.
WriteCheck checkWriteRange(const std::optional<core::TagValue>& requested, const core::TagSample& current,
                           const std::string& path, std::optional<double> engLow, std::optional<double> engHigh);

}  // namespace ostrel::api
