// Agent definitions, admission limits and triggers inside one assistant,
// with the configuration document held in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "ai/AiService.h"
#include "ai/agents/AgentService.h"
#include "core/TagManager.h"
#include "core/TagValue.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "ai/tools/ReadTools.h"
#include "support/LlmStandIn.h"
#include "support/LogCapture.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds a definition that passes validation, so that a test changes just the part it is about. In
// nlohmann's brace syntax a list of pairs that start with a string becomes an object, and
// {"report"} becomes an array of one.
json agentJson(const std::string& name, json trigger = {{"kind", "manual"}}) {
    return {{"name", name}, {"enabled", true}, {"trigger", std::move(trigger)}, {"instructions", "Look at the pumps."},
            {"outputs", {"report"}}};
}

// One assistant with an in-memory project document and a provider that has no key,
// so admitted runs end in the run log as refused instead of reaching a network.
struct AgentRig {
    // Declared first and so destroyed last: the databases and the key file of the members below
    // lie in this directory.
    test::TempDir dir;
    security::AuthManager auth{"agent-test-secret-agent-test-secret", 1800s, "", 12h, ""};
    security::AuditLogger audit{dir / "audit.db"};
    // Holds plain pointers to auth and audit, so it must stay declared after them to be destroyed
    // before them.
    std::unique_ptr<AiService> ai;
    // Guards the document and its generation, which the hooks may reach from the service's threads
    // while a test replaces them.
    std::mutex documentMutex;
    json document = {{"projects", json::array({{{"name", "Plant"}, {"agents", json::array()}}})}};
    std::uint64_t generation = 0;
    std::string lastSavedBy;  // the user the last update was made for
    std::atomic<std::int64_t> ticks{std::int64_t{1'796'000'000} * 10'000'000};

    // An empty baseUrl gives the provider without a key; any other value points it at a test's own
    // server. The modelPool argument lets a test shrink the number of model workers.
    explicit AgentRig(bool agentsOn = true, std::string baseUrl = "",
                      AiWorkPool::Options modelPool = AiService::Options{}.modelPool) {
        // The author of the agents these tests run: an agent's authority ends with its author's account.
        EXPECT_TRUE(auth.addFirstUser("alice", "alice-passphrase-long", "Admin"));
        AiService::Options options;
        options.mcpKeysPath = dir / "ostrel_mcp_keys.json";
        options.modelPool = modelPool;
        ai = std::make_unique<AiService>(&auth, &audit, nullptr, options);
        // Edits a copy of the current settings and saves it whole, so the fields not named here
        // keep their values.
        AiSettings s = ai->settings().snapshot();
        ProviderConfig p;
        p.id = "p1";
        p.name = "Local";
        p.baseUrl = baseUrl.empty() ? "http://127.0.0.1:9/v1" : baseUrl;
        p.model = "m1";
        p.locality = ProviderLocality::Local;
        // With a reachable stand-in the provider needs no key; without one, runs stop at the missing key.
        p.expectsKey = baseUrl.empty();
        p.retryBaseMs = 10;
        p.retryMaxMs = 20;
        s.providers = {p};
        s.defaultProviderId = "p1";
        s.features.agents = agentsOn;
        std::string error;
        EXPECT_TRUE(ai->settings().save(s, &error)) << error;
        ProjectConfigHooks hooks;
        hooks.load = [this] {
            std::lock_guard lock(documentMutex);
            return document;
        };
        // The edit works on a copy, so one that returns false leaves both document and generation
        // untouched, though lastSavedBy is already set. The lock is held while the edit runs, so
        // an edit must not call back into these hooks: the mutex is not recursive.
        hooks.update = [this](const std::function<bool(json&)>& edit, const std::string& savedBy, std::string*) {
            std::lock_guard lock(documentMutex);
            lastSavedBy = savedBy;
            json copy = document;
            if (!edit(copy)) return false;
            document = std::move(copy);
            ++generation;
            return true;
        };
        // The number goes up with every replacement of the document, whether it comes from the
        // update hook or from setDocument.
        hooks.generation = [this] {
            std::lock_guard lock(documentMutex);
            return generation;
        };
        agents().setProjectConfigHooks(hooks);
    }
    // The shutdown has to happen here in the body. The document, its mutex and the generation are
    // declared after ai and are destroyed before it, while the hooks still refer to them.
    ~AgentRig() { ai->shutdown(); }
    AgentService& agents() { return ai->agents(); }
    void setDocument(json doc) {
        std::lock_guard lock(documentMutex);
        document = std::move(doc);
        ++generation;
    }
    json doc() {
        std::lock_guard lock(documentMutex);
        return document;
    }
    std::vector<security::AuditEvent> auditRows(const std::string& action) {
        std::vector<security::AuditEvent> rows;
        for (auto& e : audit.query("", "", "", 5000))
            if (e.action == action) rows.push_back(e);
        return rows;
    }
    // Polls every 10 ms for up to 30 s and reports the result instead of failing, so the caller
    // chooses between EXPECT and ASSERT. The predicate runs many times and must bear that; the
    // last call catches a condition that became true during the final sleep.
    template <typename Pred>
    bool waitFor(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }
};

// The list is flat and follows the document: indexes 0 to 2 come from project A, 3 and 4 from B.
// Faulty entries stay in it with a problem text instead of being left out, so names must be unique
// across projects and not just within one.
TEST(AgentDefinitionsTest, LoadMarksDuplicatesNamelessAndBadCron) {
    AgentRig rig;
    json second = agentJson("pump-watch");
    second["instructions"] = "Second.";
    rig.setDocument({{"projects",
                      {{{"name", "A"}, {"agents", {agentJson("pump-watch"), agentJson("ok"), {{"enabled", true}}}}},
                       {{"name", "B"},
                        {"agents", {second, agentJson("hourly", {{"kind", "schedule"}, {"cron", "61 * * * *"}})}}}}}});
    const auto list = rig.agents().list();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(list[0].valid);
    EXPECT_EQ(list[0].project, "A");
    // A nameless entry is given a name from its position counted from zero, here the third place
    // in project A.
    EXPECT_EQ(list[2].name, "agent-2");
    EXPECT_FALSE(list[2].valid);
    EXPECT_EQ(list[3].project, "B");
    EXPECT_FALSE(list[3].valid);
    // The document says enabled, but a duplicate is loaded as switched off.
    EXPECT_FALSE(list[3].enabled);
    EXPECT_EQ(list[3].problem, "another agent already has the name 'pump-watch'; this one is ignored");
    EXPECT_FALSE(list[4].valid);
    EXPECT_TRUE(list[4].problem.starts_with("agent.trigger.cron: ")) << list[4].problem;
    // The first in document order keeps the name.
    EXPECT_EQ(rig.agents().get("pump-watch")->instructions, "Look at the pumps.");
}

TEST(AgentDefinitionsTest, PutValidatesStoresAndStampsTheAuthor) {
    AgentRig rig;
    const AgentService::Author admin{"alice", "Admin"};
    // Compared again after all the refusals, to prove that no refused put has written anything.
    const json before = rig.doc();

    struct Case {
        std::string url;
        json body;
        AgentService::Author author;
        int status;
        std::string message;
    };
    // The cases also fix the order of the checks. "runs" fits the character rule and is still
    // refused with the same message. The body named "other" comes with an empty author and gets
    // 400, not 403, so the name is compared before the author is looked at. The last body has no
    // name, which alone would be accepted; it fails for the other parts it lacks.
    const Case refusals[] = {
        {"Pump", agentJson("pump"), admin, 400, "The agent name must be 1-32 characters of a-z, 0-9, '_' and '-'."},
        {"runs", agentJson("runs"), admin, 400, "The agent name must be 1-32 characters of a-z, 0-9, '_' and '-'."},
        {"pump", json::array(), admin, 400, "Body must be a JSON object."},
        {"pump", agentJson("other"), {"", ""}, 400, "The name in the body must match the name in the URL."},
        {"pump", agentJson("pump"), {"bob", ""}, 403, "The author of an agent must be a signed-in administrator with a role."},
        {"pump", agentJson("pump", {{"kind", "schedule"}, {"cron", "61 * * * *"}}), admin, 400,
         "The definition is not valid."},
        {"pump", {{"enabled", true}}, admin, 400, "The definition is not valid."},
    };
    for (const auto& c : refusals) {
        const auto r = rig.agents().put(c.url, c.body, c.author);
        EXPECT_FALSE(r.ok) << c.url << " " << c.body.dump();
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.message, c.message) << c.body.dump();
    }
    const auto cron = rig.agents().put("pump", agentJson("pump", {{"kind", "schedule"}, {"cron", "61 * * * *"}}), admin);
    // The general message stays the same for every invalid definition; the detail is in problems,
    // one entry for the one bad field.
    ASSERT_EQ(cron.problems.size(), 1u);
    EXPECT_TRUE(cron.problems[0].starts_with("agent.trigger.cron:")) << cron.problems[0];
    EXPECT_EQ(rig.doc(), before);

    // A body without a name takes the URL's; the author is the caller, whatever the body says.
    json body = agentJson("pump");
    body.erase("name");
    body["author"] = {{"name", "mallory"}, {"role", "Admin"}};
    auto r = rig.agents().put("pump", body, {"alice", "Developer"});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.definition.project, "Plant");
    EXPECT_EQ(rig.doc()["projects"][0]["agents"][0]["author"], (json{{"name", "alice"}, {"role", "Developer"}}));
    EXPECT_EQ(rig.lastSavedBy, "alice") << "the designers would not be told who saved the agent";

