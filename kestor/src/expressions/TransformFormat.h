#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

namespace ostrel::core {

struct CalendarFields {
    std::int64_t year = 1970;  // proleptic Gregorian, astronomical numbering
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 is Sunday
};

struct FixedDigits {
    std::string integerDigits;
    std::string fractionDigits;
};

// Named zone, else the host's zone; null means UTC. Never throws.
const std::chrono::time_zone* resolveTimeZone(std::string_view timeZone);
std::optional<CalendarFields> toCalendarFields(double epochMillis, std::string_view timeZone);
// Nothing when the timestamp is out of range.
std::optional<std::string> formatDateTime(double epochMillis, std::string_view pattern, std::string_view timeZone);

struct NumberPatternSection {
    std::string prefix;
    std::string suffix;
    std::string core;  // 0 # , . and an exponent field E0...
    bool percent = false;
    bool perMille = false;
};

// A number pattern read once; formatting many numbers with it reads nothing again.
struct NumberPattern {
    std::string text;
    NumberPatternSection positive;
    std::optional<NumberPatternSection> negative;
    int maxInt = 0, minInt = 0, maxFrac = 0, minFrac = 0, groupSize = 0;
    int minExpDigits = -1;  // -1: no exponent
    double multiplier = 1.0;
};

// What the format step does with one pattern, decided once per pattern.
struct FormatPattern {
    bool blank = true;
    bool date = false;
    std::string text;
    NumberPattern number;
};

bool isDatePattern(std::string_view pattern);
NumberPattern parseNumberPattern(std::string_view pattern);
FormatPattern parseFormatPattern(std::string_view pattern);
std::string formatNumber(const NumberPattern& pattern, double x);
Json::Value applyFormat(const FormatPattern& pattern, const Json::Value& input, std::string_view timeZone);
// Raises E_FORMAT when the pattern has no digit placeholder.
std::string formatNumberPattern(std::string_view pattern, double x);
// The format step: numbers and numeric texts by a number pattern, timestamps by a date
// pattern; every other value passes through.
Json::Value applyFormatPattern(std::string_view pattern, const Json::Value& input, std::string_view timeZone);

// Rounds half to even on the exact value of the double; n is clamped to 0..100.
FixedDigits toFixedDigits(double y, int n);
double floatToShortestDouble(float f);

}  // namespace ostrel::core
