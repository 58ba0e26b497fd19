/*
 * Converts between JSON values, text, numbers and dates under one set of rules that does not
 * depend on the process locale. Printing chooses a form by value type, and reading takes a whole
 * text or gives nothing, so bad input shows up as an empty optional and not as an exception. The
 * functions keep no state, and the ones for JSON values are built on the plain text and number
 * ones. Dates become epoch milliseconds with a flag that tells whether the text named a zone.
 */
#include "reporting/BindingValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/AsciiText.h"

namespace ostrel::reporting {

namespace {

bool integralInInt64(double d) {
    // The upper bound is exclusive because 2^63 is a valid double but does not fit in int64, and
    // converting it would be undefined.
    return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

int twoDigits(std::string_view t, std::size_t at) {
    // -1 stands for missing or non-digit characters, which callers reject by their range checks.
    if (at + 2 > t.size() || !platform::isAsciiDigit(t[at]) || !platform::isAsciiDigit(t[at + 1])) return -1;
    return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int m) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table unchecked, so callers must have confirmed 1 to 12 first.
    return m == 2 && isLeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days from 1970-01-01 to the proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // The year is taken to start in March, which puts the leap day last; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080: 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A length of 0 marks a byte that cannot start a character, and a sequence cut off by the
        // end of the text is invalid as well.
        bool valid = len != 0 && i + len <= text.size();
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (valid && len > 1) {
            constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            // Refuses code points written in more bytes than they need, surrogates, and values
            // past the Unicode range. The table is indexed by sequence length.
            valid = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken sequence is
            // kept. A three-byte sequence missing its last byte gives two replacements.
            ++i;
        }
    }
    return out;
}

std::string generalNumberText(double value, int significantDigits) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general,
                                 significantDigits);
    return std::string(buf.data(), r.ptr);
}

std::string fixedNumberText(double value, int digits) {
    // Digits past the 17th carry nothing; the cap keeps "f:100000" from writing megabytes.
    digits = std::clamp(digits, 0, 100);
    // With the cap of 100, the longest result is a sign, 309 integer digits, a point and 100
    // decimals: 411 characters, which fits.
    std::array<char, 512> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, digits);
    if (r.ec != std::errc()) return generalNumberText(value, 17);
    return std::string(buf.data(), r.ptr);
}

std::string compactJson(const nlohmann::json& value) {
    // With the replace handler, invalid UTF-8 in a string does not make dump() throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string valueToText(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return {};
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(u);
            // Above the int64 range only six significant digits are kept: 18446744073709551615
            // prints as 1.84467e+19.
            return generalNumberText(static_cast<double>(u), 6);
        }
        case nlohmann::json::value_t::number_float: {
            const double d = value.get<double>();
            // Whole floats print without a decimal point or exponent, so 3.0 is "3" and 1234567.0
            // is "1234567", while 1234567.5 goes to six digits and prints as 1.23457e+06.
            if (integralInInt64(d)) return std::to_string(static_cast<std::int64_t>(d));
            return generalNumberText(d, 6);
        }
        default:
            return compactJson(value);
    }
}

std::optional<double> readWholeDouble(std::string_view text, bool allowLeadingSpace) {
    if (allowLeadingSpace)
        while (!text.empty() && platform::isAsciiSpace(text.front())) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes no plus sign, so it is stripped above; without this test "+-5" would
        // then read as -5.
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The end must be reached, so "12pt" and "12 " are refused, as is a number out of range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return d;
}

std::optional<long long> readWholeInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value too large for long long gives nothing and is not cut to the limit.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> valueToNumber(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return readWholeDouble(value.get_ref<const std::string&>(), true);
    // Null, arrays and objects have no number, so "+" joins them as text and other arithmetic on
    // them gives null.
    return std::nullopt;
}

bool valueIsTrue(const nlohmann::json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0 || std::isnan(value.get<double>());
    const std::string text = valueToText(value);
    // Text is compared as text, not as a number: "0" and "FALSE" are false, but "0.0" and "no" are
    // true. An empty array prints as "[]" and so is true.
    return !(text.empty() || text == "0" || platform::lowerAscii(text) == "false");
}

std::optional<IsoDateTime> parseIsoDateTime(std::string_view t) {
    // This length lets the fixed positions of the date part be read without further bounds checks.
    if (t.size() < 10) return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u})
        if (!platform::isAsciiDigit(t[i])) return std::nullopt;
    if (t[4] != '-' || t[7] != '-') return std::nullopt;
    const std::int64_t year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    const int month = twoDigits(t, 5);
    const int day = twoDigits(t, 8);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millis = 0;
    std::size_t p = 10;
    if (p < t.size() && (t[p] == 'T' || t[p] == ' ')) {
        hour = twoDigits(t, p + 1);
        // Once a 'T' or a space follows the date, hours and minutes are required; seconds and
        // their fraction may be left out.
        if (hour < 0 || p + 3 >= t.size() || t[p + 3] != ':') return std::nullopt;
        minute = twoDigits(t, p + 4);
        if (minute < 0) return std::nullopt;
        p += 6;
        if (p < t.size() && t[p] == ':') {
            second = twoDigits(t, p + 1);
            if (second < 0) return std::nullopt;
            p += 3;
            if (p < t.size() && t[p] == '.') {
                ++p;
                const std::size_t start = p;
                while (p < t.size() && platform::isAsciiDigit(t[p])) ++p;
                if (p == start) return std::nullopt;
                int scale = 100;
                // The first three digits count and the rest are cut, not rounded: ".5" is 500 ms
                // and ".1239" is 123 ms.
                for (std::size_t i = start; i < p && i < start + 3; ++i, scale /= 10) millis += (t[i] - '0') * scale;
            }
        }
        // Second 60 is let through for leap seconds and rolls into the next minute in the sum
        // below.
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    }
    bool hasZone = false;
    int offsetMinutes = 0;
    if (p < t.size() && (t[p] == 'Z' || t[p] == 'z')) {
        hasZone = true;
        ++p;
    } else if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
        const int sign = t[p] == '-' ? -1 : 1;
        const int oh = twoDigits(t, p + 1);
        if (oh < 0) return std::nullopt;
        p += 3;
        int om = 0;
        if (p < t.size() && t[p] == ':') {
            om = twoDigits(t, p + 1);
            if (om < 0) return std::nullopt;
            p += 3;
        } else if (p < t.size()) {
            // Accepts +0530 beside +05:30, and +05 alone with zero minutes.
            om = twoDigits(t, p);
            if (om < 0) return std::nullopt;
            p += 2;
        }
        hasZone = true;
        offsetMinutes = sign * (oh * 60 + om);
    }
    if (p != t.size()) return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, day);
    // The offset is subtracted to reach UTC: 10:00+02:00 gives 36000 - 7200 = 28800, which is
    // 08:00. A negative result simply falls on the day before.
    const std::int64_t secondsOfDay = hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    // With four-digit years the milliseconds stay far below 2^53, so the double holds them
    // exactly.
    return IsoDateTime{static_cast<double>((days * 86400 + secondsOfDay) * 1000 + millis), hasZone};
}

}  // namespace ostrel::reporting
