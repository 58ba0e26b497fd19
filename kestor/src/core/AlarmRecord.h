#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::core {

enum class AlarmPriority : std::int32_t { Diagnostic = 0, Low = 1, Medium = 2, High = 3, Critical = 4 };

enum class AlarmState : std::int32_t { Normal = 0, Unacknowledged = 1, Acknowledged = 2 };

// How a limit compares a value with its setpoint.
enum class AlarmMode : std::int32_t { AboveSetpoint = 0, BelowSetpoint = 1, Equal = 2, NotEqual = 3, BitState = 4 };

// The settings of one limit (hiHi, hi, lo or loLo).
struct AlarmLimitConfig {
    bool enabled = false;
    double setpoint = 0.0;  // the bit number for bitState
    double deadband = 0.0;
    AlarmPriority priority = AlarmPriority::Low;
    std::string message;  // empty: the default message
    std::string pipelineId;
    std::optional<AlarmMode> mode;  // unset: the default the limit's key implies
    std::int64_t activeDelayMs = 0;
    std::int64_t clearDelayMs = 0;

    bool operator==(const AlarmLimitConfig&) const = default;
};

// A tag's four limits.
struct TagAlarmConfig {
    AlarmLimitConfig hiHi;
    AlarmLimitConfig hi;
    AlarmLimitConfig lo;
    AlarmLimitConfig loLo;

    bool anyEnabled() const { return hiHi.enabled || hi.enabled || lo.enabled || loLo.enabled; }
    bool operator==(const TagAlarmConfig&) const = default;
};

// One alarm as its state changes reach listeners. Times are 100-ns ticks since 1970.
struct AlarmRecord {
    std::string id;
    std::string tagPath;
    std::string limitKey;
    std::string message;
    std::string pipelineId;
    AlarmPriority priority = AlarmPriority::Low;
    AlarmState state = AlarmState::Unacknowledged;
    bool active = true;
    std::int64_t activeTime = 0;
    std::int64_t ackTime = 0;
    std::string ackedBy;
    // Facts of the source's shelf, filled in when a record is handed out.
    bool shelved = false;
    std::int64_t shelvedUntil = 0;
    std::string shelvedBy;
    std::string shelveReason;
};

}  // namespace ostrel::core
