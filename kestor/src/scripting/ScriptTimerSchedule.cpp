/*
 * Keeps a period and a next due time on the steady clock for each timer name, so changes of the
 * wall clock do not move them. The scheduler asks msUntilNextDue() how long to sleep and then
 * calls fireDue().
 */
#include "scripting/ScriptTimerSchedule.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace ostrel::scripting {

namespace {
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A period too long for the clock is due never, not at a wrapped-round time in the past.
std::int64_t dueAfter(std::int64_t now, std::int64_t intervalMs) {
    constexpr std::int64_t kNsPerMs = 1'000'000;
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    // Tested by division, because the multiplication itself could overflow. A period of 5000 ms
    // normally gives now + 5,000,000,000 ns.
    if (intervalMs > (kLast - now) / kNsPerMs) return kLast;
    return now + intervalMs * kNsPerMs;
}
}  // namespace

void ScriptTimerSchedule::set(const std::string& name, std::int64_t intervalMs) {
    std::lock_guard lock(mutex_);
    entries_[name] = Entry{intervalMs, dueAfter(nowNs(), intervalMs)};
}

void ScriptTimerSchedule::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    entries_.erase(name);
}

std::int64_t ScriptTimerSchedule::msUntilNextDue(std::int64_t capMs) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = nowNs();
    std::int64_t best = capMs;
    // With a cap of 1000, an entry due in 2500 ms gives 1000, one due in 300 ms gives 300, and an
    // overdue one ends as 0.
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
            entry.nextDue = dueAfter(now, entry.intervalMs);
        }
    }
    if (!fire) return;
    // Called without the lock, so a callback may use set() or remove() on this schedule. A name
    // removed after it was collected still fires this once.
    for (const auto& name : due) fire(name);
}

}  // namespace ostrel::scripting
