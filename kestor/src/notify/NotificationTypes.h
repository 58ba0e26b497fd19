#pragma once
// Values shared by the alarm notification parts: channels, one message to one
// contact, and the notification clock (100-ns ticks since 1970 UTC).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::core::notify {

inline constexpr std::int64_t kTicksPerMs = 10000;
inline constexpr std::int64_t kTicksPerSecond = 10000000;

enum class NotificationChannel : std::int32_t { Email = 0, Sms = 1, Voice = 2 };

const char* channelName(NotificationChannel channel);
std::optional<NotificationChannel> parseChannel(std::string_view text);

struct DeliveryRequest {
    NotificationChannel channel = NotificationChannel::Email;
    std::string contactId;
    std::string address;
    std::string subject;
    std::string body;
};

// Wall-clock time in ticks.
std::int64_t notificationNow();

// Text made valid UTF-8: each invalid sequence becomes U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace ostrel::core::notify
