#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/AlarmFolder.h"
#include "core/AlarmRecord.h"

namespace ostrel::core {

// What the tag engine and the WebSocket server need of the alarm manager. Callable from any thread
// that writes a tag; the implementation takes its own lock.
class IAlarmManager {
public:
    virtual ~IAlarmManager() = default;
    // True when the tag ("[PROVIDER]path") has at least one of hiHi, hi, lo, loLo.
    virtual bool hasAlarmConfig(const std::string& fullPath) = 0;
    // A bool arrives as 0.0 or 1.0; NaN and infinities are skipped by the implementation.
    virtual void evaluate(const std::string& fullPath, double value) = 0;
    // True when at least one alarm was cleared.
    virtual bool suspendEvaluation(const std::string& fullPath, bool includePlausibility) = 0;
    virtual void raisePlausibility(const std::string& fullPath, AlarmPriority priority, const std::string& message) = 0;
    virtual bool clearPlausibility(const std::string& fullPath, const std::string& reason) = 0;

    // Live alarms under the folder that pass the filter (when given) and are
    // not shelved, counted per priority. Takes the manager's lock shared.
    virtual AlarmFolderSummary folderSummary(const AlarmFolder& folder,
                                             const std::function<bool(const std::string&)>& filter) {
        (void)folder;
        (void)filter;
        return {};
    }
    // A copy of the tag's limits, or nothing when it has none.
    virtual std::optional<TagAlarmConfig> getAlarmConfig(const std::string& fullPath) {
        (void)fullPath;
        return std::nullopt;
    }
};

}  // namespace ostrel::core
