// The run registry and the state file.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "notify/NotificationRuns.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::core::notify;
using nlohmann::json;
using ostrel::test::TempDir;

namespace {

// Fills the alarm, pipeline, policy and escalation parts together, so a save and load has
// something to lose in each. The id goes into the run, its alarm and its pipeline alike; callers
// that need several runs vary only the id.
NotificationRun sampleRun(const std::string& id) {
    NotificationRun run;
    run.alarmId = id;
    run.alarm.alarmId = id;
    run.alarm.tagPath = "[DEFAULT]T";
    run.alarm.limitKey = "hi";
    run.alarm.priority = 3;
    run.alarm.timestamp = "2026-01-02 03:04:05";
    run.pipeline.alarmId = id;
    // Times count 10,000 units to the millisecond, so this wake time lies between two
    // milliseconds. The pipeline deadline below is the same time cut to a whole one, 123450000.
    run.pipeline.frontier = {{"p", "d", true, 123456789}};
    run.policyId = "P";
    // The last member repeats the escalation deadline set below. 50'000'000 is exactly 5000 ms, so
    // it survives the millisecond state file unchanged and can be compared with ==.
    run.escalation = EscalationState{EscalationPhase::AwaitingAck, 1, 2, 50'000'000};
    run.pipelineDeadline = 123450000;
    run.escalationDeadline = 50'000'000;
    return run;
}

}  // namespace

// A state file the gateway cannot take is kept aside, never written over by the next save.
TEST(NotificationRuns, ADamagedStateFileIsKeptAsideBeforeTheNextSave) {
    // Well-formed JSON nested 600 arrays deep: a check of the syntax alone would let it through.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    for (const std::string& text : {std::string("{not json"), std::string(R"({"version":2,"runs":[]})"),
                                    std::string(R"({"version":1})"), R"({"version":1,"runs":)" + deep + "}"}) {
        TempDir dir;
        const std::filesystem::path path = dir / "state.json";
        std::ofstream(path) << text;
        EXPECT_TRUE(NotificationStateStore::load(path).empty()) << text;
        ASSERT_TRUE(NotificationStateStore::save(path, {sampleRun("x")}));
        // The same damage a second time, over the good file just saved. The second copy set aside
        // needs a name of its own, or it would replace the first and the list below would hold one
        // text instead of two.
        std::ofstream(path) << text;
        EXPECT_TRUE(NotificationStateStore::load(path).empty()) << text;
        std::vector<std::string> aside;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path() != path) aside.push_back(ostrel::test::readWholeFile(e.path()));
        EXPECT_EQ(aside, (std::vector<std::string>{text, text})) << text;
        // Loading moves the refused file instead of copying it, so the path is free for the next
        // save.
        EXPECT_FALSE(std::filesystem::exists(path)) << text;
    }
}

// Covers the cap on concurrent runs, the order in which due runs are handed out, and what happens
// to a run's live flag when it is pruned or removed.
TEST(NotificationRuns, CapsAdmissionsAndOrdersDueRuns) {
    NotificationRunRegistry runs;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(runs.tryAdmit("a" + std::to_string(i), {}, {}), AdmitResult::Admitted);
    EXPECT_EQ(runs.tryAdmit("new", {}, {}), AdmitResult::AtCapacity);
    // The registry is full here, yet a known id is still reported as in flight: the duplicate
    // check has to come before the capacity check.
    EXPECT_EQ(runs.tryAdmit("a3", {}, {}), AdmitResult::AlreadyInFlight);

    // Admitted as b, a, c, so the expected order cannot come from insertion. Run c leads on its
    // escalation deadline of 50, although its pipeline waits until 500; a and b tie at 100 and
    // fall back to id order. A deadline equal to the time asked about already counts as due.
    NotificationRunRegistry due;
    due.tryAdmit("b", {}, {});
    due.tryAdmit("a", {}, {});
    due.tryAdmit("c", {}, {});
    due.updatePipeline("b", {}, 100);
    due.updatePipeline("a", {}, 100);
    due.startEscalation("c", "P", {}, 50);
    due.updatePipeline("c", {}, 500);
    EXPECT_EQ(due.dueRuns(100), (std::vector<std::string>{"c", "a", "b"}));
    // Asking for the due runs takes none of them out, so c's 50 is still the earliest.
    EXPECT_EQ(due.earliestDeadline(), 50);

    // A finished pipeline waits for its escalation to end.
    PipelineRun finished;
    finished.finished = true;
    due.updatePipeline("c", finished, std::nullopt);
    EXPECT_EQ(due.pruneFinished(), 0u);
    // Taken before the prune, because c can no longer be looked up in the registry afterwards.
    auto live = due.find("c")->live;
    due.updateEscalation("c", {EscalationPhase::Exhausted, 0, 0, 0}, std::nullopt);
    EXPECT_EQ(due.pruneFinished(), 1u);
    EXPECT_TRUE(live->load());  // a run done on its own still sends what it queued
    live = due.find("a")->live;
    due.remove("a");
    EXPECT_FALSE(live->load());  // an ended run's queued messages are dropped
}