    // A name held by the second project is replaced there.
    json doc = rig.doc();
    // The agent is put into the second project by hand, because put adds a new name to the first
    // one. The put that follows must find "boiler" there and leave the first project with its
    // single agent.
    doc["projects"].push_back({{"name", "Second"}, {"agents", {agentJson("boiler")}}});
    rig.setDocument(doc);
    json changed = agentJson("boiler");
    changed["instructions"] = "Changed.";
    ASSERT_TRUE(rig.agents().put("boiler", changed, admin).ok);
    EXPECT_EQ(rig.doc()["projects"][1]["agents"][0]["instructions"], "Changed.");
    EXPECT_EQ(rig.doc()["projects"][0]["agents"].size(), 1u);

    // With no project there is nowhere to store the agent, which is a conflict with the state of
    // the document and not a fault in the body. A project that merely lacks an agents array is
    // enough: put creates the array.
    rig.setDocument({{"projects", json::array()}});
    r = rig.agents().put("pump", agentJson("pump"), admin);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.code, "NO_PROJECT");
    rig.setDocument({{"projects", {{{"name", "Bare"}}}}});
    ASSERT_TRUE(rig.agents().put("pump", agentJson("pump"), admin).ok);
    EXPECT_EQ(rig.doc()["projects"][0]["agents"].size(), 1u);
}

