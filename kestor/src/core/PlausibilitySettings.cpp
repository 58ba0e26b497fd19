/*
 * Turns a tag's JSON quality block into limits and judges single values against them. Parsing
 * stops at the first defect and hands back its text, so a caller gets either complete settings or
 * none. The judging functions keep no state: the caller supplies the previous value, the times and
 * the settings on each call. Range and rate are judged from a value, a stuck tag from elapsed time
 * alone, and a verdict then maps to a text and a tag quality.
 */
#include "core/PlausibilitySettings.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ValueConditioning.h"

namespace ostrel::core {

using nlohmann::json;

namespace {

// Largest stuck limit whose tick count still fits a signed 64-bit number.
constexpr double kMaxStuckAfterSec = static_cast<double>(std::numeric_limits<std::int64_t>::max() / kTicksPerSecond);

// Here an empty result means success and a string is the error. Members are written to the alarm
// as they are read, so after an error it may be partly filled; the caller drops it then. An empty
// object is accepted and keeps the defaults: disabled, low priority.
std::optional<std::string> parseAlarm(const json& value, PlausibilityAlarmSettings& alarm) {
    if (!value.is_object()) return "alarm must be an object";
    for (const auto& [key, member] : value.items()) {
        if (key == "enabled") {
            if (!member.is_boolean()) return "alarm.enabled must be true or false";
            alarm.enabled = member.get<bool>();
        } else if (key == "priority") {
            // A value that is no string and a string that names no priority both leave this empty,
            // so they share one error.
            std::optional<AlarmPriority> priority;
            if (member.is_string()) priority = parseAlarmPriorityName(member.get<std::string>());
            if (!priority) return "alarm.priority must be one of diagnostic, low, medium, high, critical";
            alarm.priority = *priority;
        } else {
            return "unknown quality.alarm field '" + key + "'";
        }
    }
    return std::nullopt;
}

}  // namespace

QualitySettingsResult parseQualitySettings(const json& block) {
    if (!block.is_object()) return std::unexpected("quality must be an object");
    QualitySettings settings;
    // The library keeps object members in byte order of their keys.
    for (const auto& [key, member] : block.items()) {
        if (key == "min" || key == "max" || key == "maxRatePerSec" || key == "stuckAfterSec") {
            if (!member.is_number()) return std::unexpected(key + " must be a number");
            const double number = member.get<double>();
            if (key == "min") {
                settings.min = number;
            } else if (key == "max") {
                settings.max = number;
            } else if (key == "maxRatePerSec") {
                // The negated comparison refuses NaN as well as zero and negative numbers, because
                // NaN > 0 is false.
                if (!(number > 0)) return std::unexpected("maxRatePerSec must be greater than 0");
                settings.maxRatePerSec = number;
            } else {
                if (!(number > 0)) return std::unexpected("stuckAfterSec must be greater than 0");
                // Below one second the truncated limit would be 0 and every value stuck at once.
                if (number < 1) return std::unexpected("stuckAfterSec must be at least 1 second");
                // Must come before the cast, since converting a double outside the integer's range
                // is undefined behaviour.
                if (!(number <= kMaxStuckAfterSec)) return std::unexpected("stuckAfterSec is too large");
                // Fractions are dropped, so 2.9 becomes a limit of 2 seconds.
                settings.stuckAfterSec = static_cast<std::int64_t>(number);
            }
        } else if (key == "alarm") {
            PlausibilityAlarmSettings alarm;
            if (auto error = parseAlarm(member, alarm)) return std::unexpected(*error);
            settings.alarm = alarm;
        } else {
            return std::unexpected("unknown quality field '" + key + "'");
        }
    }
    // Rules that join several members wait until the loop ends: "alarm" and "max" are visited
    // before "min", so inside the loop the other side may not be known yet. Equal bounds pass and
    // allow exactly one value.
    if (settings.min && settings.max && *settings.min > *settings.max)
        return std::unexpected("quality.min must not be greater than quality.max");
    // Only an enabled alarm needs a limit; a disabled one may stand alone.
    if (settings.alarmEnabled() && !settings.hasLimits())
        return std::unexpected(
            "quality.alarm needs at least one check (min, max, maxRatePerSec or stuckAfterSec) to raise it");
    return settings;
}

// The match is exact and case-sensitive, so "High" gives an empty result.
std::optional<AlarmPriority> parseAlarmPriorityName(const std::string& name) {
    if (name == "diagnostic") return AlarmPriority::Diagnostic;
    if (name == "low") return AlarmPriority::Low;
    if (name == "medium") return AlarmPriority::Medium;
    if (name == "high") return AlarmPriority::High;
    if (name == "critical") return AlarmPriority::Critical;
    return std::nullopt;
}

const char* verdictText(PlausibilityVerdict verdict) {
    switch (verdict) {
        case PlausibilityVerdict::OutOfRange: return "value outside its plausible range";
        case PlausibilityVerdict::RateExceeded: return "value moved faster than its rate limit";
        case PlausibilityVerdict::Stuck: return "value unchanged past its stuck limit";
        default: return "plausible";
    }
}

// A value out of range is Bad, while an implausible change or standstill only makes it Uncertain.
TagQuality verdictQuality(PlausibilityVerdict verdict) {
    switch (verdict) {
        case PlausibilityVerdict::OutOfRange: return TagQuality::Bad;
        case PlausibilityVerdict::RateExceeded:
        case PlausibilityVerdict::Stuck: return TagQuality::Uncertain;
        default: return TagQuality::Good;
    }
}

// Range is tested before rate, so a value that breaks both limits is reported as OutOfRange. A
// value with no numeric form has nothing to compare and passes.
PlausibilityVerdict checkPlausibility(std::optional<double> previous, Ticks previousTime, const TagValue& value,
                                      Ticks time, const QualitySettings& settings) {
    auto x = numericValue(value);
    if (!x) return PlausibilityVerdict::Plausible;
    // NaN compares false with both bounds and would slip through the range test, so it is refused
    // first, even when no limits are set.
    if (std::isnan(*x)) return PlausibilityVerdict::OutOfRange;
    if ((settings.min && *x < *settings.min) || (settings.max && *x > *settings.max))
        return PlausibilityVerdict::OutOfRange;
    // The rate needs an earlier value and time that moved forward: equal times would divide by
    // zero, and a step backwards gives no usable interval.
    if (settings.maxRatePerSec && previous && time != previousTime && time >= previousTime) {
        const double seconds = static_cast<double>(time - previousTime) / static_cast<double>(kTicksPerSecond);
        // With a limit of 10, going from 20 to 50 in 2 seconds is 15 per second and fails; exactly
        // 10 per second passes.
        if (std::abs(*x - *previous) / seconds > *settings.maxRatePerSec) return PlausibilityVerdict::RateExceeded;
    }
    return PlausibilityVerdict::Plausible;
}

// The limit itself counts as stuck: with 5 seconds set, a tag unchanged for exactly 5 seconds is
// stuck. A last change at or after now never is, which also keeps the difference positive.
bool isStuck(Ticks lastChange, Ticks now, const QualitySettings& settings) {
    return settings.stuckAfterSec && now > lastChange && now - lastChange >= *settings.stuckAfterSec * kTicksPerSecond;
}

}  // namespace ostrel::core
