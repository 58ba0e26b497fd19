#include "scripting/ScriptTimerSchedule.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ostrel::scripting {

namespace {
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void ScriptTimerSchedule::set(const std::string& name, std::int64_t intervalMs) {
    std::lock_guard lock(mutex_);
    entries_[name] = Entry{intervalMs, nowNs() + intervalMs * 1'000'000};
}

void ScriptTimerSchedule::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    entries_.erase(name);
}

std::int64_t ScriptTimerSchedule::msUntilNextDue(std::int64_t capMs) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = nowNs();
    std::int64_t best = capMs;
    for (const auto& [name, entry] : entries_) best = std::min(best, (entry.nextDue - now) / 1'000'000);
    return std::max<std::int64_t>(best, 0);
}

void ScriptTimerSchedule::fireDue() {
    std::vector<std::string> due;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = nowNs();
        for (auto& [name, entry] : entries_) {
            if (entry.nextDue > now) continue;
            due.push_back(name);
            entry.nextDue = now + entry.intervalMs * 1'000'000;
        }
    }
    if (!fire) return;
    for (const auto& name : due) fire(name);
}

}  // namespace ostrel::scripting