// Goes through the refusals from the cheapest to the latest, and each leaves a different trace:
// nothing for an unknown name, an audit row for a disabled agent, and a row in the run log once
// the agent itself could run.
TEST(AgentAdmissionTest, RefusalsRowsAndManualStarts) {
    AgentRig rig;
    json disabled = agentJson("off");
    disabled["enabled"] = false;
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {agentJson("pump"), disabled}}}}}});
    rig.agents().load(true);

    auto r = rig.agents().startManual("ghost", "", "alice");
    EXPECT_EQ(r.code, "NOT_FOUND");
    EXPECT_EQ(r.message, "No agent named 'ghost'.");
    r = rig.agents().startManual("off", "", "alice");
    EXPECT_EQ(r.code, "AGENT_DISABLED");
    EXPECT_EQ(r.status, 409);
    auto rows = rig.auditRows("AI_AGENT_RUN");
    // One row after two refused starts: the unknown name "ghost" has left none.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].username, "alice");
    EXPECT_EQ(rows[0].role, "user");
    EXPECT_EQ(rows[0].target, "agent=off error=AGENT_DISABLED");

    // The provider has no key: the manual start is refused with a row of its own.
    r = rig.agents().startManual("pump", "why?", "alice");
    EXPECT_EQ(r.code, "NOT_CONFIGURED");
    // A run id above zero means that the refusal was stored as a run; refusals without a row carry
    // 0.
    ASSERT_GT(r.runId, 0);
    const auto row = rig.ai->store().getAgentRun(r.runId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, "REFUSED:NOT_CONFIGURED");
    EXPECT_EQ(row->trigger["kind"], "manual");
    EXPECT_EQ(row->principal, "agent:pump");
}

TEST(AgentAdmissionTest, DuplicatesTriggerCapAndPauses) {
    AgentRig rig;
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {agentJson("pump"), agentJson("fan"), agentJson("watch")}}}}}});
    rig.agents().load(true);
    AgentRunRequest first;
    first.agent = "pump";
    first.dedupeKey = "pump|alarmRaised|a1@t";
    first.countsTowardTriggerCap = true;
    first.background = true;
    // An empty result means that the trigger was taken, not that the run succeeds: this provider
    // has no key.
    auto refused = rig.agents().runAsync(first, {});
    EXPECT_FALSE(refused) << refused->code;
    refused = rig.agents().runAsync(first, {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, "DUPLICATE_TRIGGER");
    EXPECT_EQ(rig.agents().stats().droppedDuplicate, 1u);

    // The default cap is 10 a minute, half of it at most for one agent, two places kept for alarm runs;
    // a manual run is not counted.
    LogCapture log;
    // Returns how many of the triggers were taken, and insists that each of the others fell to the
    // cap. The requests carry no dedupeKey, so none of them can be dropped as a duplicate instead.
    const auto trigger = [&](const std::string& agent, bool priority, int times) {
        int taken = 0;
        for (int i = 0; i < times; ++i) {
            AgentRunRequest r;
            r.agent = agent;
            r.countsTowardTriggerCap = true;
            r.priority = priority;
            r.background = true;
            const auto o = rig.agents().runAsync(r, {});
            if (!o) ++taken;
            else EXPECT_EQ(o->code, "TRIGGER_CAP");
        }
        return taken;
    };
    // Ten places less the two kept for alarms leave eight. Pump may use five and has used one,
    // since its duplicate did not count, so 4 of 12 pass and 8 are dropped. Fan gets the remaining
    // 8 - 5 = 3 and loses 9. Watch has priority and takes the two kept places, losing 1.
    EXPECT_EQ(trigger("pump", false, 12), 4);  // one place went to the first run above
    EXPECT_EQ(trigger("fan", false, 12), 3);   // the flapping pump left the others room, not the alarms' places
    EXPECT_EQ(trigger("watch", true, 3), 2);
    EXPECT_EQ(rig.agents().stats().droppedByCap, 8u + 9u + 1u);
    // Eight triggers of pump were dropped, yet the log holds one warning, written at the first
    // drop; a flapping alarm must not flood the log.
    int warnings = 0;
    for (const auto& line : log.lines())
        if (line.find("Agent 'pump' was triggered more than 5 times a minute; dropped 1 agent trigger(s) so far.") !=
            std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1);
    // The cap is full at this point, so a manual start that counted towards it would be refused
    // with this code.
    EXPECT_NE(rig.agents().startManual("pump", "", "alice").code, "TRIGGER_CAP");

    rig.agents().pause("pump", 30);
    EXPECT_EQ(rig.agents().startManual("pump", "", "alice").message,
              "Agent 'pump' is over a budget or rate limit; it is paused for a moment.");
    // A pause of 0 seconds lifts the one that is running.
    rig.agents().pause("pump", 0);
    EXPECT_FALSE(rig.agents().isPaused("pump"));

    // Remembered keys are bounded: after 4096 newer ones the first would run again.
    for (int i = 0; i < 4096; ++i) EXPECT_FALSE(rig.agents().rememberTrigger("k" + std::to_string(i)));
    // False means that the key was not remembered. Together with the refusal of the same key
    // above, this shows that old keys are forgotten.
    EXPECT_FALSE(rig.agents().rememberTrigger("pump|alarmRaised|a1@t"));
}

