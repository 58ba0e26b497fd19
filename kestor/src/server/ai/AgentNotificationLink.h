#pragma once
// Joins the agents to the alarm notifications, whichever of the two is wired
// second: alarm agents, root-cause notes and the e-mail output need both.

namespace ostrel::core::notify {
class AlarmNotificationService;
}
namespace ostrel::ai {
class AgentService;
}

namespace ostrel::api {

// Either may be null (a side that went away); attaches once per pair.
void attachAgentsToNotifications(core::notify::AlarmNotificationService* notifications);
void attachNotificationsToAgents(ai::AgentService* agents);

}  // namespace ostrel::api
