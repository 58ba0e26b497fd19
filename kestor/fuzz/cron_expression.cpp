// Cron expressions of report schedules and agent triggers, as written in a project file:
// the five fields with lists, ranges and steps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "reporting/CronExpression.h"

using namespace ostrel::reporting;
using ostrel::fuzz::require;

namespace {

// Both bounds are inclusive. A wildcard is carried by its flag alone with an empty list, so it
// returns before the range and match checks.
void checkField(const CronField& field, std::int32_t lo, std::int32_t hi) {
    if (field.wildcard) {
        require(field.values.empty(), "a wildcard with values");
        return;
    }
    require(!field.values.empty(), "a field that matches nothing");
    for (std::size_t i = 0; i < field.values.size(); ++i) {
        require(field.values[i] >= lo && field.values[i] <= hi, "field value out of range");
        // Strictly less, so 5,5 fails as well as 5,3.
        require(i == 0 || field.values[i - 1] < field.values[i], "field values not sorted and unique");
        require(field.matches(field.values[i]), "a listed value does not match");
    }
    // Probes just outside the range: for minutes, -1 and 60 must not match.
    require(!field.matches(lo - 1) && !field.matches(hi + 1), "a value outside the field matches");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CronExpression cron;
    // Only CronParseError counts as a refusal; any other exception escapes and ends the run as a
    // crash.
    try {
        cron = CronExpression::parse(text);
    } catch (const CronParseError& e) {
        require(std::string_view(e.what()).starts_with("[CronExpression] "), "a parse error without its prefix");
        return 0;
    }
    checkField(cron.minute, 0, 59);
    checkField(cron.hour, 0, 23);
    checkField(cron.dayOfMonth, 1, 31);
    checkField(cron.month, 1, 12);
    // Sunday to Saturday as 0 to 6, so a 7 left in the parsed values fails here.
    checkField(cron.dayOfWeek, 0, 6);
    // Compares every byte of the input, surrounding whitespace included.
    require(cron.expression == text, "expression not kept as written");
    return 0;
}
