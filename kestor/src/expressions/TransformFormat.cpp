/*
 * Turns numbers and epoch milliseconds into display text by pattern. A pattern is parsed into a
 * plan, blank, date or number, and applyFormat runs that plan against a JSON value. Date plans
 * break the instant into calendar fields in the requested zone and then expand runs of letters;
 * number plans scale, round, trim, pad and group decimal digits held as text. The plans are passed
 * by const reference, so one can be reused for many values. The state kept between calls is the
 * host time zone, looked up once.
 */
#include "expressions/TransformFormat.h"

#include "expressions/TransformValue.h"

#include <json/value.h>

#include <array>
#include <charconv>
#include <cmath>

namespace ostrel::core {

namespace {

// Equals 100 million days on either side of 1970. The bound also keeps the cast to a 64-bit
// integer in toCalendarFields within range.
constexpr double kMaxEpochMillis = 8.64e15;
// Offsets are looked up no farther than about 7900 years from 1970; beyond that
// the zone's last rule holds anyway.
constexpr std::int64_t kOffsetLookupLimitSeconds = 250'000'000'000LL;

// The static is initialised on the first call, and a failed lookup is stored as null too, so a
// later change of the host's zone isn't noticed. Callers must handle null.
const std::chrono::time_zone* hostZone() {
    static const std::chrono::time_zone* zone = []() -> const std::chrono::time_zone* {
        try {
            return std::chrono::current_zone();
        } catch (...) {
            return nullptr;
        }
    }();
    return zone;
}

// Rounds toward negative infinity, where plain division rounds toward zero. For -1 / 1000 the
// quotient is 0 with remainder -1, so it is lowered to -1; instants before 1970 depend on this.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date (exact for any 64-bit day count in range).
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Moves the origin to 0000-03-01, so a leap day comes last in its year. Day 0 becomes 719468:
    // era 4, year of era 369, day of year 306, mp 10, which yields 1 January 1970.
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Years are counted from March here, so January and February belong to the next calendar year.
    if (m <= 2) ++y;
}

// The width counts digits without the sign and is a minimum: -5 at width 3 gives "-005", and 2024
// at width 1 stays "2024".
std::string zeroPadded(std::int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    if (value < 0) out.push_back('-');
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
    return out;
}

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

bool isDateLetter(char c) { return std::string_view("yMdHhmsSaE").find(c) != std::string_view::npos; }

constexpr std::string_view kPerMille = "\xE2\x80\xB0";

// Walks from prefix to core to suffix and never goes back, so a '#' or '0' after the core has
// ended is literal text. "$#,##0.00 kg" splits into "$", "#,##0.00" and " kg".
NumberPatternSection parseNumberPatternSection(std::string_view s) {
    enum class State { Prefix, Core, Suffix };
    NumberPatternSection sec;
    State state = State::Prefix;
    bool quoted = false;
    auto literal = [&](std::string_view text) { (state == State::Prefix ? sec.prefix : sec.suffix) += text; };
    // Takes one unquoted literal and advances the index itself, since the per mille sign is three
    // UTF-8 bytes that must stay together. Quoted text bypasses this, so a quoted '%' is printed
    // without scaling the number.
    auto plain = [&](std::size_t& i) {
        if (s.substr(i, 3) == kPerMille) {
            sec.perMille = true;
            literal(kPerMille);
            i += 3;
            return;
        }
        if (s[i] == '%') sec.percent = true;
        literal(s.substr(i, 1));
        ++i;
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            // A quote ends the core even when it is a doubled one, so the text that follows lands
            // in the suffix.
            if (state == State::Core) state = State::Suffix;
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                literal("'");
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        if (quoted) {
            literal(s.substr(i, 1));
            ++i;
            continue;
        }
        switch (state) {
            case State::Prefix:
                if (c == '#' || c == '0') {
                    state = State::Core;
                    sec.core.push_back(c);
                    ++i;
                } else {
                    plain(i);
                }
                break;
            case State::Core:
                // 'E' starts an exponent only when a '0' follows; otherwise it falls through to
                // the last branch and opens the suffix.
                if (c == 'E' && i + 1 < s.size() && s[i + 1] == '0') {
                    sec.core.push_back('E');
                    ++i;
                    while (i < s.size() && s[i] == '0') sec.core.push_back(s[i++]);
                } else if (c == '#' || c == '0' || c == ',' || c == '.') {
                    sec.core.push_back(c);
                    ++i;
                } else {
                    state = State::Suffix;
                    plain(i);
                }
                break;
            case State::Suffix: plain(i); break;
        }
    }
    return sec;
}

}  // namespace

