/*
 * Gives the read tools their common ground: argument schemas, paged results, time conversion,
 * configuration loading and the JSON form of tag values. Times travel as ticks of 100 ns counted
 * from 1970 UTC; parseTimeArg makes them from a caller's text and formatToolTime writes them back
 * in a form it can parse again. A handler typically loads the document with readToolConfig,
 * collects its items and hands them to pageToolResult. The helpers keep no state between calls.
 */
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <variant>

#include <spdlog/spdlog.h>

#include "ai/tools/ReadTools.h"
#include "ai/tools/ToolArguments.h"
#include "config/ConfigDocument.h"
#include "core/TagValue.h"
#include "platform/LogText.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

constexpr std::int64_t kTicksPerSecondTool = 10'000'000;

// Compares with '0' and '9' directly, which accepts ASCII digits only and does not depend on the
// locale. Empty text is refused, so digitsValue is not given a missing number.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects text that passed allDigits. Callers hand over four digits at most, so the int cannot
// overflow.
int digitsValue(std::string_view text) {
    int v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
}

std::optional<std::int64_t> parseAbsoluteTime(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
    if (text.size() < 20 || text.back() != 'Z') return std::nullopt;
    const std::string_view t(text);
    // The length test above makes these fixed positions valid to read.
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
    const std::string_view year = t.substr(0, 4), month = t.substr(5, 2), day = t.substr(8, 2), hour = t.substr(11, 2),
                           minute = t.substr(14, 2), second = t.substr(17, 2);
    for (auto part : {year, month, day, hour, minute, second})
        if (!allDigits(part)) return std::nullopt;
    std::int64_t millis = 0;
    // What stands between the seconds and the 'Z': for "2024-05-01T10:00:00.25Z", 23 characters
    // long, it is the 3 characters ".25"; without a fraction it is empty.
    const std::string_view rest = t.substr(19, t.size() - 20);
    if (!rest.empty()) {
        if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10 || !allDigits(rest.substr(1))) return std::nullopt;
        // Keeps three digits and pads on the right, so ".5" becomes 500 ms and ".05" 50 ms.
        // Further digits are dropped, not rounded: ".1239" gives 123.
        std::string fraction(rest.substr(1, 3));
        while (fraction.size() < 3) fraction += '0';
        millis = digitsValue(fraction);
    }
    const int y = digitsValue(year), mo = digitsValue(month), d = digitsValue(day), h = digitsValue(hour),
              mi = digitsValue(minute), s = digitsValue(second);
    // Second 60 is let through for leap seconds; 23:59:60 then gives the same instant as midnight
    // of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // A date the calendar does not have (30 February) is refused, not rolled into the next month.
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    // sys_days counts days from 1970-01-01, so 1970-01-02T00:00:01Z becomes 86401.
    const std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400LL + h * 3600LL +
                                 mi * 60LL + s;
    constexpr std::int64_t kLastSecond = 32535215999LL;  // 3000-12-31T23:59:59Z
    // Times before 1970 are refused, and the upper bound keeps the product below near 3.3e17, well
    // inside 64 bits.
    if (seconds < 0 || seconds > kLastSecond) return std::nullopt;
    return seconds * kTicksPerSecondTool + millis * 10'000;
}

}  // namespace

// Refuses undeclared arguments through additionalProperties, so each one a handler reads must be
// declared. "required" is left out when there is nothing to require.
json objectSchema(json properties, const std::vector<std::string>& required) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// On a key that both have, the second value wins.
json mergeSchemaProperties(json first, const json& second) {
    for (const auto& [key, value] : second.items()) first[key] = value;
    return first;
}

json pagingSchemaProperties() {
    return {{"cursor", {{"type", "string"}, {"maxLength", 24}, {"description", "nextCursor from the previous page."}}},
            {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 1000}, {"description", "Page size."}}}};
}

ToolResult pageToolResult(const std::vector<json>& items, const json& arguments, std::int64_t defaultLimit,
                          std::int64_t maxLimit, const ToolContext& context, const std::string& itemsKey,
                          const json& extra) {
    // The explicit copy leaves the caller's items untouched and, being a temporary, selects the
    // overload below; passing items itself would call this function again without end.
    return pageToolResult(std::vector<json>(items), arguments, defaultLimit, maxLimit, context, itemsKey, extra);
}

