#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/AlarmRecord.h"

namespace ostrel::core {

// "low" for Low and for any value outside the enumeration.
const char* alarmPriorityName(AlarmPriority priority);
// Exact and case-sensitive; any unknown text, "" included, is Low.
AlarmPriority parseAlarmPriority(std::string_view text);
// "unacknowledged" for any value but Normal and Acknowledged.
const char* alarmStateName(AlarmState state);
// Exact and case-sensitive; nothing for an unknown text.
std::optional<AlarmMode> parseAlarmMode(std::string_view text);
// hiHi and hi compare above the setpoint, every other key below.
AlarmMode defaultAlarmMode(std::string_view limitKey);
AlarmMode effectiveAlarmMode(std::string_view limitKey, const AlarmLimitConfig& limit);
bool isDirectionalMode(AlarmMode mode);

// "<tag path>:<limit key>": keys the live list, the pending timers and the shelves.
std::string alarmKey(std::string_view tagPath, std::string_view limitKey);

// A whole number below 2^63 in magnitude as an integer, else six significant digits.
std::string formatAlarmNumber(double x);
std::string defaultAlarmMessage(std::string_view tagPath, std::string_view limitKey, AlarmMode mode, double setpoint);

// The provider part of "[provider]path" upper-cased; other texts unchanged.
std::string normalizeAlarmTagPath(std::string_view tagPath);

// 100-ns ticks to whole milliseconds and back, as the journal and the API store times.
constexpr std::int64_t alarmTicksToMs(std::int64_t ticks) { return ticks / 10'000; }
// Saturating: a stored time beyond the tick range reads as its end, never as a wrapped one.
constexpr std::int64_t alarmMsToTicks(std::int64_t ms) {
    constexpr std::int64_t kLimit = INT64_MAX / 10'000;
    return ms > kLimit ? INT64_MAX : ms < -kLimit ? -INT64_MAX : ms * 10'000;
}

}  // namespace ostrel::core
