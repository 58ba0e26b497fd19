/*
 * Parses JSON quality blocks into QualitySettings, then judges tag values against such settings.
 * Parsing yields either settings or the text of one error, which the tests compare word for word.
 * The judging tests fill the settings by hand and pass the previous value, both timestamps and the
 * new value as arguments, so no clock is read and no state carries over between calls. Limits are
 * probed at the exact boundary and just beyond it, because a value equal to its limit is still
 * accepted while a tag counts as stuck from the limit on.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/PlausibilitySettings.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {
// Gives an empty string when the block parses, so a table row that is wrongly accepted fails with
// a visible mismatch. The text must be well-formed JSON, since json::parse throws before the
// settings parser is reached.
std::string errorOf(const char* text) {
    auto r = parseQualitySettings(json::parse(text));
    return r ? std::string() : r.error();
}
}  // namespace

TEST(PlausibilitySettings, RefusesBadBlocksWithTheFirstDefect) {
    // The alarm rows that test a field inside the alarm also carry "max":1. That satisfies the
    // rule that an enabled alarm needs a check, so the error can come from the alarm field alone.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "quality must be an object"},
        {R"(5)", "quality must be an object"},
        {R"({"min":11,"max":10})", "quality.min must not be greater than quality.max"},
        {R"({"min":"1"})", "min must be a number"},
        {R"({"max":true})", "max must be a number"},
        {R"({"maxRatePerSec":0})", "maxRatePerSec must be greater than 0"},
        {R"({"maxRatePerSec":null})", "maxRatePerSec must be a number"},
        {R"({"stuckAfterSec":"5"})", "stuckAfterSec must be a number"},
        {R"({"stuckAfterSec":0})", "stuckAfterSec must be greater than 0"},
        {R"({"stuckAfterSec":-3})", "stuckAfterSec must be greater than 0"},
        {R"({"stuckAfterSec":0.5})", "stuckAfterSec must be at least 1 second"},
        {R"({"stuckAfterSec":1e300})", "stuckAfterSec is too large"},
        {R"({"alarm":{"enabled":true}})",
         "quality.alarm needs at least one check (min, max, maxRatePerSec or stuckAfterSec) to raise it"},
        {R"({"alarm":{"enabled":"yes"},"max":1})", "alarm.enabled must be true or false"},
        {R"({"alarm":{"priority":"High"},"max":1})", "alarm.priority must be one of diagnostic, low, medium, high, critical"},
        {R"({"alarm":{"priority":3},"max":1})", "alarm.priority must be one of diagnostic, low, medium, high, critical"},
        {R"({"alarm":{"colour":"red"},"max":1})", "unknown quality.alarm field 'colour'"},
        {R"({"alarm":5,"min":"x"})", "alarm must be an object"},  // "alarm" sorts before "min"
        {R"({"maximum":5})", "unknown quality field 'maximum'"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(errorOf(text), error) << text;
}

TEST(PlausibilitySettings, AcceptsAndReads) {
    auto equal = parseQualitySettings(json::parse(R"({"min":10,"max":10})"));
    ASSERT_TRUE(equal);
    EXPECT_EQ(equal->min, 10.0);
    EXPECT_TRUE(equal->hasLimits());

    // An alarm that is switched off needs no check to raise it, unlike the enabled one refused in
    // the table above. The alarm member is still filled in.
    auto disabledAlarm = parseQualitySettings(json::parse(R"({"alarm":{"enabled":false}})"));
    ASSERT_TRUE(disabledAlarm);
    EXPECT_FALSE(disabledAlarm->hasLimits());
    ASSERT_TRUE(disabledAlarm->alarm);

    // An empty alarm object takes the defaults: disabled, with low priority. Fractions of a second
    // are cut off, not rounded, so 2.9 becomes 2; the same cut would turn 0.5 into 0, which the
    // table shows being refused.
    auto emptyAlarm = parseQualitySettings(json::parse(R"({"alarm":{},"stuckAfterSec":2.9})"));
    ASSERT_TRUE(emptyAlarm);
    ASSERT_TRUE(emptyAlarm->alarm);
    EXPECT_FALSE(emptyAlarm->alarm->enabled);
    EXPECT_EQ(emptyAlarm->alarm->priority, AlarmPriority::Low);
    EXPECT_EQ(emptyAlarm->stuckAfterSec, 2);

    auto full = parseQualitySettings(
        json::parse(R"({"maxRatePerSec":1.5,"alarm":{"enabled":true,"priority":"critical"},"min":-1})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->maxRatePerSec, 1.5);
    EXPECT_EQ(full->alarm->priority, AlarmPriority::Critical);
    EXPECT_TRUE(full->alarmEnabled());

    EXPECT_EQ(parseAlarmPriorityName("diagnostic"), AlarmPriority::Diagnostic);
    // Priority names must match exactly in lower case; an unknown name gives nullopt.
    EXPECT_EQ(parseAlarmPriorityName("Low"), std::nullopt);
}

TEST(PlausibilitySettings, VerdictTextsAndQualities) {
    EXPECT_STREQ(verdictText(PlausibilityVerdict::RateExceeded), "value moved faster than its rate limit");
    // Values outside the enum fall back to the harmless answer, "plausible" here and Good below,
    // so a bad cast yields no alarming text or quality.
    EXPECT_STREQ(verdictText(static_cast<PlausibilityVerdict>(9)), "plausible");
    EXPECT_EQ(verdictQuality(PlausibilityVerdict::OutOfRange), TagQuality::Bad);
    EXPECT_EQ(verdictQuality(PlausibilityVerdict::Stuck), TagQuality::Uncertain);
    EXPECT_EQ(verdictQuality(static_cast<PlausibilityVerdict>(-1)), TagQuality::Good);
}

TEST(PlausibilitySettings, JudgesRangeAndRate) {
    constexpr Ticks t = 1'000'000'000, sec = kTicksPerSecond;
    QualitySettings range;
    range.max = 10;
    using V = PlausibilityVerdict;
    EXPECT_EQ(checkPlausibility(std::nullopt, 0, 10.0, t, range), V::Plausible);
    EXPECT_EQ(checkPlausibility(std::nullopt, 0, 10.000001, t, range), V::OutOfRange);
    EXPECT_EQ(checkPlausibility(std::nullopt, 0, std::numeric_limits<double>::infinity(), t, range), V::OutOfRange);
    // NaN is out of range even with no limits set, since a comparison with a limit could not catch
    // it.
    EXPECT_EQ(checkPlausibility(std::nullopt, 0, std::nan(""), t, QualitySettings{}), V::OutOfRange);
    // Range limits apply to numbers. A bool passes, and the text "99" is not converted, although
    // 99 would exceed the maximum of 10.
    EXPECT_EQ(checkPlausibility(std::nullopt, 0, true, t, range), V::Plausible);
    EXPECT_EQ(checkPlausibility(std::nullopt, 0, std::string("99"), t, range), V::Plausible);

    QualitySettings rate;
    rate.maxRatePerSec = 5;
    // A rise of 10 in 2 seconds is exactly 5 per second and passes; 10.1 gives 5.05 and exceeds
    // the limit. The new value is an integer here and the old one a double, so mixed types must
    // compare.
    EXPECT_EQ(checkPlausibility(0.0, t, 10, t + 2 * sec, rate), V::Plausible);
    EXPECT_EQ(checkPlausibility(0.0, t, 10.1, t + 2 * sec, rate), V::RateExceeded);
    EXPECT_EQ(checkPlausibility(0.0, t, 1000.0, t, rate), V::Plausible);      // same timestamp
    EXPECT_EQ(checkPlausibility(0.0, t, 1000.0, t - sec, rate), V::Plausible);  // earlier timestamp
    // Without a previous value there is no rate to work out, however large the new value is.
    EXPECT_EQ(checkPlausibility(std::nullopt, t, 1000.0, t + sec, rate), V::Plausible);
    rate.max = 100;
    EXPECT_EQ(checkPlausibility(0.0, t, 1000.0, t + sec, rate), V::OutOfRange);  // range first
}

TEST(PlausibilitySettings, StuckExactlyAtTheLimit) {
    QualitySettings s;
    // With stuckAfterSec unset a tag is not stuck, even after 1000 seconds without change.
    EXPECT_FALSE(isStuck(0, 1'000 * kTicksPerSecond, s));
    s.stuckAfterSec = 60;
    constexpr Ticks last = 5'000'000;
    EXPECT_FALSE(isStuck(last, last + 60 * kTicksPerSecond - 1, s));
    EXPECT_TRUE(isStuck(last, last + 60 * kTicksPerSecond, s));
    // A current time before the last change gives a negative age, which must not count as stuck.
    EXPECT_FALSE(isStuck(last, last - 1, s));
}
