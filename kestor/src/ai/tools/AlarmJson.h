#pragma once
// How the read tools show an alarm and an alarm limit.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/AlarmRecord.h"

namespace ostrel::ai {

nlohmann::json alarmToJson(const core::AlarmRecord& alarm);
nlohmann::json alarmLimitToJson(const core::AlarmLimitConfig& limit, const std::string& name);
// The enabled limits in the order hiHi, hi, lo, loLo.
nlohmann::json alarmLimitsToJson(const core::TagAlarmConfig& config);
std::string alarmModeName(std::int32_t mode);
// 0 (diagnostic) to 4 (critical), ASCII case folded; -1 for any other text.
int parseAlarmPriority(std::string_view text);

}  // namespace ostrel::ai