ToolResult pageToolResult(std::vector<json>&& items, const json& arguments, std::int64_t defaultLimit,
                          std::int64_t maxLimit, const ToolContext& context, const std::string& itemsKey,
                          const json& extra) {
    std::string error;
    const auto args = parseToolPageArgs(arguments, defaultLimit, maxLimit, &error);
    if (!args) return ToolResult::error("BAD_ARGUMENT", error);
    json page =
        toolPageToJson(makeToolPage(std::move(items), args->offset, args->limit, context.responseCap), itemsKey);
    // Written last, so a key in extra replaces one of the same name in the page; extra must not
    // reuse itemsKey.
    for (const auto& [key, value] : extra.items()) page[key] = value;
    return ToolResult::success(std::move(page));
}

std::optional<std::int64_t> parseTimeArg(const std::string& text, std::int64_t nowTicks) {
    if (text == "now") return nowTicks;
    // The length limits leave one to six digits between sign and unit. Even 999999 days come to
    // about 8.6e17 ticks, so the sums below do not overflow.
    if (text.size() >= 3 && text.size() <= 8 && text[0] == '-') {
        const std::string_view digits = std::string_view(text).substr(1, text.size() - 2);
        const char unit = text.back();
        if (allDigits(digits) && (unit == 's' || unit == 'm' || unit == 'h' || unit == 'd')) {
            std::int64_t n = 0;
            for (char c : digits) n = n * 10 + (c - '0');
            const std::int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400;
            // "-15m" gives 15 * 60 = 900 seconds, or 9,000,000,000 ticks before now.
            return nowTicks - n * scale * kTicksPerSecondTool;
        }
        return std::nullopt;
    }
    return parseAbsoluteTime(text);
}

std::string formatToolTimeSeconds(std::int64_t ticks) {
    std::int64_t seconds = ticks / kTicksPerSecondTool;
    // Division rounds towards zero, so times before 1970 need one second less: -5,000,000 ticks
    // are half a second before the epoch and belong to 23:59:59, to which formatToolTime adds
    // .500.
    if (ticks % kTicksPerSecondTool < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Fills the local tm, whereas gmtime would share one static buffer between threads.
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

std::string formatToolTime(std::int64_t ticks) {
    std::string text = formatToolTimeSeconds(ticks);
    std::int64_t millis = (ticks / 10'000) % 1000;
    if (millis < 0) millis += 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lldZ", static_cast<long long>(millis));
    text.pop_back();
    return text + fraction;
}

ToolResult toolUnavailable(const std::string& what) {
    return ToolResult::error("UNAVAILABLE", what + " is not available on this gateway.");
}

// Fills document and returns a success whose payload is empty, so callers test just ok and return
// the result itself when it is false. Load errors are logged in detail and reported in general
// terms.
ToolResult readToolConfig(const std::filesystem::path& projectFile, json& document) {
    if (projectFile.empty()) return toolUnavailable("The project configuration");
    try {
        document = config::loadConfigDocument(projectFile);
    } catch (const std::exception& e) {
        spdlog::warn("[AiService] could not read the configuration for a tool: {}", platform::sanitizedForLog(e.what()));
        return ToolResult::error("UNAVAILABLE", "The project configuration could not be read.");
    }
    return ToolResult::success(json());
}

std::string tagDataTypeName(const core::TagValue& value) {
    // The cases follow the order of the variant's alternatives; reordering those would give wrong
    // names without a compile error.
    switch (value.index()) {
    case 0: return "Boolean";
    case 1: return "Integer";
    case 2: return "Long";
    case 3: return "Float";
    case 4: return "Double";
    default: return "String";
    }
}

json toolTagValueJson(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            // JSON has no NaN or infinity, so these become null. A float is widened first, which
            // shows its stored value: 0.1f appears as about 0.100000001.
            if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                const double d = static_cast<double>(v);
                return std::isfinite(d) ? json(d) : json(nullptr);
            } else {
                return json(v);
            }
        },
        static_cast<const core::TagValueVariant&>(value));
}

// Takes the plain number, so a value outside 0 to 3 still gets a name instead of failing the read.
std::string toolQualityName(std::int32_t quality) {
    switch (quality) {
    case 0: return "Good";
    case 1: return "Bad";
    case 2: return "Uncertain";
    case 3: return "Stale";
    default: return "Unknown";
    }
}

}  // namespace ostrel::ai
