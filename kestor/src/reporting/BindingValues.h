#pragma once
// Value conversions of report bindings. Numbers are read and written with a point as the
// decimal separator and without grouping, whatever the locale.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::reporting {

// null "", strings as they are, booleans "true"/"false", whole numbers that fit 64 bits in
// decimal, other numbers "%g", objects and arrays as compact JSON.
std::string valueToText(const nlohmann::json& value);
// Numbers, booleans (1/0) and strings that read whole as a number; nothing otherwise.
std::optional<double> valueToNumber(const nlohmann::json& value);
bool valueIsTrue(const nlohmann::json& value);

// Like printf's "%.{digits}g".
std::string generalNumberText(double value, int significantDigits);
// Like printf's "%.{digits}f".
std::string fixedNumberText(double value, int digits);
// Compact JSON that never throws: bytes that are not UTF-8 become U+FFFD.
std::string compactJson(const nlohmann::json& value);

// Bytes that are not UTF-8 become U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

// The whole text as a number: leading white space when allowed, an optional sign, nothing
// after. Never throws.
std::optional<double> readWholeDouble(std::string_view text, bool allowLeadingSpace);
std::optional<long long> readWholeInteger(std::string_view text);

struct IsoDateTime {
    double epochMillis = 0;
    bool hasZone = false;
};
// "yyyy-MM-dd", optionally "T" or " " and "HH:mm[:ss[.fff…]]", optionally "Z" or ±hh[[:]mm].
std::optional<IsoDateTime> parseIsoDateTime(std::string_view text);

}  // namespace ostrel::reporting
