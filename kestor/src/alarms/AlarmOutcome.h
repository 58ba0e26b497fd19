#pragma once
// What one change of the alarm manager does once its locks are released: log
// lines and events, in the order the change produced them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "alarms/AlarmManager.h"

namespace ostrel::core {

struct AlarmManager::Outcome {
    struct Step {
        spdlog::level::level_enum level = spdlog::level::info;
        std::string text;
        std::optional<AlarmRecord> event;  // set: an event for the callback instead of a line
    };
    std::vector<Step> steps;
    EventCallback callback;
    bool wakeTimer = false;

    template <typename... Args>
    void log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
        if (!spdlog::should_log(level)) return;
        steps.push_back({level, fmt::format(format, std::forward<Args>(args)...), std::nullopt});
    }
    void event(AlarmRecord record) { steps.push_back({spdlog::level::off, {}, std::move(record)}); }
};

// Operator input (users, reasons, ids) for a log line: control bytes dropped,
// cut at 200 bytes.
std::string alarmLogText(std::string_view text);

}  // namespace ostrel::core
