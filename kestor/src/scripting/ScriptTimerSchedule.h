#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel::scripting {

// Periods and due times of timer scripts; the scheduler thread fires them.
class ScriptTimerSchedule {
public:
    std::function<void(const std::string&)> fire;

    void set(const std::string& name, std::int64_t intervalMs);
    void remove(const std::string& name);
    std::int64_t msUntilNextDue(std::int64_t capMs);
    // Missed periods are not caught up: the next due time is one period after now.
    void fireDue();

private:
    struct Entry {
        std::int64_t intervalMs = 0;
        std::int64_t nextDue = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ostrel::scripting
