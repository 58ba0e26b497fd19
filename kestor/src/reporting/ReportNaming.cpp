/*
 * Turns report names and tick counts into file names, output paths and UTC stamps. Names go
 * through one of two filters, a light one for path templates and a strict ASCII one for file
 * stems. Ticks are 100 ns units since 1970; both stamp formats share one conversion to calendar
 * fields, which drops the fraction of a second.
 */
#include "reporting/ReportNaming.h"

#include <chrono>
#include <ctime>
#include <format>

#include "reporting/ReportDataContext.h"

namespace ostrel::reporting {

namespace {

std::tm utcFields(std::int64_t ticks) {
    constexpr std::int64_t kPerSecond = 10'000'000;
    std::int64_t seconds = ticks / kPerSecond;
    // Division truncates towards zero, so a negative remainder needs one second less: -1 tick
    // gives 0, then -1, which is 1969-12-31T23:59:59Z.
    if (ticks % kPerSecond < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

}  // namespace

std::string fileNameSafe(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    return out;
}

std::string reportFileStem(std::string_view reportName) {
    std::string out(reportName);
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return out.empty() ? std::string("report") : out;
}

std::string resolveOutputPath(std::string_view pathTemplate, std::string_view reportName, std::int64_t nowTicks) {
    // Runs before the name is inserted, so token-like text in a report name is not resolved.
    std::string path = resolveDynamicParam(pathTemplate, nowTicks);
    const std::string safe = fileNameSafe(reportName);
    constexpr std::string_view token = "{name}";
    std::size_t pos = 0;
    while ((pos = path.find(token, pos)) != std::string::npos) {
        path.replace(pos, token.size(), safe);
        // Stepping past the inserted text ends the loop even when the report name itself contains
        // "{name}", since braces survive fileNameSafe.
        pos += safe.size();
    }
    return path;
}

std::int64_t systemNowTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

std::string isoUtc(std::int64_t ticks) {
    const std::tm t = utcFields(ticks);
    return std::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

std::string isoUtcNow() { return isoUtc(systemNowTicks()); }

std::string compactUtcNow() {
    const std::tm t = utcFields(systemNowTicks());
    return std::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

}  // namespace ostrel::reporting