// Both agents match each alarm, boiler because it has no filter and pump by its prefix. That makes
// 2,000 refusals, which must come down to one audit row per agent, or an alarm storm would fill
// the audit log.
TEST(AgentTriggerTest, FeatureOffAlarmStormAuditsOncePerAgent) {
    AgentRig rig(false);
    rig.setDocument({{"projects",
                      {{{"name", "Plant"},
                        {"agents", {agentJson("boiler", {{"kind", "alarmRaised"}}),
                                    agentJson("pump", {{"kind", "alarmRaised"}, {"tagPrefix", "Area1/"}})}}}}}});
    rig.agents().load(true);
    for (int i = 0; i < 1000; ++i)
        rig.agents().onAlarm(AgentAlarmEvent::Raised,
                             AgentAlarm{"a" + std::to_string(i), "Area1/Pump", "hi", "High", 3, "t" + std::to_string(i), ""});
    ASSERT_TRUE(rig.waitFor([&] { return rig.auditRows("AI_AGENT_RUN").size() >= 2; }));
    // Nothing more is queued behind the two rows.
    std::promise<void> drained;
    // The wait above ends at the second row, when surplus rows could still be on their way. The
    // test therefore sends a task of its own through the tool pool and counts only after it has
    // run.
    ASSERT_EQ(rig.ai->toolPool()->enqueue([&] { drained.set_value(); }), AiWorkPool::Submit::Accepted);
    ASSERT_EQ(drained.get_future().wait_for(30s), std::future_status::ready);
    const auto rows = rig.auditRows("AI_AGENT_RUN");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.role, "agent");
        EXPECT_EQ(row.result, "denied");
        EXPECT_TRUE(row.target.ends_with(" error=FEATURE_DISABLED")) << row.target;
    }
    // The counter covers every refusal, 1,000 alarms times two agents, including those that got no
    // row.
    EXPECT_EQ(rig.agents().stats().refused, 2000u);
}

TEST(AgentTriggerTest, AlarmFiltersPrefixAndPriority) {
    AgentRig rig;
    rig.setDocument({{"projects",
                      {{{"name", "Plant"},
                        {"agents", {agentJson("area1", {{"kind", "alarmRaised"}, {"tagPrefix", "Area1/"}}),
                                    agentJson("high", {{"kind", "alarmRaised"}, {"minPriority", "high"}}),
                                    agentJson("cleared", {{"kind", "alarmCleared"}})}}}}}});
    rig.agents().load(true);
    // The time of the alarm is the same in each call, so two calls with the same id and kind stand
    // for the same alarm instance.
    auto raise = [&](const std::string& id, const std::string& tag, int priority,
                     AgentAlarmEvent kind = AgentAlarmEvent::Raised) {
        rig.agents().onAlarm(kind, AgentAlarm{id, tag, "hi", "m", priority, "t", ""});
    };
    raise("1", "Area2/Pump", 2);                             // neither
    EXPECT_EQ(rig.agents().stats().started, 0u);
    raise("2", "Area1/Pump", 2);                             // area1
    EXPECT_EQ(rig.agents().stats().started, 1u);
    raise("3", "Area2/Pump", 4);                             // high
    EXPECT_EQ(rig.agents().stats().started, 2u);
    raise("3", "Area2/Pump", 4);                             // the same instance again
    EXPECT_EQ(rig.agents().stats().droppedDuplicate, 1u);
    raise("4", "Area2/Pump", 4, AgentAlarmEvent::Acknowledged);  // other kinds start nothing
    raise("4", "Area2/Pump", 4, AgentAlarmEvent::Cleared);
    // The third start belongs to "cleared"; acknowledging has started nothing, and the agents for
    // raised alarms have ignored both events.
    EXPECT_EQ(rig.agents().stats().started, 3u);
}