TEST(NotificationRuns, StateFileRoundTripsAndDropsOnlyTheDamagedRuns) {
    TempDir dir;
    const std::string path = dir / "state.json";
    auto run = sampleRun("x");
    // 0xC3 opens a two-byte UTF-8 sequence, but a space follows. The save writes U+FFFD (EF BF BD)
    // in its place and keeps the rest of the text.
    run.alarm.message = std::string("bad \xC3 byte");  // invalid UTF-8 must not stop the save
    run.pipeline.frontier[0].wakeAt = 123456789;       // not a whole millisecond
    ASSERT_TRUE(NotificationStateStore::save(path, {run, sampleRun("y")}));
    const json saved = json::parse(ostrel::test::readWholeFile(path));
    EXPECT_EQ(saved["version"], 1);
    // 123456789 / 10,000 is cut to 12345, not rounded up. Loading multiplies back to 123450000, so
    // a wake time can come back up to a millisecond early but not late.
    EXPECT_EQ(saved["runs"][0]["pipeline"]["frontier"][0]["wakeAtMs"], 12345);
    const auto loaded = NotificationStateStore::load(path);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].alarm.message, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(loaded[0].pipeline.frontier[0].wakeAt, 123450000);
    EXPECT_EQ(loaded[1].escalation, run.escalation);
    EXPECT_EQ(loaded[1].policyId, "P");
    EXPECT_EQ(loaded[1].alarm.priority, 3);

    json damaged = saved;
    damaged["runs"] = json::array();
    // A run is named by its id in the log, or by its index when the id itself is what is missing.
    // Wrong types are refused, not converted: 1 is no boolean and 5 is no policy id.
    const std::pair<std::function<void(json&)>, std::string> faults[] = {
        {[](json& r) { r.erase("alarmId"); }, "run[0]: missing or malformed 'alarmId'"},
        {[](json& r) { r.erase("alarm"); }, "run 'y': missing 'alarm'"},
        {[](json& r) { r["alarm"]["priority"] = "urgent"; }, "run 'y': malformed 'alarm.priority'"},
        {[](json& r) { r["pipeline"]["frontier"][0]["waiting"] = 1; }, "run 'y': malformed 'pipeline.frontier[]'"},
        {[](json& r) { r["escalation"] = json::object(); }, "run 'y': malformed 'escalation'"},
        {[](json& r) { r["escalation"]["phase"] = "awaiting_ack"; }, "run 'y': malformed 'escalation.phase'"},
        {[](json& r) { r["policyId"] = 5; }, "run 'y': malformed 'policyId'"},
    };
    for (const auto& [damage, message] : faults) {
        json doc = saved;
        json bad = saved["runs"][1];
        damage(bad);
        // The damaged run stands before an intact one, so the single run loaded shows that reading
        // goes on past the damage.
        doc["runs"] = json::array({bad, saved["runs"][1]});
        std::ofstream(path) << doc.dump();
        LogCapture log;
        EXPECT_EQ(NotificationStateStore::load(path).size(), 1u) << message;
        EXPECT_EQ(log.countContaining(message), 1) << message;
    }
    // Unlike a damaged run, a wrong version refuses the whole file. It must be the integer 1; the
    // string "1" and the float 1.0 do not pass.
    for (const char* text : {R"({"version":2,"runs":[]})", R"({"version":"1","runs":[]})", R"({"version":1.0,"runs":[]})",
                             "{not json"}) {
        std::ofstream(path) << text;
        EXPECT_TRUE(NotificationStateStore::load(path).empty()) << text;
    }
    ASSERT_TRUE(NotificationStateStore::save(path, {}));
    // The JSON library sorts object keys, which puts "runs" before "version" and makes an exact
    // text comparison possible.
    EXPECT_EQ(ostrel::test::readWholeFile(path), R"({"runs":[],"version":1})");

    // 300 runs in the file: the registry keeps the cap.
    std::vector<NotificationRun> many;
    for (int i = 0; i < 300; ++i) many.push_back(sampleRun("r" + std::to_string(i)));
    NotificationRunRegistry registry;
    LogCapture log;
    registry.restore(many);
    EXPECT_EQ(registry.size(), 256u);
    EXPECT_EQ(log.countContaining("more than the 256 concurrent-run cap; 44 run(s) were refused."), 1);
}

