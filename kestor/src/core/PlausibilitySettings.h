/*
 * Holds the plausibility limits of a tag, the alarm that may go with them, and the verdicts that
 * checks against them produce. An empty optional switches its check off, so default settings limit
 * nothing.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/AlarmNames.h"
#include "core/IAlarmManager.h"
#include "core/TagValue.h"

namespace ostrel::core {

struct PlausibilityAlarmSettings {
    bool enabled = false;
    AlarmPriority priority = AlarmPriority::Low;
};

// A tag definition's "quality" block.
struct QualitySettings {
    std::optional<double> min;
    std::optional<double> max;
    // Applies to the size of the change, so rises and falls are limited alike.
    std::optional<double> maxRatePerSec;
    // Whole seconds; the parser lets through nothing below 1.
    std::optional<std::int64_t> stuckAfterSec;
    std::optional<PlausibilityAlarmSettings> alarm;

    // An alarm alone is no limit.
    bool hasLimits() const { return min || max || maxRatePerSec || stuckAfterSec; }
    // False both for a missing alarm block and for one that is present but disabled.
    bool alarmEnabled() const { return alarm && alarm->enabled; }
};

using QualitySettingsResult = std::expected<QualitySettings, std::string>;

enum class PlausibilityVerdict : std::int32_t { Plausible = 0, OutOfRange = 1, RateExceeded = 2, Stuck = 3 };

// Never throws; the first defect found is the error text.
QualitySettingsResult parseQualitySettings(const nlohmann::json& block);
std::optional<AlarmPriority> parseAlarmPriorityName(const std::string& name);

// Points to a string literal, so the caller must not free it.
const char* verdictText(PlausibilityVerdict verdict);
TagQuality verdictQuality(PlausibilityVerdict verdict);

// Plausible, OutOfRange or RateExceeded.
PlausibilityVerdict checkPlausibility(std::optional<double> previous, Ticks previousTime, const TagValue& value,
                                      Ticks time, const QualitySettings& settings);
// Separate from checkPlausibility because a tag can become stuck without any new value arriving;
// it needs only the time of the last change.
bool isStuck(Ticks lastChange, Ticks now, const QualitySettings& settings);

}  // namespace ostrel::core
