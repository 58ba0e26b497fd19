/*
 * Turns placeholders such as {today} or {weekStart} in a report parameter into local date text. A
 * value without an opening brace comes back at once. Otherwise all dates are derived from one
 * clock value, so they agree with each other, and are then put in one token after another.
 */
#include <cstdint>
#include <ctime>
#include <format>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "reporting/ReportDataContext.h"

namespace ostrel::reporting {

namespace {

std::string isoDate(const std::tm& t) {
    return std::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// The search resumes behind the inserted text, so a replacement is not scanned again for the same
// token.
void replaceToken(std::string& text, std::string_view token, std::string_view replacement) {
    std::size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), replacement);
        pos += replacement.size();
    }
}

}  // namespace

std::string resolveDynamicParam(std::string_view value, std::int64_t nowTicks) {
    if (value.empty() || value.find('{') == std::string_view::npos) return std::string(value);
    // 10,000,000 ticks make a second; the fraction is dropped.
    const std::time_t seconds = static_cast<std::time_t>(nowTicks / 10'000'000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        spdlog::warn("[DynamicParamResolver] localtime_s failed; returning value unchanged");
        return std::string(value);
    }
    const std::string now = std::format("{}T{:02}:{:02}:{:02}", isoDate(local), local.tm_hour, local.tm_min,
                                        local.tm_sec);
    const std::string today = isoDate(local);
    std::tm monday = local;
    // Sunday is 0 and counts as the last day of the week. Wednesday 1 May gives day 1 - 2 = -1,
    // which mktime turns into 29 April.
    monday.tm_mday -= local.tm_wday == 0 ? 6 : local.tm_wday - 1;
    monday.tm_isdst = -1;
    monday.tm_hour = 12;  // away from a daylight-saving gap at midnight
    std::mktime(&monday);
    const std::string weekStart = isoDate(monday);
    const std::string monthStart = std::format("{:04}-{:02}-01", local.tm_year + 1900, local.tm_mon + 1);
    const std::string yearStart = std::format("{:04}-01-01", local.tm_year + 1900);

    std::string out(value);
    replaceToken(out, "{now}", now);
    replaceToken(out, "{today}", today);
    replaceToken(out, "{weekStart}", weekStart);
    replaceToken(out, "{monthStart}", monthStart);
    replaceToken(out, "{yearStart}", yearStart);
    return out;
}

}  // namespace ostrel::reporting