// Messages not yet delivered are kept beside the runs; a file without them reads as before, a
// damaged one drops only itself, and no more are read back than the bound.
TEST(NotificationRuns, UndeliveredMessagesRoundTripBesideTheRunsAndAreBounded) {
    TempDir dir;
    const std::string path = dir / "state.json";
    const PendingDelivery stage{"x", {NotificationChannel::Sms, "op1", "+100", "", "HIGH: level"}, true};
    // No run called "gone" is saved, and the message must still come back: a delivery does not
    // depend on its run being in the file.
    const PendingDelivery notice{"gone", {NotificationChannel::Email, "op2", "op2@plant", "[CLEARED] T", "ok"}, false};
    ASSERT_TRUE(NotificationStateStore::save(path, {sampleRun("x")}, {stage, notice}));
    const json saved = json::parse(ostrel::test::readWholeFile(path));
    EXPECT_EQ(saved["deliveries"][0], (json{{"alarmId", "x"}, {"channel", "sms"}, {"contactId", "op1"},
                                            {"address", "+100"}, {"subject", ""}, {"body", "HIGH: level"},
                                            {"withRun", true}}));
    auto loaded = NotificationStateStore::loadState(path);
    ASSERT_EQ(loaded.runs.size(), 1u);
    ASSERT_EQ(loaded.deliveries.size(), 2u);
    EXPECT_EQ(loaded.deliveries[0].request.channel, NotificationChannel::Sms);
    EXPECT_EQ(loaded.deliveries[0].request.body, "HIGH: level");
    EXPECT_TRUE(loaded.deliveries[0].withRun);
    EXPECT_EQ(loaded.deliveries[1].alarmId, "gone");
    EXPECT_EQ(loaded.deliveries[1].request.subject, "[CLEARED] T");
    EXPECT_FALSE(loaded.deliveries[1].withRun);

    // Each fault spoils one entry, named by its position in the array, except the last, which
    // replaces the array itself.
    const std::pair<std::function<void(json&)>, std::string> faults[] = {
        {[](json& d) { d = json::array({d[1], 5, d[1]}); }, "delivery[1]: malformed; dropped."},
        {[](json& d) { d[0]["channel"] = "pager"; }, "delivery[0]: malformed; dropped."},
        {[](json& d) { d[1]["withRun"] = "no"; }, "delivery[1]: malformed; dropped."},
        {[](json& d) { d[0].erase("body"); }, "delivery[0]: malformed; dropped."},
        {[](json& d) { d = json::object(); }, "has a 'deliveries' member that is not an array"},
    };
    for (const auto& [damage, message] : faults) {
        json doc = saved;
        damage(doc["deliveries"]);
        std::ofstream(path) << doc.dump();
        LogCapture log;
        loaded = NotificationStateStore::loadState(path);
        EXPECT_EQ(loaded.runs.size(), 1u) << message;
        // An array loses just its bad entry, so [good, 5, good] gives 2. A member that is no array
        // gives 0, while the run beside it still loads.
        EXPECT_EQ(loaded.deliveries.size(), doc["deliveries"].is_array() ? doc["deliveries"].size() - 1 : 0u)
            << message;
        EXPECT_EQ(log.countContaining(message), 1) << message;
    }

    // Without any, the file is what it always was.
    ASSERT_TRUE(NotificationStateStore::save(path, {}, {}));
    EXPECT_EQ(ostrel::test::readWholeFile(path), R"({"runs":[],"version":1})");

    json many = saved;
    many["deliveries"] = json::array();
    // The same message 4099 times over: repeats are not merged, so each counts towards the 4096
    // and 3 are dropped.
    for (std::size_t i = 0; i < kMaxSavedDeliveries + 3; ++i) many["deliveries"].push_back(saved["deliveries"][1]);
    std::ofstream(path) << many.dump();
    LogCapture log;
    EXPECT_EQ(NotificationStateStore::loadState(path).deliveries.size(), kMaxSavedDeliveries);
    EXPECT_EQ(log.countContaining("more undelivered messages than the 4096 kept; 3 were dropped."), 1);

    // Fewer messages than that, but more text than the byte bound: the line names the bound that dropped them.
    json large = saved;
    large["deliveries"] = json::array();
    json big = saved["deliveries"][1];
    // A quarter of the bound is 4194304 bytes of body. Four bodies would fill it exactly, and the
    // other fields push the fourth message over, so three are kept and two dropped.
    big["body"] = std::string(kMaxSavedDeliveryBytes / 4, 'x');
    for (int i = 0; i < 5; ++i) large["deliveries"].push_back(big);
    std::ofstream(path, std::ios::trunc) << large.dump();
    LogCapture bytesLog;
    EXPECT_EQ(NotificationStateStore::loadState(path).deliveries.size(), 3u);
    EXPECT_EQ(bytesLog.countContaining("more undelivered message text than the 16777216 bytes kept; 2 were dropped."),
              1);
    EXPECT_EQ(bytesLog.countContaining("more undelivered messages than the"), 0);

    // Kept texts count as they are written: control characters are escaped and bad bytes replaced,
    // so texts within the bound in memory can never make a file that is not read back.
    const std::string controls(1024, '\x01'), bad(1024, '\xff');
    for (const auto& body : {controls, bad}) {
        const PendingDelivery d{"a", {NotificationChannel::Sms, "op1", "+100", "", body}, true};
        // With the default error handler, dump would throw on the 0xff bytes.
        const std::size_t written = notificationStateToJson({}, {d}).dump(-1, ' ', false,
                                                                        json::error_handler_t::replace).size();
        // Three times the body is the smaller growth of the two, so it holds for both. The upper
        // limit is the whole document, which also contains the empty runs list and the version.
        EXPECT_GE(savedDeliveryBytes(d), 3 * body.size());
        EXPECT_LE(savedDeliveryBytes(d), written);
    }
}
