/*
 * Converts channel names, reads the clock in ticks and repairs text that is not valid UTF-8.
 */
#include "notify/NotificationTypes.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace ostrel::core::notify {

const char* channelName(NotificationChannel channel) {
    switch (channel) {
        case NotificationChannel::Sms: return "sms";
        case NotificationChannel::Voice: return "voice";
        // An unexpected enum value is named "email" too.
        default: return "email";
    }
}

std::optional<NotificationChannel> parseChannel(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "email") return NotificationChannel::Email;
    if (lower == "sms") return NotificationChannel::Sms;
    if (lower == "voice") return NotificationChannel::Voice;
    return std::nullopt;
}

// The count of nanoseconds is divided by 100, so one millisecond, 1,000,000 ns, becomes 10,000
// ticks.
std::int64_t notificationNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

std::string validUtf8(std::string_view text) {
    // The JSON library's replacing serialiser is the one UTF-8 checker used everywhere.
    const std::string quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace);
    // Parsing undoes the quotes and escapes that dump added, so valid text comes back unchanged.
    return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace ostrel::core::notify
