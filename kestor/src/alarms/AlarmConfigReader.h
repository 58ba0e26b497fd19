#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "core/AlarmRecord.h"

namespace ostrel::core {

// A new alarm id: 128 bits from the system's random source as 8-4-4-4-12
// lower-case hex digits.
std::string newAlarmId();

// A raised alarm of the limit: fresh id, the limit's message or the default
// one, its pipeline and priority, unacknowledged, active since `now` (ticks).
AlarmRecord buildAlarmRecord(const std::string& tagPath, const std::string& limitKey, const AlarmLimitConfig& limit,
                             AlarmMode mode, std::int64_t now);

struct CollectedAlarmConfigs {
    std::unordered_map<std::string, TagAlarmConfig> configs;  // by "[PROVIDER]path"
    std::uint64_t loaded = 0;  // tags read, duplicates included
};

// The alarm limits of every tag of the configuration document; the first
// occurrence of a path wins. Throws the JSON library's type error on a value
// of the wrong JSON type.
CollectedAlarmConfigs collectAlarmConfigs(const nlohmann::json& document);

// One limit of a tag's "alarms" value; all defaults (disabled) when absent.
AlarmLimitConfig readAlarmLimit(const nlohmann::json& alarms, const std::string& limitKey,
                                const std::string& fullPath);

}  // namespace ostrel::core
