/*
 * Cross-checks the ids that notification settings use to point at each other: roster entries and
 * fallback contacts name contacts, and policy stages name rosters. One pass goes over the rosters
 * and a second over the policies, and both append to one list, so the caller gets every problem
 * found rather than the first. When an id does not resolve, that is reported and the checks that
 * depend on its target are skipped. Channels that could reach nobody are reported as warnings. The
 * settings are only read.
 */
#include "notify/NotificationSettings.h"
#include "notify/RosterResolution.h"

#include <algorithm>

namespace ostrel::core::notify {

std::vector<NotificationProblem> checkNotificationReferences(const NotificationSettings& settings) {
    std::vector<NotificationProblem> out;
    // Returns a pointer into settings.contacts, or null for an unknown id. When two contacts share
    // an id, the first in the list is used.
    const auto contact = [&](const std::string& id) -> const NotificationContact* {
        for (const auto& c : settings.contacts)
            if (c.id == id) return &c;
        return nullptr;
    };
    for (std::size_t i = 0; i < settings.rosters.size(); ++i) {
        const auto& roster = settings.rosters[i];
        // Problem paths use zero-based positions, so the third entry of the first roster is
        // reported under "notification.rosters[0].entries[2]".
        const std::string r = "notification.rosters[" + std::to_string(i) + "]";
        for (std::size_t j = 0; j < roster.entries.size(); ++j) {
            const auto& entry = roster.entries[j];
            const std::string e = r + ".entries[" + std::to_string(j) + "]";
            const auto* c = contact(entry.contact);
            if (!c) {
                addNotificationProblem(out, e + ".contact", "no contact with id '" + entry.contact + "'");
                // The channel check below dereferences the contact, so an entry with an unknown
                // one ends here; its windows are not looked at either.
                continue;
            }
            // Only a window without days is a problem. An entry without windows adds nothing here.
            for (std::size_t k = 0; k < entry.windows.size(); ++k)
                if (entry.windows[k].days.empty())
                    addNotificationProblem(out, e + ".windows[" + std::to_string(k) + "].days",
                                           "no days selected, so this window can never match — remove the window "
                                           "to be on call at all times, or choose the days it covers");
            for (std::size_t k = 0; k < entry.channels.size(); ++k) {
                const auto channel = entry.channels[k];
                if (contactHasAddress(*c, channel)) continue;
                addNotificationProblem(out, e + ".channels[" + std::to_string(k) + "]",
                                       "contact '" + entry.contact + "' has no " +
                                           (channel == NotificationChannel::Email ? "email address" : "phone number") +
                                           ", so the '" + channelName(channel) + "' channel can never reach them",
                                       ProblemSeverity::Warning);
            }
        }
        // Fallback contacts are checked for existence only, not for an address.
        for (std::size_t k = 0; k < roster.fallbackContacts.size(); ++k)
            if (!contact(roster.fallbackContacts[k]))
                addNotificationProblem(out, r + ".fallbackContacts[" + std::to_string(k) + "]",
                                       "no contact with id '" + roster.fallbackContacts[k] + "'");
    }
    for (std::size_t p = 0; p < settings.policies.size(); ++p) {
        const auto& stages = settings.policies[p].stages;
        for (std::size_t s = 0; s < stages.size(); ++s) {
            const std::string path = "notification.policies[" + std::to_string(p) + "].stages[" + std::to_string(s) + "]";
            const auto& stage = stages[s];
            if (stage.kind == EscalationStageKind::OndiraRca) {
                // This case comes first because the next one reads stages[s + 1]. Three ondiraRca
                // stages alone in a policy give three problems: the first two for being followed
                // by another, the third for being last.
                if (s + 1 == stages.size())
                    addNotificationProblem(out, path,
                                           "an ondiraRca stage must be followed by a notification stage (it only "
                                           "holds that stage back)");
                else if (stages[s + 1].kind == EscalationStageKind::OndiraRca)
                    addNotificationProblem(out, path, "an ondiraRca stage must not be followed by another ondiraRca stage");
                continue;
            }
            const NotificationRoster* roster = nullptr;
            // The !roster test keeps the first match when roster ids repeat.
            for (const auto& r : settings.rosters)
                if (!roster && r.id == stage.roster) roster = &r;
            if (!roster) {
                addNotificationProblem(out, path + ".roster", "no roster with id '" + stage.roster + "'");
                continue;
            }
            // With no channels listed, std::any_of below would return false and produce a warning
            // that names no channel.
            if (stage.channels.empty()) continue;
            // One entry offering one of the stage's channels is enough. A roster without entries
            // therefore counts as unreachable. Whether the contact has an address for the channel
            // was covered in the roster pass.
            const bool reachable = std::any_of(roster->entries.begin(), roster->entries.end(), [&](const auto& e) {
                return std::any_of(stage.channels.begin(), stage.channels.end(), [&](auto c) {
                    return std::find(e.channels.begin(), e.channels.end(), c) != e.channels.end();
                });
            });
            if (reachable) continue;
            std::string names;
            for (auto c : stage.channels) names += (names.empty() ? "" : "/") + std::string(channelName(c));
            addNotificationProblem(out, path + ".channels",
                                   "roster '" + stage.roster + "' has no entry offering " + names +
                                       ", so this stage can never reach anyone",
                                   ProblemSeverity::Warning);
        }
    }
    return out;
}

}  // namespace ostrel::core::notify
