#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TagValue.h"

namespace ostrel::core {
struct TagAlarmConfig;
}

namespace ostrel::api {

using TagPropertyPairs = std::vector<std::pair<std::string, core::TagValue>>;

// False only for catalogue properties withheld from anonymous clients
// (Enabled, CanRead, CanWrite, ReadOnly, AlarmEvalEnabled, RequiresSignature, RequireWitness).
bool isPropertyVisibleToAnonymous(std::string_view name);

// Catalogue properties in catalogue order (canonical names, sample-derived
// ones left out, withheld ones left out for anonymous clients), then custom ones.
TagPropertyPairs metaProperties(const TagPropertyPairs& properties, bool signedIn);

// metaProperties, or nothing when an anonymous client would see only withheld properties.
std::optional<TagPropertyPairs> tagMetaProperties(const TagPropertyPairs& properties, bool signedIn);

// {"hi":{"priority","setpoint"},...} of the enabled limits with a plain
// above/below comparison; nothing when none qualifies.
std::optional<std::string> alarmLimitsJson(const std::optional<core::TagAlarmConfig>& config);

std::string_view alarmPriorityName(std::int32_t priority);

}  // namespace ostrel::api