// An empty or unknown name falls back to the host zone. The result can still be null, which
// toCalendarFields treats as UTC.
const std::chrono::time_zone* resolveTimeZone(std::string_view timeZone) {
    if (!timeZone.empty()) {
        try {
            return std::chrono::locate_zone(timeZone);
        } catch (...) {
        }
    }
    return hostZone();
}

std::optional<CalendarFields> toCalendarFields(double epochMillis, std::string_view timeZone) {
    // Must come before the cast below, because converting NaN, infinity or an oversized double to
    // an integer is undefined.
    if (!std::isfinite(epochMillis) || std::fabs(epochMillis) > kMaxEpochMillis) return std::nullopt;
    std::int64_t local = static_cast<std::int64_t>(std::floor(epochMillis));
    if (const std::chrono::time_zone* zone = resolveTimeZone(timeZone)) {
        std::int64_t seconds = floorDiv(local, 1000);
        if (seconds > kOffsetLookupLimitSeconds) seconds = kOffsetLookupLimitSeconds;
        if (seconds < -kOffsetLookupLimitSeconds) seconds = -kOffsetLookupLimitSeconds;
        try {
            auto info = zone->get_info(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
            // From here on, local holds wall-clock milliseconds: a zone two hours ahead of UTC
            // adds 7,200,000. Only the lookup instant was clamped, so the date itself keeps its
            // full value.
            local += static_cast<std::int64_t>(info.offset.count()) * 1000;
        } catch (...) {
            // No zone data for this instant: read it as UTC.
        }
    }
    // Flooring keeps msOfDay in 0 to 86,399,999. For local = -1 the day is -1 and the time
    // 23:59:59.999.
    const std::int64_t days = floorDiv(local, 86'400'000);
    std::int64_t msOfDay = local - days * 86'400'000;
    CalendarFields f;
    civilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(msOfDay / 3'600'000);
    msOfDay %= 3'600'000;
    f.minute = static_cast<int>(msOfDay / 60'000);
    msOfDay %= 60'000;
    f.second = static_cast<int>(msOfDay / 1000);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    // Day 0 was a Thursday, index 4 with Sunday as 0. The second modulo corrects negative
    // remainders: day -5 gives -1, then 6, a Saturday.
    f.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    return f;
}

// Each run of one date letter is a field whose length sets its width or form; other characters are
// copied. Quoted text is literal, a doubled quote gives one quote, and an unclosed quote runs to
// the end. Returns nullopt when the instant is out of range.
std::optional<std::string> formatDateTime(double epochMillis, std::string_view pattern, std::string_view timeZone) {
    auto fields = toCalendarFields(epochMillis, timeZone);
    if (!fields) return std::nullopt;
    const CalendarFields& f = *fields;
    std::string out;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    while (i < n) {
        const char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < n && pattern[i + 1] == '\'') {
                out.push_back('\'');
                i += 2;
                continue;
            }
            ++i;
            while (i < n) {
                if (pattern[i] == '\'') {
                    if (i + 1 < n && pattern[i + 1] == '\'') {
                        out.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out.push_back(pattern[i++]);
            }
            continue;
        }
        if (!isDateLetter(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && pattern[j] == c) ++j;
        const int run = static_cast<int>(j - i);
        i = j;
        switch (c) {
            case 'y':
                // Two letters give the last two digits, 2024 as "24"; adding 100 keeps them
                // non-negative for years below zero. Other lengths pad the whole year.
                out += run == 2 ? zeroPadded(((f.year % 100) + 100) % 100, 2) : zeroPadded(f.year, run);
                break;
            case 'M':
                if (run <= 2) out += zeroPadded(f.month, run);
                else if (run == 3) out += std::string_view(kMonths[f.month - 1]).substr(0, 3);
                else out += kMonths[f.month - 1];
                break;
            case 'd': out += zeroPadded(f.day, run); break;
            case 'H': out += zeroPadded(f.hour, run); break;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            case 'h': out += zeroPadded(f.hour % 12 == 0 ? 12 : f.hour % 12, run); break;
            case 'm': out += zeroPadded(f.minute, run); break;
            case 's': out += zeroPadded(f.second, run); break;
            // Prints milliseconds as a whole number, not as a decimal fraction: 7 ms is "7" for
            // one letter and "007" for three.
            case 'S': out += zeroPadded(f.millisecond, run); break;
            case 'a': out += f.hour < 12 ? "AM" : "PM"; break;
            case 'E':
                if (run <= 3) out += std::string_view(kWeekdays[f.weekday]).substr(0, 3);
                else out += kWeekdays[f.weekday];
                break;
            default: break;
        }
    }
    return out;
}

// A single unquoted '0' or '#' makes it a number pattern, so "#,##0 m" isn't read as minutes. A
// pattern with neither placeholders nor date letters, such as "kg", also counts as a number
// pattern and then fails in formatNumber.
bool isDatePattern(std::string_view pattern) {
    bool quoted = false;
    bool placeholder = false;
    bool dateLetter = false;
    for (char c : pattern) {
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '0' || c == '#') placeholder = true;
        else if (isDateLetter(c)) dateLetter = true;
    }
    return dateLetter && !placeholder;
}

// Rounds the stored binary value, so 1.005 at two digits gives "1.00". The largest double has 309
// integer digits; with the cap of 100 decimals the text fits the buffer.
FixedDigits toFixedDigits(double y, int n) {
    if (n < 0) n = 0;
    if (n > 100) n = 100;
    std::array<char, 640> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), y, std::chars_format::fixed, n);
    std::string_view text(buf.data(), ec == std::errc() ? static_cast<std::size_t>(end - buf.data()) : 0);
    FixedDigits r;
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        r.integerDigits = text;
    } else {
        r.integerDigits = text.substr(0, dot);
        r.fractionDigits = text.substr(dot + 1);
    }
    return r;
}

