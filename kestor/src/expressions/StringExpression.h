#pragma once

#include "core/TagValue.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::core {

// Reads a tag's current sample by full path; nothing when the tag does not exist.
using TagSampleReader = std::function<std::optional<TagSample>(const std::string& path)>;

// Numbers in text expressions are written as "%f": six decimals.
std::string formatFixed(double value);
// bool 1 or 0, the numeric kinds their number, a text 0.
double tagValueToDouble(const TagValue& value);

// Evaluates a text expression (toString, concat, substring, ...); nothing on failure.
std::optional<std::string> evaluateStringExpression(std::string_view expression, const TagSampleReader& read);
std::optional<std::string> evaluateTextArgument(std::string_view text, const TagSampleReader& read);
std::optional<double> evaluateNumericArgument(std::string_view text, const TagSampleReader& read);
std::optional<std::string> substituteTagValues(std::string_view text, const TagSampleReader& read);

// dateFormat of text expressions: the host's local time, yyyy MM dd HH mm ss rewritten for strftime.
std::string formatLocalDate(double epochMillis, std::string_view pattern);
// toDate of text expressions: "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" read as local time; 0 when unreadable.
double parseLocalDate(std::string_view text);

}  // namespace ostrel::core