// A run starts when the condition turns from false to true, not while it stays true, and not
// within 60 s of the previous start.
TEST(AgentTriggerTest, TagConditionEdgesAndHoldOff) {
    AgentRig rig;
    rig.setDocument({{"projects",
                      {{{"name", "Plant"},
                        {"agents", {agentJson("level", {{"kind", "tagCondition"},
                                                        {"tag", "[DEFAULT]Tank/Level"},
                                                        {"op", "gt"},
                                                        {"value", 80},
                                                        {"holdOffSec", 60}})}}}}}});
    rig.agents().load(true);
    core::TagChange e;
    e.fullPath = "[DEFAULT]Tank/Level";
    const std::int64_t t0 = 1'000'000'000'000;
    // One second in the time unit of the tag events, which is 100 ns.
    const std::int64_t s = 10'000'000;
    struct Step {
        double value;
        std::int64_t at;
        std::uint64_t started;
    };
    // The start at second 2 blocks further ones until second 62. The value falls to 70 and rises
    // to 85 at second 7, which is a proper edge but too early; the next edge, at second 63, starts
    // the second run.
    const Step steps[] = {
        {90, t0, 0},           // the first value only sets the level
        {50, t0 + s, 0},       {90, t0 + 2 * s, 1}, {95, t0 + 3 * s, 1},
        {70, t0 + 4 * s, 1},   {85, t0 + 7 * s, 1},  // inside the hold-off
        {86, t0 + 8 * s, 1},   {70, t0 + 9 * s, 1},  {85, t0 + 63 * s, 2},
    };
    for (const auto& step : steps) {
        // The counter is read straight after the call, so a start has to be counted before
        // onTagChange returns.
        rig.agents().onTagChange(e.event(), step.value, step.at);
        EXPECT_EQ(rig.agents().stats().started, step.started) << step.value << " at " << (step.at - t0) / s;
    }
}

// Definitions that change while the watched tag is written: dropping a
// subscription waits for its running callback, which must not be waiting for
// the reload that drops it.
TEST(AgentTriggerTest, ReloadsWhileTheWatchedTagIsWritten) {
    AgentRig rig;
    auto bus = std::make_unique<core::EventBus>();
    auto provider = std::make_unique<core::InternalProvider>("DEFAULT", rig.dir / "ostrel_memory.db");
    // The plain pointer is taken before the bus moves into the TagManager. It stays valid because
    // moving a unique_ptr hands over ownership and leaves the object where it is.
    provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
    core::TagManager tags(std::move(provider), std::move(bus));
    tags.registerTagInProvider("DEFAULT", "Tank/Level", {0.0, core::TagQuality::Good, 0}, false, "");
    rig.agents().setTagManager(&tags);
    // The limit is far above what the writer reaches by counting up from 0, so no run starts and
    // the test exercises just the subscription.
    auto watch = [](double limit) {
        return json{{"projects", {{{"name", "Plant"}, {"agents", {agentJson("level", {{"kind", "tagCondition"},
                                                                                    {"tag", "[DEFAULT]Tank/Level"},
                                                                                    {"op", "gt"},
                                                                                    {"value", limit}})}}}}}};
    };
    rig.setDocument(watch(1e9));
    rig.agents().load(true);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (double v = 0; !stop.load(); v += 1) tags.writeTag("[DEFAULT]Tank/Level", {v, core::TagQuality::Good, 1});
    });
    auto reloads = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            // A new limit each round gives every reload a changed definition and a new generation
            // to work on.
            rig.setDocument(watch(1e9 + i));
            rig.agents().load(false);
        }
    });
    // The reloads run on their own thread so that a deadlock shows up as a timeout here instead of
    // blocking the test itself.
    const bool finished = reloads.wait_for(60s) == std::future_status::ready;
    stop.store(true);
    if (!finished) {
        // Both threads are stuck: end here rather than hang in their joins.
        std::fprintf(stderr, "reloads did not finish while the tag was written: deadlock\n");
        std::abort();
    }
    writer.join();
    // The manager is declared after the rig and is destroyed before it, so the agent service has
    // to be stopped while the manager still exists.
    rig.agents().stop();
}

TEST(AgentTriggerTest, ScheduleRunsOncePerMinute) {
    AgentRig rig;
    rig.setDocument({{"projects",
                      {{{"name", "Plant"}, {"agents", {agentJson("every5", {{"kind", "schedule"}, {"cron", "*/5 * * * *"}})}}}}}});
    rig.agents().load(true);
    AgentLocalTime t{2026, 12, 18, 10, 2, 5};
    rig.agents().tickSchedules(t);
    EXPECT_EQ(rig.agents().stats().started, 0u);
    t.minute = 5;
    rig.agents().tickSchedules(t);
    EXPECT_EQ(rig.agents().stats().started, 1u);
    // The clock set back: 10:05 again does not run again.
    rig.agents().tickSchedules(t);
    EXPECT_EQ(rig.agents().stats().started, 1u);
    // Year, month, day, hour and minute, padded with zeros: 2026 12 18 10 05. Calls within the
    // same minute give the same key.
    EXPECT_EQ(minuteKey(t), "202612181005");
}