// Splits at the first unquoted ';'. Digit counts, grouping and the multiplier come from the
// positive section; the negative one supplies its prefix and suffix to formatNumber.
NumberPattern parseNumberPattern(std::string_view pattern) {
    NumberPattern p;
    p.text = pattern;
    std::string_view positiveText = pattern;
    bool quoted = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\'') quoted = !quoted;
        else if (pattern[i] == ';' && !quoted) {
            positiveText = pattern.substr(0, i);
            p.negative = parseNumberPatternSection(pattern.substr(i + 1));
            break;
        }
    }
    p.positive = parseNumberPatternSection(positiveText);
    p.multiplier = p.positive.percent ? 100.0 : p.positive.perMille ? 1000.0 : 1.0;

    std::string_view core = p.positive.core;
    if (auto e = core.find('E'); e != std::string_view::npos) {
        // For "0.00E00" the 'E' is at index 4 of 7 characters, leaving 2 exponent digits. The
        // exponent is cut off before the counts below, or its zeros would be taken for mantissa
        // digits.
        p.minExpDigits = static_cast<int>(core.size() - e - 1);
        core = core.substr(0, e);
    }
    const auto dot = core.find('.');
    const std::string_view intPart = core.substr(0, dot);
    const std::string_view fracPart = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    auto countOf = [](std::string_view s, bool zerosOnly) {
        int count = 0;
        for (char c : s)
            if (c == '0' || (!zerosOnly && c == '#')) ++count;
        return count;
    };
    // "#,##0.0#" gives maxInt 4, minInt 1, maxFrac 2, minFrac 1 and, from the digits after the
    // last comma, groupSize 3.
    p.maxInt = countOf(intPart, false);
    p.minInt = countOf(intPart, true);
    p.maxFrac = countOf(fracPart, false);
    p.minFrac = countOf(fracPart, true);
    if (auto comma = intPart.rfind(','); comma != std::string_view::npos)
        p.groupSize = countOf(intPart.substr(comma + 1), false);
    return p;
}

