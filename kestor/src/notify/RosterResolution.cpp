/*
 * Works out which addresses a notification goes to at a given local time. Roster entries are
 * filtered by their on-call windows, then each contact found is turned into one target per usable
 * channel; fallback contacts are consulted only when no known contact is on call. Apart from
 * reading the clock, the functions depend on their arguments alone, so a caller can pass a time of
 * its own and get repeatable results.
 */
#include "notify/RosterResolution.h"

#include <algorithm>
#include <ctime>

namespace ostrel::core::notify {

namespace {

bool hasDay(const OnCallWindow& w, std::int32_t day) {
    return std::find(w.days.begin(), w.days.end(), day) != w.days.end();
}

// The result points into `contacts`, so it is valid only while that vector stays unchanged. With
// duplicate ids the first one wins.
const NotificationContact* findContact(const std::vector<NotificationContact>& contacts, const std::string& id) {
    for (const auto& c : contacts)
        if (c.id == id) return &c;
    return nullptr;
}

void appendTargets(const NotificationContact& contact, const std::vector<NotificationChannel>& channels,
                   std::vector<DeliveryTarget>& out) {
    for (auto channel : channels) {
        const std::string& address = channel == NotificationChannel::Email ? contact.email : contact.phone;
        if (!address.empty()) out.push_back({contact.id, channel, address});
    }
}

}  // namespace

LocalTime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // 14:30 becomes minute 870.
    return {local.tm_wday, local.tm_hour * 60 + local.tm_min};
}

bool windowMatches(const OnCallWindow& w, const LocalTime& t) {
    if (t.minuteOfDay < 0 || t.minuteOfDay > 1439 || t.weekday < 0 || t.weekday > 6) return false;
    if (w.start < 0 || w.start > 1439 || w.end < 0 || w.end > 1440) return false;
    // The end minute is excluded, so an end of 1440 includes the day's last minute, 1439.
    if (w.end > w.start) return hasDay(w, t.weekday) && t.minuteOfDay >= w.start && t.minuteOfDay < w.end;
    // An end at or before the start runs past midnight. Friday 1320 to 360 matches Saturday minute
    // 120: (6 + 6) % 7 is 5, Friday, and 120 is below 360. Equal start and end give 24 hours from
    // the start.
    return (hasDay(w, t.weekday) && t.minuteOfDay >= w.start) ||
           (hasDay(w, (t.weekday + 6) % 7) && t.minuteOfDay < w.end);
}

RosterResolution resolveRoster(const NotificationRoster& roster, const std::vector<NotificationContact>& contacts,
                               const LocalTime& time, const std::vector<NotificationChannel>& wanted) {
    RosterResolution out;
    bool someoneOnCall = false;
    for (const auto& entry : roster.entries) {
        const bool onCall = entry.windows.empty() || std::any_of(entry.windows.begin(), entry.windows.end(),
                                                                 [&](const auto& w) { return windowMatches(w, time); });
        if (!onCall) continue;
        const auto* contact = findContact(contacts, entry.contact);
        if (!contact) continue;
        // Set only after the contact is found, so an entry naming an unknown contact does not hold
        // back the fallback.
        someoneOnCall = true;
        std::vector<NotificationChannel> channels;
        if (wanted.empty()) channels = entry.channels;
        else
            for (auto c : wanted)
                if (std::find(entry.channels.begin(), entry.channels.end(), c) != entry.channels.end())
                    channels.push_back(c);
        appendTargets(*contact, channels, out.targets);
    }
    if (!out.targets.empty()) {
        out.outcome = RosterOutcome::Scheduled;
        return out;
    }
    // Someone is on call but yields no target; that is its own outcome and the fallback contacts
    // stay unused.
    if (someoneOnCall) {
        out.outcome = RosterOutcome::NoReachableChannel;
        return out;
    }
    // Fallback contacts are plain ids with no channel list, so without wanted channels they are
    // tried by email alone.
    const std::vector<NotificationChannel> fallbackChannels =
        wanted.empty() ? std::vector<NotificationChannel>{NotificationChannel::Email} : wanted;
    for (const auto& id : roster.fallbackContacts)
        if (const auto* contact = findContact(contacts, id)) appendTargets(*contact, fallbackChannels, out.targets);
    out.outcome = out.targets.empty() ? RosterOutcome::NoOneOnCall : RosterOutcome::Fallback;
    return out;
}

bool contactHasAddress(const NotificationContact& contact, NotificationChannel channel) {
    switch (channel) {
        case NotificationChannel::Email: return !contact.email.empty();
        case NotificationChannel::Sms:
        case NotificationChannel::Voice: return !contact.phone.empty();
    }
    return false;
}

const char* rosterOutcomeName(RosterOutcome outcome) {
    switch (outcome) {
        case RosterOutcome::Scheduled: return "scheduled";
        case RosterOutcome::Fallback: return "fallback";
        case RosterOutcome::NoReachableChannel: return "no-reachable-channel";
        default: return "no-one-on-call";
    }
}

}  // namespace ostrel::core::notify
