#pragma once
// Five-field cron expressions (minute, hour, day of month, month, day of week)
// matched against a calendar minute the caller supplies. Knows nothing of
// what is scheduled: reports and the assistant's agents both use it.

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::reporting {

// The message always starts with "[CronExpression] ".
class CronParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CronField {
    std::vector<std::int32_t> values;  // sorted, unique; empty when wildcard
    bool wildcard = false;

    bool matches(std::int32_t value) const;
};

struct CronExpression {
    CronField minute;      // 0-59
    CronField hour;        // 0-23
    CronField dayOfMonth;  // 1-31
    CronField month;       // 1-12
    CronField dayOfWeek;   // 0-6, Sunday 0
    std::string expression;

    // Throws CronParseError on the first error found.
    static CronExpression parse(std::string_view text);
    // tm_mon counts from 0; seconds, year and the other members are ignored.
    bool matches(const std::tm& calendar) const;
};

}  // namespace ostrel::reporting
