#pragma once
// What one change of the alarm manager does once its locks are released: log
// lines and events, in the order the change produced them.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "alarms/AlarmManager.h"
#include "platform/LogText.h"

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

    // Every text argument (tag paths from the project, limit keys and messages from the journal)
    // reaches the line escaped.
    template <typename... Args>
    void log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
        if (!spdlog::should_log(level)) return;
        steps.push_back({level, formatShown(format.get(), shown(args)...), std::nullopt});
    }
    void event(AlarmRecord record) {
        steps.push_back({spdlog::level::off, {}, std::move(record)});
        hasEvents = true;
    }
    // Copies the callback only when there is an event for it.
    void adopt(const EventCallback& installed) {
        if (hasEvents) callback = installed;
    }
    bool hasEvents = false;

private:
    template <typename T>
    static decltype(auto) shown(const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return platform::sanitizedForLog(std::string_view(value), 600);
        else
            return (value);
    }
    template <typename... Shown>
    static std::string formatShown(fmt::string_view format, const Shown&... values) {
        return fmt::vformat(format, fmt::make_format_args(values...));
    }
};

// Operator input (users, reasons, ids) for a log line: control bytes dropped,
// cut at 200 bytes.
std::string alarmLogText(std::string_view text);

}  // namespace ostrel::core
