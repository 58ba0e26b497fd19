// The agents reach the alarm notifications whichever of the two is wired
// first: an alarm raised afterwards starts the alarm agent either way.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/AiService.h"
#include "ai/agents/AgentService.h"
#include "core/AlarmRecord.h"
#include "notify/AlarmNotificationService.h"
#include "security/AuthManager.h"
#include "server/ai/AgentNotificationLink.h"
#include "support/Process.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace ostrel;

// Builds an AI service whose one project has a single enabled agent, triggered by a raised alarm.
// The members are destroyed in reverse order, so `ai` goes before the `auth` it was handed by raw
// pointer and before the folder that its key file path points into.
struct AgentsBeside {
    test::TempDir dir;
    security::AuthManager auth{"link-test-secret-link-test-secret", std::chrono::seconds(1800), "",
                               std::chrono::hours(12), ""};
    std::unique_ptr<ai::AiService> ai;
    AgentsBeside() {
        ai::AiService::Options options;
        options.mcpKeysPath = dir / "ostrel_mcp_keys.json";
        ai = std::make_unique<ai::AiService>(&auth, nullptr, nullptr, options);
        ai::AiSettings s = ai->settings().snapshot();
        ai::ProviderConfig p;
        p.id = "p1";
        p.name = "Local";
        p.baseUrl = "http://127.0.0.1:9/v1";
        p.model = "m1";
        p.locality = ai::ProviderLocality::Local;
        s.providers = {p};
        s.defaultProviderId = "p1";
        s.features.agents = true;
        std::string error;
        // The check is an EXPECT because the fatal ASSERT form cannot be used in a constructor. A
        // refused save shows up here with its reason, ahead of the later failure to start an
        // agent.
        EXPECT_TRUE(ai->settings().save(s, &error)) << error;
        const json document = {{"projects",
                                {{{"name", "Plant"},
                                  {"agents", {{{"name", "boiler"},
                                               {"enabled", true},
                                               {"trigger", {{"kind", "alarmRaised"}}},
                                               {"instructions", "Look."},
                                               {"outputs", {"report"}}}}}}}}};
        ai::ProjectConfigHooks hooks;
        // The document is captured by value: the hook is stored and can be called after this
        // constructor's local has gone.
        hooks.load = [document] { return document; };
        ai->agents().setProjectConfigHooks(hooks);
        // The hooks are handed over before this call, so that loading has a project document to
        // take the agent from.
        ai->agents().load(true);
    }
    ~AgentsBeside() { ai->shutdown(); }
};

core::AlarmRecord raised(const std::string& id) {
    core::AlarmRecord r;
    r.id = id;
    r.tagPath = "[DEFAULT]Boiler";
    r.limitKey = "hi";
    r.message = "hot";
    r.priority = core::AlarmPriority::High;
    r.state = core::AlarmState::Unacknowledged;
    r.active = true;
    r.activeTime = 17'000'000'000'000'000LL;
    return r;
}

// Polls every 10 ms for up to 30 s until an agent has started, then asks for exactly one start. A
// timeout leaves the count at 0 and returns false, and a count already at 2 is false too.
bool startedOne(ai::AgentService& agents) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (agents.stats().started == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return agents.stats().started == 1;
}

TEST(AgentNotificationLink, EitherOrderOfWiringReachesTheAgents) {
    // Each pass builds both services anew, so the started count begins at zero and one order of
    // wiring cannot profit from the other's links.
    for (const bool notificationsFirst : {true, false}) {
        AgentsBeside agents;
        core::notify::AlarmNotificationService notifications;
        notifications.start();
        if (notificationsFirst) {
            api::attachAgentsToNotifications(&notifications);
            api::attachNotificationsToAgents(&agents.ai->agents());
        } else {
            api::attachNotificationsToAgents(&agents.ai->agents());
            api::attachAgentsToNotifications(&notifications);
        }
        notifications.enqueueEvent(raised(notificationsFirst ? "a1" : "a2"));
        EXPECT_TRUE(startedOne(agents.ai->agents())) << (notificationsFirst ? "notifications first" : "agents first");
        // Both links were given raw pointers to objects that end with this pass. They are cleared
        // while those objects still exist, so the next pass does not begin with a pointer to a
        // destroyed service.
        api::attachAgentsToNotifications(nullptr);
        api::attachNotificationsToAgents(nullptr);
        notifications.stop();
    }
}

}  // namespace
