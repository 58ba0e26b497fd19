/*
 * Builds the JSON in which the alarm tools present alarm records and limits, and translates
 * between enum values and their text names. The functions keep no state and can be called in any
 * order. alarmLimitsToJson passes each enabled limit to alarmLimitToJson, which gets its mode text
 * from alarmModeName. parseAlarmPriority goes the other way, from text to a number that can be
 * compared.
 */
#include "ai/tools/AlarmJson.h"

#include <array>

#include "ai/tools/ReadTools.h"
#include "core/AlarmNames.h"

namespace ostrel::ai {

using nlohmann::json;

json alarmToJson(const core::AlarmRecord& alarm) {
    // Any state other than Normal and Acknowledged is reported as unacknowledged.
    const char* state = alarm.state == core::AlarmState::Normal         ? "normal"
                        : alarm.state == core::AlarmState::Acknowledged ? "acknowledged"
                                                                         : "unacknowledged";
    // An ackTime of 0 means there was no acknowledgment, so it becomes JSON null rather than a
    // formatted time.
    return {{"id", alarm.id},
            {"tagPath", alarm.tagPath},
            {"limitKey", alarm.limitKey},
            {"message", alarm.message},
            {"priority", core::alarmPriorityName(alarm.priority)},
            {"state", state},
            {"active", alarm.active},
            {"activeTime", formatToolTime(alarm.activeTime)},
            {"ackTime", alarm.ackTime == 0 ? json(nullptr) : json(formatToolTime(alarm.ackTime))},
            {"ackedBy", alarm.ackedBy}};
}

json alarmLimitToJson(const core::AlarmLimitConfig& limit, const std::string& name) {
    // Without an explicit mode the limit's name decides: "hiHi" and "hi" give aboveSetpoint,
    // "loLo" and "lo" give belowSetpoint.
    const std::string mode = limit.mode ? alarmModeName(static_cast<std::int32_t>(*limit.mode))
                             : name.starts_with("hi") ? "aboveSetpoint"
                                                      : "belowSetpoint";
    return {{"limit", name},
            {"setpoint", limit.setpoint},
            {"deadband", limit.deadband},
            {"mode", mode},
            {"priority", core::alarmPriorityName(limit.priority)}};
}

json alarmLimitsToJson(const core::TagAlarmConfig& config) {
    json out = json::array();
    const std::array<std::pair<const char*, const core::AlarmLimitConfig*>, 4> limits{
        {{"hiHi", &config.hiHi}, {"hi", &config.hi}, {"lo", &config.lo}, {"loLo", &config.loLo}}};
    for (const auto& [name, limit] : limits)
        if (limit->enabled) out.push_back(alarmLimitToJson(*limit, name));
    return out;
}

// Mode 0 and unknown numbers both come out as aboveSetpoint.
std::string alarmModeName(std::int32_t mode) {
    switch (mode) {
    case 1: return "belowSetpoint";
    case 2: return "equal";
    case 3: return "notEqual";
    case 4: return "bitState";
    default: return "aboveSetpoint";
    }
}

// The result is the index in names, so "High" folds to "high" and gives 3.
int parseAlarmPriority(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const std::array<const char*, 5> names{"diagnostic", "low", "medium", "high", "critical"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower == names[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace ostrel::ai
