// Plausibility alarms and the suspension of a tag's evaluation.
#include "alarms/AlarmConfigReader.h"
#include "alarms/AlarmManager.h"
#include "alarms/AlarmOutcome.h"
#include "core/AlarmNames.h"

namespace ostrel::core {

namespace {
// Raises and clears a tag's plausibility alarm and ends the running alarms and delays of a tag
// whose evaluation is suspended. The fixed limit key gives each tag at most one such alarm in the
// live list. Each method changes the state under an exclusive stateLock_, collects log lines and
// events in an Outcome, and calls finish() only after the lock is gone.
constexpr const char* kPlausibility = "plausibility";
}

void AlarmManager::raisePlausibility(const std::string& fullPath, AlarmPriority priority, const std::string& message) {
    const std::string key = alarmKey(fullPath, kPlausibility);
    Outcome out;
    {
        std::unique_lock lock(stateLock_);
        auto it = liveAlarms_.find(key);
        const char* outcome = "raised";
        AlarmRecord copy;
        if (it == liveAlarms_.end()) {
            AlarmRecord r;
            r.id = newAlarmId();
            r.tagPath = fullPath;
            r.limitKey = kPlausibility;
            r.message = message;
            r.priority = priority;
            r.activeTime = systemNow();
            liveAlarms_.emplace(key, r);
            enqueuePersist(InsertOp{r});
            copy = std::move(r);
        } else {
            AlarmRecord& r = it->second;
            if (r.active) {
                // Repeating the same alarm writes no journal row and sends no event. A new message
                // or priority updates the active record but keeps its id, activeTime and
                // acknowledgement.
                if (r.message == message && r.priority == priority) return;
                outcome = "updated";
            } else {
                // A cleared alarm still in the list is reused with its id, so the journal gets an
                // update, not a second insert; it needs acknowledging anew.
                r.active = true;
                r.state = AlarmState::Unacknowledged;
                r.activeTime = systemNow();
                outcome = "re-raised";
            }
            r.message = message;
            r.priority = priority;
            enqueuePersist(UpdateOp{r});
            copy = r;
        }
        out.log(spdlog::level::warn, "[AlarmManager] Plausibility alarm {}: {} ({}) \u2014 {}", outcome, fullPath,
                alarmPriorityName(priority), message);
        out.event(std::move(copy));
        out.callback = eventCallback_;
    }
    finish(out);
}

bool AlarmManager::clearPlausibility(const std::string& fullPath, const std::string& note) {
    Outcome out;
    {
        std::unique_lock lock(stateLock_);
        auto it = liveAlarms_.find(alarmKey(fullPath, kPlausibility));
        if (it == liveAlarms_.end() || !it->second.active) return false;
        // Added before clearAlarm(), after which the iterator is not used again: "Stuck" with the
        // note "ok" becomes "Stuck (cleared: ok)".
        if (!note.empty()) it->second.message += " (cleared: " + note + ")";
        clearAlarm(it, out);
        out.callback = eventCallback_;
    }
    finish(out);
    return true;
}

bool AlarmManager::suspendEvaluation(const std::string& fullPath, bool includePlausibility) {
    // The colon ends the tag path, so suspending "[A]Tank1" does not touch the keys of
    // "[A]Tank10".
    const std::string prefix = fullPath + ":";
    Outcome out;
    bool cleared = false;
    {
        std::unique_lock lock(stateLock_);
        bool canceled = false;
        for (auto it = pendingTimers_.begin(); it != pendingTimers_.end();) {
            if (!it->first.starts_with(prefix)) {
                ++it;
                continue;
            }
            out.log(spdlog::level::debug, "[AlarmManager] Pending {} canceled by AlarmEvalEnabled=false: {} ({})",
                    it->second.activation ? "activation" : "clear", fullPath, it->second.limitKey);
            it = pendingTimers_.erase(it);
            canceled = true;
        }
        if (canceled)
            out.log(spdlog::level::debug,
                    "[AlarmManager] AlarmEvalEnabled=false canceled at least one pending activation/clear timer for "
                    "'{}'.",
                    fullPath);
        for (auto it = liveAlarms_.lower_bound(prefix); it != liveAlarms_.end() && it->first.starts_with(prefix);) {
            AlarmRecord& r = it->second;
            if (!r.active || (r.limitKey == kPlausibility && !includePlausibility)) {
                ++it;
                continue;
            }
            r.active = false;
            AlarmRecord copy = r;
            // An acknowledged alarm leaves the list once cleared; an unacknowledged one stays,
            // inactive. The erase would leave r dangling, so the steps below use the copy.
            it = copy.state == AlarmState::Acknowledged ? liveAlarms_.erase(it) : std::next(it);
            enqueuePersist(UpdateOp{copy});
            out.log(spdlog::level::info, "[AlarmManager] Alarm cleared by AlarmEvalEnabled=false: {} ({})", fullPath,
                    copy.limitKey);
            out.event(std::move(copy));
            cleared = true;
        }
        out.callback = eventCallback_;
    }
    finish(out);
    // Canceled delays alone do not count: true means at least one active alarm was cleared.
    return cleared;
}

}  // namespace ostrel::core