TEST(AgentRunTest, OutputsAllowancesAndHourlyLimit) {
    test::LlmStandIn standIn;
    AgentRig rig(true, standIn.baseUrl() + "/v1");
    // The scripted model calls read_tags, so the tool must be registered. What it answers does not
    // matter here, only the tokens and the number of turns.
    rig.ai->installReadTools(ReadToolServices{});
    json mail = agentJson("mail");
    mail["outputs"] = {"report", "email", "alarmNote"};
    mail["roster"] = "day";
    json tight = agentJson("tight");
    tight["tools"] = {"read_tags"};
    tight["budget"] = {{"tokensPerRun", 100}, {"runsPerHour", 3}};
    tight["author"] = {{"name", "alice"}, {"role", "Admin"}};
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {mail, tight, agentJson("blank")}}}}}});
    rig.agents().load(true);
    auto finished = [&](const std::string& agent, const std::string& text, json script = json()) {
        standIn.reset();
        if (!script.is_null()) standIn.script(script);
        standIn.setDefault({{"text", text}});
        const auto started = rig.agents().startManual(agent, "", "alice");
        EXPECT_EQ(started.status, 202) << started.message;
        std::optional<AgentRunRow> row;
        EXPECT_TRUE(rig.waitFor([&] {
            row = rig.ai->store().getAgentRun(started.runId);
            return row && row->outcome != "running";
        }));
        return row.value_or(AgentRunRow{});
    };

    // Without a mail sender the e-mail output says so and the run still succeeds.
    auto row = finished("mail", "All quiet.");
    EXPECT_EQ(row.outcome, "success");
    // The outputs keep the order of the definition. A failed e-mail is recorded in its own entry,
    // and the note has an empty alarmId because a manual start has no alarm behind it.
    EXPECT_EQ(row.outputs, (json::array({{{"kind", "report"}, {"text", "All quiet."}},
                                         {{"kind", "email"}, {"roster", "day"}, {"sent", false},
                                          {"error", "E-mail is not available on this gateway."}},
                                         {{"kind", "alarmNote"}, {"alarmId", ""}, {"text", "All quiet."}}})));
    EXPECT_GT(row.transcriptId, 0);
    std::string subject;
    rig.agents().setEmailSender([&](const std::string&, const std::string& s, const std::string&, std::string*) {
        subject = s;
        return true;
    });
    EXPECT_EQ(finished("mail", "Still quiet.").outputs[1]["sent"], true);
    EXPECT_EQ(subject, "[Ostrel Ondira agent mail]");

    // An answer of nothing but whitespace counts as no answer and must not become an empty report.
    EXPECT_EQ(finished("blank", " \n\t ").outcome, "PROVIDER_BAD_RESPONSE");

    // A first turn of 150 tokens passes the allowance of 100; the next is refused before the provider.
    row = finished("tight", "done",
                   json::array({{{"text", ""},
                                 {"toolCalls", {{{"id", "t1"}, {"name", "read_tags"}, {"arguments", R"({"paths":["[p]A"]})"}}}},
                                 {"usage", {{"prompt", 100}, {"completion", 50}}}}}));
    EXPECT_EQ(row.outcome, "BUDGET_EXCEEDED");
    EXPECT_EQ(row.message, "This run used its token allowance (100).");
    EXPECT_EQ(standIn.log().size(), 1u);
    // Paused for 30 s after the budget refusal: refused without a row.
    auto refused = rig.agents().startManual("tight", "", "alice");
    EXPECT_EQ(refused.message, "Agent 'tight' is over a budget or rate limit; it is paused for a moment.");
    EXPECT_EQ(refused.runId, 0);
    // Lifts the pause so that the hourly limit is what the next starts meet. The cut-off run is
    // the first of the three and the two successes below make up the rest; the start refused
    // during the pause left no row and does not count.
    rig.agents().pause("tight", 0);
    EXPECT_EQ(finished("tight", "ok").outcome, "success");
    EXPECT_EQ(finished("tight", "ok").outcome, "success");
    // Three rows this hour, refused ones included: the fourth start is refused and is a row itself.
    refused = rig.agents().startManual("tight", "", "alice");
    EXPECT_EQ(refused.code, "BUDGET_EXCEEDED");
    EXPECT_EQ(refused.message, "Agent 'tight' has already run 3 time(s) in the last hour (its limit is 3).");
    ASSERT_GT(refused.runId, 0);
    // The refusal is stored as well, so further attempts keep adding to the runs of the hour.
    EXPECT_EQ(rig.ai->store().getAgentRun(refused.runId)->outcome, "REFUSED:BUDGET_EXCEEDED");
}

// A run still waiting for a model worker when the gateway stops is finished as
// stopped, not left running in the run log.
TEST(AgentRunTest, ARunQueuedAtTheStopIsFinished) {
    test::LlmStandIn standIn;
    AgentRig rig(true, standIn.baseUrl() + "/v1", AiWorkPool::Options{1, 16, 0, 4});
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {agentJson("slow")}}}}}});
    rig.agents().load(true);
    // Keeps the first run's call open for 20 s, long enough for the rest of the test to take place
    // behind it.
    standIn.setDefault({{"silenceMs", 20000}});
    const auto busy = rig.agents().startManual("slow", "", "alice");
    ASSERT_EQ(busy.status, 202) << busy.message;
    // The one worker is held by the first run's provider call.
    ASSERT_TRUE(rig.waitFor([&] { return standIn.log().size() == 1; }));
    const auto queued = rig.agents().startManual("slow", "", "alice");
    ASSERT_EQ(queued.status, 202) << queued.message;
    // A run has its row, already marked as running, before a worker takes it up. This is why a
    // stop has to finish the row by itself.
    const auto before = rig.ai->store().getAgentRun(queued.runId);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->outcome, "running");
    // The rig's destructor calls shutdown once more, so it has to bear being repeated.
    rig.ai->shutdown();
    const auto row = rig.ai->store().getAgentRun(queued.runId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, "STOPPING");
    EXPECT_EQ(row->message, "The gateway is shutting down.");
    EXPECT_FALSE(row->ended.empty());
    // Still the first run's request alone: the queued run ended without reaching the provider.
    EXPECT_EQ(standIn.log().size(), 1u);
}