// Works on the absolute value as digit strings and adds the sign, prefix and suffix at the end.
// Raises E_FORMAT when the positive section has no placeholder.
std::string formatNumber(const NumberPattern& p, double x) {
    if (p.positive.core.empty())
        raiseLangError("E_FORMAT", "format pattern \"" + p.text + "\" has no digit placeholder (0 or #)");
    double y = x * p.multiplier;
    // Checked after scaling so that a finite value that overflows reads as Infinity.
    if (!std::isfinite(y)) return numberToText(y);
    bool negative = y < 0;
    y = std::fabs(y);

    FixedDigits digits;
    std::string exponentText;
    if (p.minExpDigits < 0) {
        digits = toFixedDigits(y, p.maxFrac);
    } else {
        int shown = 0;
        // Zero has no leading digit to derive an exponent from, so its digits are set directly
        // with exponent 0.
        if (y == 0) {
            digits.integerDigits = "0";
            digits.fractionDigits.assign(static_cast<std::size_t>(p.maxFrac), '0');
        } else {
            const ShortestDigits sd = shortestDecimalDigits(y);
            const int k = sd.exponent;
            int target = 0;
            // Optional integer places make the exponent a multiple of maxInt: with "##0.0E0",
            // 12345 has k = 4, so shown is 3 and the result "12.3E3". Otherwise the integer digit
            // count is fixed: "0.00E0" gives "1.23E4".
            if (p.maxInt > p.minInt && p.maxInt > 1) {
                shown = static_cast<int>(floorDiv(k, p.maxInt)) * p.maxInt;
            } else {
                target = std::max(p.minInt, 1);
                shown = k - target + 1;
            }
            // Shifts the decimal exponent in text instead of dividing by a power of ten, which
            // could add rounding error. Digits "12345" with k = 4 and shown = 4 are read as
            // 12345e-4, or 1.2345.
            auto mantissaDigits = [&] {
                const int e = k - static_cast<int>(sd.digits.size()) + 1 - shown;
                return toFixedDigits(decimalTextToDouble(sd.digits + "e" + std::to_string(e)), p.maxFrac);
            };
            digits = mantissaDigits();
            // Rounding can carry into an extra digit: 9.996 with "0.00E0" first gives "10.00", so
            // the exponent goes up by one and the digits are redone as "1.00E1".
            if (target > 0 && static_cast<int>(digits.integerDigits.size()) > target) {
                ++shown;
                digits = mantissaDigits();
            }
        }
        exponentText = "E";
        if (shown < 0) exponentText.push_back('-');
        std::string expDigits = std::to_string(std::abs(shown));
        if (static_cast<int>(expDigits.size()) < p.minExpDigits)
            exponentText.append(static_cast<std::size_t>(p.minExpDigits) - expDigits.size(), '0');
        exponentText += expDigits;
    }

    // Rounding produced maxFrac decimals, so optional trailing zeros are dropped down to minFrac.
    // Leading zeros are stripped and then restored up to minInt: 0.5 with "#.##" becomes ".5".
    std::string& integer = digits.integerDigits;
    std::string& fraction = digits.fractionDigits;
    while (static_cast<int>(fraction.size()) > p.minFrac && fraction.back() == '0') fraction.pop_back();
    std::size_t leading = 0;
    while (leading < integer.size() && integer[leading] == '0') ++leading;
    integer.erase(0, leading);
    if (static_cast<int>(integer.size()) < p.minInt)
        integer.insert(0, static_cast<std::size_t>(p.minInt) - integer.size(), '0');
    // Checked after rounding, so -0.001 with "0.00" prints "0.00" without a minus sign.
    if (integer.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos)
        negative = false;
    if (integer.empty() && fraction.empty()) integer = "0";

    // An explicit negative section replaces the minus sign: -5 with "0;(0)" gives "(5)". Without
    // one, the minus goes before the positive prefix, as in "-$5".
    const NumberPatternSection& section = !negative ? p.positive : p.negative ? *p.negative : p.positive;
    std::string out;
    out.reserve(section.prefix.size() + integer.size() * 2 + fraction.size() + exponentText.size() +
                section.suffix.size() + 2);
    if (negative && !p.negative) out.push_back('-');
    out += section.prefix;
    if (p.groupSize > 0 && static_cast<int>(integer.size()) > p.groupSize) {
        const std::size_t len = integer.size();
        const auto g = static_cast<std::size_t>(p.groupSize);
        for (std::size_t i = 0; i < len; ++i) {
            // A comma goes wherever the digits left are a multiple of the group size: 1234567 in
            // threes breaks at i = 1 and i = 4.
            if (i > 0 && (len - i) % g == 0) out.push_back(',');
            out.push_back(integer[i]);
        }
    } else {
        out += integer;
    }
    if (!fraction.empty()) {
        out.push_back('.');
        out += fraction;
    }
    out += exponentText;
    out += section.suffix;
    return out;
}

