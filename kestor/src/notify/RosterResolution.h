#pragma once
// Who of a roster is reached, over which channel and at which address, at
// one local time.

#include <cstdint>
#include <string>
#include <vector>

#include "notify/NotificationSettings.h"

namespace ostrel::core::notify {

struct LocalTime {
    std::int32_t weekday = 0;  // 0 = Sunday
    std::int32_t minuteOfDay = 0;
};

// The gateway's local wall-clock time.
LocalTime localNow();

struct DeliveryTarget {
    std::string contactId;
    NotificationChannel channel = NotificationChannel::Email;
    std::string address;
};

enum class RosterOutcome : std::int32_t { Scheduled = 0, Fallback = 1, NoOneOnCall = 2, NoReachableChannel = 3 };

struct RosterResolution {
    RosterOutcome outcome = RosterOutcome::NoOneOnCall;
    std::vector<DeliveryTarget> targets;
};

bool windowMatches(const OnCallWindow& window, const LocalTime& time);
RosterResolution resolveRoster(const NotificationRoster& roster, const std::vector<NotificationContact>& contacts,
                               const LocalTime& time, const std::vector<NotificationChannel>& wanted);
bool contactHasAddress(const NotificationContact& contact, NotificationChannel channel);
const char* rosterOutcomeName(RosterOutcome outcome);

}  // namespace ostrel::core::notify