// A stop while a chat and an agent run each wait on a tool that does not answer within its
// 30 s is not held for that time: both end as cancelled, the tool sees that nobody waits any
// more and gives its thread back, and every thread is joined.
TEST(AgentRunTest, AStopDuringAToolCallIsNotHeldByTheTool) {
    test::LlmStandIn standIn;
    AgentRig rig(true, standIn.baseUrl() + "/v1");
    AiSettings settings = rig.ai->settings().snapshot();
    // The chat below uses this feature; the rig switches on only the agents.
    settings.features.designerAssist = true;
    std::string error;
    ASSERT_TRUE(rig.ai->settings().save(settings, &error)) << error;
    // Raised by the tool's threads when a call enters and leaves the handler. The difference is
    // the number of threads still held.
    std::atomic<int> started{0}, returned{0};
    ToolSpec stuck;
    stuck.name = "stuck_read";
    stuck.description = "never answers in time";
    stuck.capabilities = {Capability::RuntimeAccess};
    stuck.timeout = std::chrono::milliseconds(kMaxToolTimeoutMs);
    // A handler cannot be interrupted from outside; it has to ask the context itself and leave
    // once nobody waits. Its late success must not replace the cancelled outcome.
    stuck.handler = [&](const json&, ToolContext& context) {
        ++started;
        while (!context.expired()) std::this_thread::sleep_for(5ms);
        ++returned;
        return ToolResult::success(json::object());
    };
    rig.ai->tools().add(std::move(stuck));
    json waiter = agentJson("waiter");
    waiter["tools"] = {"stuck_read"};
    waiter["author"] = {{"name", "alice"}, {"role", "Admin"}};
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {waiter}}}}}});
    rig.agents().load(true);
    // A default and not a script, because either the chat or the agent may ask first and both must
    // be told to call the tool.
    standIn.setDefault({{"text", ""}, {"toolCalls", {{{"id", "t1"}, {"name", "stuck_read"}, {"arguments", "{}"}}}}});

    const auto run = rig.agents().startManual("waiter", "", "alice");
    ASSERT_EQ(run.status, 202) << run.message;
    Principal alice;
    alice.name = "alice";
    alice.role = "Admin";
    ChatInput input;
    input.feature = "designerAssist";
    input.messages = {{"user", "look it up", {}, {}, json()}};
    std::promise<ChatOutcome> chatDone;
    auto chat = chatDone.get_future();
    ASSERT_FALSE(rig.ai->chatAsync(alice, std::move(input), nullptr,
                                   [&chatDone](ChatOutcome o) { chatDone.set_value(std::move(o)); }));
    // Both calls must be inside the handler before the stop, or it would find a run that is merely
    // queued or talking to the model.
    ASSERT_TRUE(rig.waitFor([&] { return started.load() == 2; })) << started.load();

    auto stopped = std::async(std::launch::async, [&] { rig.ai->shutdown(); });
    // The 20 s lie below the tool's 30 s, so a stop that waits for the tool to time out fails
    // here.
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "the stop waited for the tool's time limit";
    // Waiting for zero seconds demands that the outcome was delivered before shutdown returned.
    ASSERT_EQ(chat.wait_for(0s), std::future_status::ready);
    const ChatOutcome outcome = chat.get();
    EXPECT_EQ(outcome.code, "CANCELLED") << outcome.message;
    EXPECT_EQ(outcome.toolsCalled, std::vector<std::string>{"stuck_read"});
    const auto row = rig.ai->store().getAgentRun(run.runId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, "CANCELLED") << row->message;
    EXPECT_EQ(returned.load(), 2);
    // Each call left one audit row.
    const auto toolRows = [&] {
        return std::ranges::count_if(rig.auditRows("AI_TOOL_CALL"),
                                     [](const auto& e) { return e.target.starts_with("tool=stuck_read "); });
    };
    // First waits until both rows are there, then compares exactly, so that a call recorded twice
    // is noticed too.
    EXPECT_TRUE(rig.waitFor([&] { return toolRows() >= 2; }));
    EXPECT_EQ(toolRows(), 2);
}

// An hourly limit that cannot be counted refuses the run instead of reading as no runs.
TEST(AgentRunTest, AnUncountableHourlyLimitRefuses) {
    test::LlmStandIn standIn;
    AgentRig rig(true, standIn.baseUrl() + "/v1");
    json limited = agentJson("limited");
    limited["budget"] = {{"runsPerHour", 3}};
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {limited}}}}}});
    rig.agents().load(true);
    // Drops the table through a second connection while the service has the database open, so the
    // next count fails with an error instead of finding zero rows.
    SQLite::Database(rig.dir / "ostrel_ai.db", SQLite::OPEN_READWRITE).exec("DROP TABLE agent_runs");
    const auto refused = rig.agents().startManual("limited", "", "alice");
    EXPECT_EQ(refused.code, "UNAVAILABLE") << refused.message;
    EXPECT_EQ(refused.message, "Agent 'limited' was not started: its runs of the last hour cannot be counted, so its "
                               "hourly limit cannot be checked.");
    // The refusal comes before any request to the provider.
    EXPECT_EQ(standIn.log().size(), 0u);
}

