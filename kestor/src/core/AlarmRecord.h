#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::core {

// One alarm as its state changes reach listeners. Times are 100-ns ticks since 1970.
struct AlarmRecord {
    std::string id;
    std::string tagPath;
    std::string limitKey;
    std::string message;
    std::int32_t priority = 1;  // AlarmPriority: 0 diagnostic .. 4 critical
    std::int32_t state = 1;  // 0 normal, 1 unacknowledged, 2 acknowledged
    bool active = false;
    std::int64_t activeTime = 0;
    std::int64_t ackTime = 0;
    std::string ackedBy;
    bool shelved = false;
    std::int64_t shelvedUntil = 0;
};

enum class AlarmCompareMode : std::int32_t { AboveSetpoint = 0, BelowSetpoint = 1, Equal = 2, NotEqual = 3 };

struct AlarmLimit {
    bool enabled = false;
    double setpoint = 0.0;
    std::int32_t priority = 1;  // AlarmPriority: 0 diagnostic .. 4 critical
    std::optional<std::int32_t> mode;  // unset: the default the limit's key implies
};

// A tag's four limits.
struct AlarmLimitConfig {
    AlarmLimit hiHi;
    AlarmLimit hi;
    AlarmLimit lo;
    AlarmLimit loLo;
};

}  // namespace ostrel::core
