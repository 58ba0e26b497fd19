#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripting/ScriptTimerSchedule.h"

using ostrel::scripting::ScriptTimerSchedule;

// A period longer than the clock can count (a project file may give one) must never come
// due; a due time wrapped round into the past would fire the script on every pass.
TEST(ScriptTimerSchedule, APeriodBeyondTheClocksRangeNeverComesDue) {
    for (const std::int64_t intervalMs : {std::int64_t{10'000'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(intervalMs);
        ScriptTimerSchedule schedule;
        std::vector<std::string> fired;
        schedule.fire = [&](const std::string& name) { fired.push_back(name); };
        schedule.set("slow", intervalMs);
        EXPECT_EQ(schedule.msUntilNextDue(60'000), 60'000);
        schedule.fireDue();
        EXPECT_TRUE(fired.empty());
    }
}

TEST(ScriptTimerSchedule, AnOrdinaryPeriodIsDueAfterItAndNotBefore) {
    ScriptTimerSchedule schedule;
    std::vector<std::string> fired;
    schedule.fire = [&](const std::string& name) { fired.push_back(name); };
    schedule.set("hourly", 3'600'000);
    const auto wait = schedule.msUntilNextDue(std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(wait, 3'500'000);
    EXPECT_LE(wait, 3'600'000);
    schedule.fireDue();
    EXPECT_TRUE(fired.empty());
    schedule.set("now", 0);
    schedule.fireDue();
    EXPECT_EQ(fired, std::vector<std::string>{"now"});
}
