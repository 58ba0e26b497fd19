/*
 * Turns a time text into ticks and finds where the local day or month of a given moment began.
 * Parsing tries a plain millisecond count first and the fixed date form second, so text that is
 * not wholly a number falls through to the date form. The two start functions share one helper,
 * which works in the machine's time zone and changes to UTC when that fails.
 */
#include "historian/HistoryTime.h"
#include "core/TagValue.h"

#include <chrono>
#include <cctype>
#include <string>

namespace ostrel::historian {

namespace {

using namespace std::chrono;

// Largest count of milliseconds that still fits in 64-bit ticks: times 10000 it gives
// 9223372036854770000, just below the maximum.
constexpr std::int64_t kMaxMs = 922337203685477LL;

using TickDuration = duration<std::int64_t, std::ratio<1, 10'000'000>>;

std::optional<std::int64_t> wholeInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    __int128 v = 0;
    for (; i < text.size(); ++i) {
        // One other character refuses the whole text, which is how 2024-01-01T00:00:00Z gets past
        // this parser to the date form.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<__int128>(INT64_MAX) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

bool digits(std::string_view t, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > t.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

std::int64_t toTicks(sys_seconds s) {
    return s.time_since_epoch().count() * core::kTicksPerSecond;
}

std::int64_t localStart(std::int64_t nowTicks, bool month, bool& fellBack) {
    const sys_seconds now = floor<seconds>(sys_time<TickDuration>(TickDuration(nowTicks)));
    try {
        const auto* zone = current_zone();
        const auto local = zone->to_local(now);
        year_month_day ymd{floor<days>(local)};
        if (month) ymd = ymd.year() / ymd.month() / 1;
        const local_seconds midnight{local_days{ymd}};
        const auto info = zone->get_info(midnight);
        // Clocks that jump from 00:00 to 01:00 skip midnight; the day then begins at the moment of
        // the jump, which is where the earlier offset ends.
        if (info.result == local_info::nonexistent) return toTicks(info.first.end);
        // Midnight happens twice when clocks go back over it. Without a choice to_sys throws, and
        // the catch below would answer in UTC.
        if (info.result == local_info::ambiguous) return toTicks(zone->to_sys(midnight, choose::earliest));
        return toTicks(zone->to_sys(midnight));
    } catch (...) {
        // The flag is only ever set to true here, so the caller must clear it before the call.
        fellBack = true;
        year_month_day ymd{floor<days>(now)};
        if (month) ymd = ymd.year() / ymd.month() / 1;
        return toTicks(sys_seconds{sys_days{ymd}});
    }
}

}  // namespace

std::optional<std::int64_t> parseHistoryTime(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (auto ms = wholeInteger(text)) {
        std::int64_t v = *ms;
        if (v > kMaxMs) v = kMaxMs;
        if (v < -kMaxMs) v = -kMaxMs;
        return v * 10000;
    }
    int y, mo, d, h, mi, s;
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s) || text[19] != 'Z')
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Second 60 is let through for leap seconds and counts as the start of the next minute:
    // 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const sys_seconds t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    const sys_seconds lo = sys_days{year{1970} / 1 / 1};
    const sys_seconds hi = sys_days{year{3000} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
    if (t < lo || t > hi) return std::nullopt;
    return toTicks(t);
}

std::int64_t startOfLocalDay(std::int64_t nowTicks, bool& fellBack) {
    return localStart(nowTicks, false, fellBack);
}

std::int64_t startOfLocalMonth(std::int64_t nowTicks, bool& fellBack) {
    return localStart(nowTicks, true, fellBack);
}

}  // namespace ostrel::historian