std::string formatNumberPattern(std::string_view pattern, double x) {
    return formatNumber(parseNumberPattern(pattern), x);
}

// Blank and date plans leave the number part at its defaults, so applyFormat must test those flags
// first.
FormatPattern parseFormatPattern(std::string_view pattern) {
    FormatPattern f;
    f.text = pattern;
    f.blank = trimAscii(pattern).empty();
    if (f.blank) return f;
    f.date = isDatePattern(pattern);
    if (!f.date) f.number = parseNumberPattern(pattern);
    return f;
}

// Accepts numbers and strings that parse as numbers; for a date plan the number is epoch
// milliseconds. Blank patterns, other inputs and out-of-range dates return the input unchanged,
// while a number pattern without placeholders still raises.
Json::Value applyFormat(const FormatPattern& pattern, const Json::Value& input, std::string_view timeZone) {
    if (pattern.blank) return input;
    double number = 0;
    if (input.isNumeric() && !input.isBool()) {
        number = input.asDouble();
    } else if (!input.isString() || !parseNumberText(input.asString(), number)) {
        return input;
    }
    if (pattern.date) {
        auto text = formatDateTime(number, pattern.text, timeZone);
        return text ? Json::Value(*text) : input;
    }
    return Json::Value(formatNumber(pattern.number, number));
}

// Parses the pattern on every call; keep a FormatPattern and use applyFormat for repeated values.
Json::Value applyFormatPattern(std::string_view pattern, const Json::Value& input, std::string_view timeZone) {
    return applyFormat(parseFormatPattern(pattern), input, timeZone);
}

// Goes through the shortest text that identifies the float, so 0.1f becomes 0.1 rather than the
// 0.10000000149011612 of a plain cast. NaN, infinities and zeros, and any conversion failure, use
// the cast.
double floatToShortestDouble(float f) {
    if (std::isnan(f) || std::isinf(f) || f == 0.0f) return static_cast<double>(f);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    if (ec != std::errc()) return static_cast<double>(f);
    double d = 0;
    auto [ptr, ec2] = std::from_chars(buf, end, d);
    if (ec2 != std::errc() || ptr != end) return static_cast<double>(f);
    return d;
}

}  // namespace ostrel::core