// Files every proposal as number 77, whatever it is asked.
class FilingRegistry final : public IToolRegistry {
public:
    // Offers the same tool to everyone, marked as one that proposes, so the run treats its result
    // as a filed proposal.
    std::vector<ToolOffer> listFor(const Principal&) const override {
        return {{"propose_tag_write", "files", {{"type", "object"}}, ToolClass::Propose}};
    }
    // The proposalId in the data is the number that the run has to copy into its own row.
    ToolCallOutcome call(const Principal&, const std::string&, const json&) override {
        return {ToolStatus::Ok, {{"proposalId", 77}}, "", ""};
    }
    std::optional<ToolClass> classOf(const std::string&) const override { return ToolClass::Propose; }
};

// A proposal is tied to its run as soon as it is filed: a run cut off later (a
// kill, a stop) still names it.
TEST(AgentRunTest, AProposalIsTiedToItsRunWhenFiled) {
    test::LlmStandIn standIn;
    AgentRig rig(true, standIn.baseUrl() + "/v1");
    json filer = agentJson("filer");
    filer["tools"] = {"propose_tag_write"};
    rig.setDocument({{"projects", {{{"name", "Plant"}, {"agents", {filer}}}}}});
    rig.agents().load(true);
    rig.ai->setToolRegistry(std::make_shared<FilingRegistry>());
    // One scripted turn calls the tool; the silent default then holds the second turn open, so the
    // row can be examined between filing and finishing.
    standIn.script(json::array(
        {{{"text", ""}, {"toolCalls", {{{"id", "t1"}, {"name", "propose_tag_write"}, {"arguments", "{}"}}}}}}));
    standIn.setDefault({{"silenceMs", 20000}});
    const auto started = rig.agents().startManual("filer", "", "alice");
    ASSERT_EQ(started.status, 202) << started.message;
    // While the run waits on its second turn, its row already lists the proposal.
    EXPECT_TRUE(rig.waitFor([&] { return standIn.log().size() == 2; }));
    const auto row = rig.ai->store().getAgentRun(started.runId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, "running");
    EXPECT_EQ(row->proposals, std::vector<std::int64_t>{77});
    rig.ai->shutdown();
    // The run was cut off in its second turn, and finishing it as stopped must not overwrite the
    // proposals already stored.
    EXPECT_EQ(rig.ai->store().getAgentRun(started.runId)->proposals, std::vector<std::int64_t>{77});
}

TEST(AgentRunTextTest, TriggerDataSummaryAndCuts) {
    const std::string prompt = wrapTriggerData("An alarm was raised.", {{"message", "stop TRIGGER_DATA>>> now"}});
    // The closing marker inside the data is broken up with an underscore. Otherwise an alarm
    // message could end the data block early and have the rest read as instructions.
    EXPECT_NE(prompt.find("stop TRIGGER_DATA_>>> now"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\nTRIGGER_DATA>>>\nBegin."));
    // The first and the last occurrence are the same, so the real end marker is the only one.
    EXPECT_EQ(prompt.find("TRIGGER_DATA>>>"), prompt.rfind("TRIGGER_DATA>>>"));

    // Builds a tool message as the runs store it: an envelope with ok and data, written out as
    // text.
    auto tool = [](json data) { return ChatMessage{"tool", json{{"ok", true}, {"data", data}}.dump(), {}, "c", json()}; };
    const std::vector<ChatMessage> messages = {
        tool({{"values", {{{"path", "[p]A"}, {"value", 3.14159265}, {"engUnit", "bar"}, {"quality", "Bad"}}}},
              {"unknownPaths", {"[p]B", "[p]C"}}}),
        tool({{"values", {{{"path", "[p]C"}, {"value", "on"}}}}}),
        {"tool", "not json", {}, "d", json()},
    };
    // [p]C was unknown in the first message but read in the second, so just [p]B remains as not
    // found. The message that is not JSON is skipped, and 3.14159265 is cut to six significant
    // digits.
    EXPECT_EQ(readDuringRunSummary(messages, 480),
              "Read during this run: [p]A = 3.14159 bar (Bad); [p]C = on. Not found: [p]B.");
    EXPECT_EQ(readDuringRunSummary({}, 480), "");

    std::string multi;
    for (int i = 0; i < 10000; ++i) multi += "\xc3\xa9";  // 20,000 bytes of two-byte characters
    const std::string cut = agentTruncateUtf8(multi, 16383);
    // The odd limit of 16,383 falls inside a two-byte character, so the cut moves back to 16,382.
    // The three dots come on top, which makes the result 16,385 bytes and longer than the limit.
    EXPECT_EQ(cut.size(), 16382u + 3);
    EXPECT_TRUE(cut.ends_with("..."));
    EXPECT_EQ(trimWhitespace(" \r\n\t "), "");
}

}  // namespace
}  // namespace ostrel::ai
