/*
 * Turns a schedule text into sets of allowed values and tests calendar times against them. The
 * text is split at spaces into fields and each field at commas into parts, whose values are
 * gathered in one list per field. That list is sorted and freed of duplicates before use, because
 * matching looks values up by binary search. Errors in the text end parsing with an exception, so
 * a caller never receives a partly filled expression.
 */
#include "reporting/CronExpression.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::reporting {

namespace {

// Optional "-", then one or more digits and nothing else, fitting 32 bits.
std::optional<std::int32_t> cronInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::size_t digitsFrom = text.front() == '-' ? 1 : 0;
    if (digitsFrom == text.size()) return std::nullopt;
    for (std::size_t i = digitsFrom; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still exceed 32 bits, as 3000000000 does; from_chars reports that in ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

[[noreturn]] void cronFail(std::string message) { throw CronParseError("[CronExpression] " + std::move(message)); }

void parseCronPart(std::string_view part, std::int32_t lo, std::int32_t hi, std::vector<std::int32_t>& out) {
    std::string_view base = part;
    std::int32_t step = 1;
    bool hasStep = false;
    if (const auto slash = part.find('/'); slash != std::string_view::npos) {
        const auto parsed = cronInteger(part.substr(slash + 1));
        // A step of zero would keep the loop below from ever ending.
        if (!parsed || *parsed <= 0) cronFail("Invalid step value in '" + std::string(part) + "'");
        step = *parsed;
        hasStep = true;
        base = part.substr(0, slash);
    }
    std::int32_t start = lo, end = hi;
    if (base == "*") {
    } else if (const auto dash = base.find('-'); dash != std::string_view::npos) {
        const auto a = cronInteger(base.substr(0, dash));
        const auto b = cronInteger(base.substr(dash + 1));
        if (!a || !b) cronFail("Invalid range in '" + std::string(base) + "'");
        start = *a;
        end = *b;
    } else {
        const auto v = cronInteger(base);
        if (!v) cronFail("Invalid value '" + std::string(base) + "'");
        start = *v;
        // A lone number with a step runs on to the field's upper limit: "5/15" in 0-59 gives 5,
        // 20, 35 and 50. Without a step it stands for itself.
        end = hasStep ? hi : *v;
    }
    // A range does not wrap around, so "22-2" for the hours is refused and has to be written as
    // "22-23,0-2".
    if (start < lo || end > hi || start > end)
        cronFail("Range out of bounds in '" + std::string(base) + "' (field range " + std::to_string(lo) + "-" +
                 std::to_string(hi) + ")");
    // 64-bit steps: a large step must not wrap past the end.
    for (std::int64_t v = start; v <= end; v += step) out.push_back(static_cast<std::int32_t>(v));
}

CronField parseCronField(std::string_view text, std::int32_t lo, std::int32_t hi) {
    CronField field;
    if (text == "*") {
        field.wildcard = true;
        return field;
    }
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        // An empty part, as in "1,,2" or after a trailing comma, reaches parseCronPart as empty
        // text and fails there as an invalid value.
        parseCronPart(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from), lo,
                      hi, field.values);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    std::sort(field.values.begin(), field.values.end());
    field.values.erase(std::unique(field.values.begin(), field.values.end()), field.values.end());
    if (field.values.empty()) cronFail("Field resolved to empty value set: '" + std::string(text) + "'");
    return field;
}

}  // namespace

bool CronField::matches(std::int32_t value) const {
    return wildcard || std::binary_search(values.begin(), values.end(), value);
}

CronExpression CronExpression::parse(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto space = text.find(' ', from);
        const auto piece = text.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
        // Empty pieces are dropped, so leading, trailing and repeated spaces do no harm. A tab
        // does not separate fields.
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    if (pieces.size() != 5)
        cronFail("Expected 5 fields, got " + std::to_string(pieces.size()) + " in '" + std::string(text) + "'");
    CronExpression cron;
    cron.minute = parseCronField(pieces[0], 0, 59);
    cron.hour = parseCronField(pieces[1], 0, 23);
    cron.dayOfMonth = parseCronField(pieces[2], 1, 31);
    cron.month = parseCronField(pieces[3], 1, 12);
    cron.dayOfWeek = parseCronField(pieces[4], 0, 6);
    cron.expression = std::string(text);
    spdlog::debug("[CronExpression] Parsed expression '{}'", platform::sanitizedForLog(text));
    return cron;
}

// All five fields must match, the two day fields included: "0 0 13 * 5" matches midnight only on a
// 13th that is a Friday. The caller must have set tm_wday, since it is not worked out from the
// date here.
bool CronExpression::matches(const std::tm& t) const {
    return minute.matches(t.tm_min) && hour.matches(t.tm_hour) && dayOfMonth.matches(t.tm_mday) &&
           month.matches(t.tm_mon + 1) && dayOfWeek.matches(t.tm_wday);
}

}  // namespace ostrel::reporting
