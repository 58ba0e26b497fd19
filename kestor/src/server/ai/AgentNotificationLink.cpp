/*
 * Connects the alarm notification service and the agents once both are known, in either order. The
 * two entry points record their side and call linkLocked, which joins a new pair through attach.
 * Alarms and root-cause requests then flow to the agents, and e-mail flows back. Locks are taken
 * in one order here: g_linkMutex first, then the gate's mutex.
 */
#include "server/ai/AgentNotificationLink.h"

#include <mutex>

#include "ai/agents/AgentService.h"
#include "notify/AlarmNotificationService.h"

namespace ostrel::api {

namespace {

std::mutex g_linkMutex;
core::notify::AlarmNotificationService* g_notifications = nullptr;
// Held through the agents' gate: an assistant that goes away leaves no dangling pointer here.
std::shared_ptr<ai::AgentService::HookGate> g_agents;
// The pair last joined. The gate is held, so a later assistant never shares its
// address; a notification service is forgotten when it goes (null).
const void* g_linkedNotifications = nullptr;
std::shared_ptr<ai::AgentService::HookGate> g_linkedAgents;

// Filled by position, so the order must match the fields of AgentAlarm.
ai::AgentAlarm agentAlarmOf(const core::notify::AlarmContext& c) {
    return {c.alarmId, c.tagPath, c.limitKey, c.message, c.priority, c.timestamp, c.siteName};
}

void attach(core::notify::AlarmNotificationService& notifications, ai::AgentService& agents) {
    auto gate = agents.gate();
    // Captures the gate, not the agents, and checks its service under the lock on every alarm. The
    // enum cast needs equal numeric values on both sides.
    notifications.addAlarmObserver([gate](core::notify::AlarmEventKind kind, const core::notify::AlarmContext& context) {
        std::lock_guard lock(gate->mutex);
        if (gate->service)
            gate->service->onAlarm(static_cast<ai::AgentAlarmEvent>(static_cast<int>(kind)), agentAlarmOf(context));
    });
    notifications.setRcaRunner([gate](const core::notify::RcaRequest& request,
                                      core::notify::AlarmNotificationService::RcaCompletion done) {
        std::lock_guard lock(gate->mutex);
        if (!gate->service) return false;
        return gate->service->startRca(request.agent, agentAlarmOf(request.alarm), request.waitSec, std::move(done));
    });
    // Holds a bare reference to the notification service, so the sender must be cleared before
    // that service goes; attachAgentsToNotifications(nullptr) does it.
    agents.setEmailSender([&notifications](const std::string& roster, const std::string& subject, const std::string& body,
                                           std::string* error) {
        return notifications.deliverByEmail(roster, subject, body, error);
    });
}

void linkLocked() {
    if (!g_notifications || !g_agents) return;
    std::lock_guard gate(g_agents->mutex);
    if (!g_agents->service) return;
    // Wiring the same pair again must not reach addAlarmObserver a second time.
    if (g_linkedNotifications == g_notifications && g_linkedAgents == g_agents) return;
    g_linkedNotifications = g_notifications;
    g_linkedAgents = g_agents;
    attach(*g_notifications, *g_agents->service);
}

}  // namespace

void attachAgentsToNotifications(core::notify::AlarmNotificationService* notifications) {
    std::lock_guard lock(g_linkMutex);
    if (!notifications && g_agents) {
        std::lock_guard gate(g_agents->mutex);
        if (g_agents->service) g_agents->service->setEmailSender({});
    }
    g_notifications = notifications;
    if (!notifications) g_linkedNotifications = nullptr;
    linkLocked();
}

void attachNotificationsToAgents(ai::AgentService* agents) {
    std::lock_guard lock(g_linkMutex);
    g_agents = agents ? agents->gate() : nullptr;
    linkLocked();
}

}  // namespace ostrel::api
