// Acknowledge, shelving with expiry, plausibility alarms and suspension.
#include <gtest/gtest.h>

#include "AlarmFixture.h"
#include "support/LogCapture.h"

using namespace ostrel::test;
using ostrel::core::AlarmPriority;
using ostrel::core::AlarmState;
using ostrel::core::ShelveResult;
using nlohmann::json;

namespace {

// Gives each test one live hi alarm that nobody has acknowledged: the setpoint is 80 and kLevel is
// evaluated at 85. The constructor keeps the alarm's id and drains the raise event, so a later
// takeEvents() returns just what the test itself caused.
struct Raised : AlarmFixture {
    std::string id;
    Raised() {
        configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}});
        manager->evaluate(kLevel, 85);
        id = live().at(0).id;
        takeEvents();
    }
};

}  // namespace

TEST_F(Raised, AcknowledgeKeepsAnActiveAlarmAndFinishesACleared) {
    EXPECT_FALSE(manager->acknowledge("nope", "op"));
    EXPECT_TRUE(manager->acknowledge(id, "anna"));
    // Time has to move between the two acknowledgements. With the clock standing still, the
    // ackTime check below could not tell the second from the first.
    clock.advanceMs(5);
    EXPECT_TRUE(manager->acknowledge(id, "bert"));  // again: the second user and time stand
    auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].ackedBy, "bert");
    EXPECT_EQ(alarms[0].ackTime, clock.ticks.load());

    // 70 is under the setpoint of 80, so the alarm clears. As it is already acknowledged, nothing
    // is left to do and it leaves the live list at once, while its journal row stays with active
    // 0.
    manager->evaluate(kLevel, 70);
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(sql("SELECT state,active,acked_by FROM alarm_journal"), "acknowledged|0|bert\n");
}

TEST_F(Raised, ShelveChecksDurationReasonAndState) {
    const std::string longReason(501, 'r');
    // The limits are tested one step outside: 86'400'001 ms is a day and one millisecond, and
    // longReason is one character over 500. The case with -5 and a blank reason is wrong twice and
    // expects InvalidDuration, so the duration is judged before the reason.
    struct Case {
        std::int64_t ms;
        std::string reason;
        ShelveResult want;
    } cases[] = {
        {0, "x", ShelveResult::InvalidDuration},
        {86'400'001, "x", ShelveResult::InvalidDuration},
        {-5, "   ", ShelveResult::InvalidDuration},
        {1000, " \t\n ", ShelveResult::InvalidReason},
        {1000, longReason, ShelveResult::InvalidReason},
    };
    for (const auto& c : cases) EXPECT_EQ(manager->shelve(id, "op", c.reason, c.ms), c.want) << c.ms;
    EXPECT_EQ(manager->shelve("nope", "op", "x", 1000), ShelveResult::NotFound);
    // A refused shelve must leave no trace: no shelf and no event.
    EXPECT_TRUE(manager->getShelvedAlarms().empty());
    EXPECT_TRUE(takeEvents().empty());

    LogCapture log;
    // The reason is trimmed before it is measured: 504 characters with the spaces, 500 without,
    // which is still allowed. The duration is the longest accepted, and 86'400'000 / 60'000 gives
    // the 1440 min of the log line.
    EXPECT_EQ(manager->shelve(id, "op", "  " + std::string(500, 'r') + "  ", 86'400'000), ShelveResult::Shelved);
    EXPECT_EQ(manager->shelve(id, "op", "again", 1000), ShelveResult::AlreadyShelved);
    const auto shelved = manager->getShelvedAlarms();
    ASSERT_EQ(shelved.size(), 1u);
    EXPECT_EQ(shelved[0].reason, std::string(500, 'r'));
    EXPECT_EQ(log.countContaining("shelved by 'op' for 1440 min"), 1);

    manager->evaluate(kLevel, 70);  // cleared, unacked: in alarm no more
    // The shelf made above has not expired, yet the answer is NotActive and not AlreadyShelved, so
    // the alarm's state is checked before its shelf.
    EXPECT_EQ(manager->shelve(id, "op", "x", 1000), ShelveResult::NotActive);
}

TEST_F(Raised, ShelvedAlarmsAreHiddenMarkedAndEndByThemselves) {
    LogCapture log;
    ASSERT_EQ(manager->shelve(id, "op", "maintenance", 90'000), ShelveResult::Shelved);
    // The log shows whole minutes, so 90'000 ms, a minute and a half, reads as 1 min.
    EXPECT_TRUE(log.has("info [AlarmManager] Alarm " + id +
                        " ([DEFAULT]Tank/Level hi) shelved by 'op' for 1 min: maintenance"));
    // With false a shelved alarm is left out of the list; with true it is returned along with who
    // shelved it and why.
    EXPECT_TRUE(manager->getActiveAlarms(false).empty());
    auto all = manager->getActiveAlarms(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].shelved);
    EXPECT_EQ(all[0].shelvedBy, "op");
    EXPECT_EQ(all[0].shelveReason, "maintenance");
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].shelved);
    // The clock counts 10'000 ticks to the millisecond, so a shelf of 90'000 ms ends 900'000'000
    // ticks from now.
    EXPECT_EQ(events[0].shelvedUntil, clock.ticks.load() + 90'000LL * 10'000);

    // Evaluation and its events go on while shelved.
    manager->evaluate(kLevel, 70);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].shelved);
    EXPECT_FALSE(events[0].active);
    manager->evaluate(kLevel, 85);
    // Drops the event of the second raise, so that the next takeEvents() holds the end of the
    // shelf alone.
    takeEvents();

    // Advances by exactly the shelf's length: it ends when its time is reached, not one step
    // later.
    clock.advanceMs(90'000);
    manager->processDueTimers();
    EXPECT_TRUE(manager->getShelvedAlarms().empty());
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].shelved);
    EXPECT_TRUE(log.has("info [AlarmManager] Alarm " + id + " ([DEFAULT]Tank/Level hi) unshelved automatically (time "
                        "elapsed)."));
    // The log keeps both ends of the shelf. An automatic end is written under the user system,
    // repeats the reason and gives the time the shelf lasted.
    EXPECT_EQ(sql("SELECT event,username,reason,duration_ms,automatic FROM alarm_shelve_log ORDER BY id"),
              "shelve|op|maintenance|90000|0\nunshelve|system|maintenance|90000|1\n");
    // The row in alarm_shelves goes when the shelf ends; the history stays in alarm_shelve_log.
    EXPECT_EQ(sql("SELECT count(*) FROM alarm_shelves"), "0\n");
}

// A shelf belongs to the tag and limit, not to one alarm. It outlives the alarm it was made for
// and covers the next one raised there, so callers must name that newer id to end it.
TEST_F(Raised, UnshelveTakesTheIdOfTheAlarmNowLiveAtTheSource) {
    ASSERT_EQ(manager->shelve(id, "op", "m", 600'000), ShelveResult::Shelved);
    manager->evaluate(kLevel, 70);
    ASSERT_TRUE(manager->acknowledge(id, "op"));  // finished; the shelf stays
    manager->evaluate(kLevel, 85);                 // a new alarm under the same shelf
    const auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    const std::string newer = alarms[0].id;
    ASSERT_NE(newer, id);
    EXPECT_TRUE(alarms[0].shelved);
    // The shelf was made under the old id, but the list reports the alarm that is live now.
    EXPECT_EQ(manager->getShelvedAlarms().at(0).alarmId, newer);
    EXPECT_FALSE(manager->unshelve("nope", "op"));
    EXPECT_TRUE(manager->unshelve(newer, "op"));
    EXPECT_FALSE(manager->unshelve(newer, "op"));
    // The log row keeps the id the shelf was made with, so it can be matched to its shelve row.
    EXPECT_EQ(sql("SELECT alarm_id FROM alarm_shelve_log WHERE event='unshelve'"), id + "\n");
}

TEST_F(Raised, ShelvesSurviveARestartAndEndIfTheirTimePassed) {
    ASSERT_EQ(manager->shelve(id, "op", "m", 60'000), ShelveResult::Shelved);
    // The shelf has to be in the database before open() reads it back.
    manager->flushJournal();
    open();
    EXPECT_EQ(manager->getShelvedAlarms().size(), 1u);
    // 120 s pass on a shelf of 60 s. The logged duration is the 120'000 ms that really went by,
    // not the 60'000 that were asked for.
    clock.advanceMs(120'000);  // the gateway was down meanwhile
    manager->processDueTimers();
    EXPECT_TRUE(manager->getShelvedAlarms().empty());
    EXPECT_EQ(sql("SELECT username,duration_ms,automatic FROM alarm_shelve_log WHERE event='unshelve'"),
              "system|120000|1\n");
}

// The shelf table is a file: a row whose expiry lies beyond the longest shelve (or past the range
// of times) still ends within a day of its shelving, so its alarms come back.
TEST_F(Raised, ARestoredShelfEndsWithinTheLongestShelveWhateverItsRowSays) {
    // At 10'000 ticks to the millisecond the first value comes to 9e18, just inside a signed
    // 64-bit integer. The second is the largest such integer, so multiplying it would overflow.
    for (const char* expiresMs : {"900000000000000", "9223372036854775807"}) {
        SCOPED_TRACE(expiresMs);
        ASSERT_EQ(manager->shelve(id, "op", "m", 60'000), ShelveResult::Shelved);
        manager->flushJournal();
        // Ends the manager before another process edits the row, so the change is made while no
        // manager is running and the next open() reads it.
        manager.reset();
        ASSERT_EQ(runProcess({"/usr/bin/sqlite3", dbPath(), std::string("UPDATE alarm_shelves SET expires_at = ") + expiresMs})
                      .exitCode,
                  0);
        open();
        // The limit is configured again so that the open alarm is live under its old id. The last
        // check reads it from live(), and the second round shelves the same id.
        configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}});
        ASSERT_EQ(manager->getShelvedAlarms().size(), 1u);
        clock.advanceMs(86'400'000);
        manager->processDueTimers();
        EXPECT_TRUE(manager->getShelvedAlarms().empty());
        EXPECT_FALSE(live().at(0).shelved);
    }
}

TEST_F(AlarmFixture, ShelvedListIsOrderedByExpiry) {
    const json hi = {{"hi", {{"enabled", true}, {"setpoint", 80}}}};
    manager->applyConfig(document(json::array({{{"path", "A"}, {"alarms", hi}}, {{"path", "B"}, {"alarms", hi}}})));
    manager->evaluate("[DEFAULT]A", 85);
    manager->evaluate("[DEFAULT]B", 85);
    auto alarms = live();
    ASSERT_EQ(alarms.size(), 2u);
    // The alarm shelved first gets the longer time, so shelving order and expiry order differ: b,
    // with 10 s, must come before a, with 50 s.
    ASSERT_EQ(manager->shelve(alarms[0].id, "op", "a", 50'000), ShelveResult::Shelved);
    ASSERT_EQ(manager->shelve(alarms[1].id, "op", "b", 10'000), ShelveResult::Shelved);
    const auto shelved = manager->getShelvedAlarms();
    ASSERT_EQ(shelved.size(), 2u);
    EXPECT_EQ(shelved[0].reason, "b");
}

TEST_F(AlarmFixture, PlausibilityAlarmRaisesUpdatesReRaisesAndClears) {
    LogCapture log;
    manager->raisePlausibility(kLevel, AlarmPriority::High, "bad");
    manager->raisePlausibility(kLevel, AlarmPriority::High, "bad");  // unchanged: nothing
    EXPECT_EQ(takeEvents().size(), 1u);
    EXPECT_TRUE(log.has("warning [AlarmManager] Plausibility alarm raised: [DEFAULT]Tank/Level (high) \u2014 bad"));
    manager->raisePlausibility(kLevel, AlarmPriority::High, "worse");
    EXPECT_TRUE(log.has("warning [AlarmManager] Plausibility alarm updated: [DEFAULT]Tank/Level (high) \u2014 worse"));
    const std::string id = live().at(0).id;

    EXPECT_TRUE(manager->clearPlausibility(kLevel, "alarm when implausible turned off"));
    // The first call already cleared the alarm, so there is nothing active left and the answer is
    // false.
    EXPECT_FALSE(manager->clearPlausibility(kLevel, ""));
    EXPECT_EQ(live().at(0).message, "worse (cleared: alarm when implausible turned off)");
    // The cleared alarm was never acknowledged, so it is still live. Raising it again revives it
    // under the same id and journal row, with the new message, instead of adding a second alarm.
    manager->raisePlausibility(kLevel, AlarmPriority::Low, "again");
    EXPECT_EQ(live().at(0).id, id);
    EXPECT_TRUE(live().at(0).active);
    EXPECT_EQ(sql("SELECT count(*), max(message) FROM alarm_journal"), "1|again\n");
}

TEST_F(AlarmFixture, SuspensionClearsTheTagsAlarmsOnly) {
    manager->applyConfig(document(json::array(
        {{{"path", "Tank/Level"},
          {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 80}}}, {"lo", {{"enabled", true}, {"setpoint", 10}, {"activeDelayMs", 1000}}}}}},
         {{"path", "Tank/LevelX"}, {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 80}}}}}}})));
    manager->evaluate(kLevel, 85);
    // Tank/LevelX begins with the text Tank/Level. It would be cleared too if suspension matched
    // paths by their first characters.
    manager->evaluate("[DEFAULT]Tank/LevelX", 85);
    manager->raisePlausibility(kLevel, AlarmPriority::High, "bad");
    const std::string hiId = live().at(0).id;
    ASSERT_TRUE(manager->acknowledge(hiId, "op"));

    EXPECT_TRUE(manager->suspendEvaluation(kLevel, false));
    auto alarms = live();
    ASSERT_EQ(alarms.size(), 2u);  // the acknowledged hi left; plausibility stays active; LevelX untouched
    EXPECT_EQ(alarms[0].limitKey, "plausibility");
    EXPECT_TRUE(alarms[0].active);
    EXPECT_EQ(alarms[1].tagPath, "[DEFAULT]Tank/LevelX");
    EXPECT_TRUE(alarms[1].active);
    // With true the plausibility alarm is cleared as well. It was not acknowledged, so it stays in
    // the list as inactive.
    EXPECT_TRUE(manager->suspendEvaluation(kLevel, true));
    EXPECT_FALSE(live().at(0).active);

    // Only a pending activation: canceled, nothing cleared.
    manager->evaluate(kLevel, 5);
    // 5 is below the lo setpoint of 10, but the 1000 ms delay has only begun. Nothing was cleared,
    // hence false, and twice the delay later no lo alarm may have appeared.
    EXPECT_FALSE(manager->suspendEvaluation(kLevel, false));
    clock.advanceMs(2000);
    manager->processDueTimers();
    for (const auto& a : live()) EXPECT_NE(a.limitKey, "lo");
}

TEST_F(AlarmFixture, FolderSummaryCountsPerPriorityWithinTheFolder) {
    manager->applyConfig(json{
        {"providers",
         json::array({{{"name", "default"},
                       {"tags", json::array({{{"path", "Tanks/T1"}, {"alarms", {{"hi", {{"enabled", true}, {"priority", "high"}}}}}},
                                             {{"path", "TanksOld/T1"}, {"alarms", {{"hi", {{"enabled", true}}}}}}})}},
                      {{"name", "plant"},
                       {"tags", json::array({{{"path", "Tanks/T2"}, {"alarms", {{"hi", {{"enabled", true}, {"priority", "high"}}}}}}})}}})}});
    // These limits name no setpoint; a value of 1 raises them and -1, further down, clears one.
    manager->evaluate("[DEFAULT]Tanks/T1", 1);
    manager->evaluate("[DEFAULT]TanksOld/T1", 1);
    manager->evaluate("[PLANT]Tanks/T2", 1);
    ostrel::core::AlarmFolder tanks{false, "DEFAULT", "Tanks"};
    auto s = manager->folderSummary(tanks, {});
    // The counts are indexed by priority: 3 is high, and 1 is what a limit gets that names none.
    // TanksOld/T1 would show up at index 1, so its 0 proves that a folder is not matched as a mere
    // text prefix.
    EXPECT_EQ(s.active[3], 1);
    EXPECT_EQ(s.activeUnacked[3], 1);
    EXPECT_EQ(s.active[1], 0);

    // With true as the first field the folder is looked up in every provider, so T1 and T2 both
    // count. The filter then sees full tag paths and leaves just the one in PLANT.
    ostrel::core::AlarmFolder anyTanks{true, "", "Tanks"};
    EXPECT_EQ(manager->folderSummary(anyTanks, {}).active[3], 2);
    EXPECT_EQ(manager->folderSummary(anyTanks, [](const std::string& p) { return p.starts_with("[PLANT]"); }).active[3], 1);
    // A default folder is not limited to Tanks, so the alarm under TanksOld is counted here.
    EXPECT_EQ(manager->folderSummary(ostrel::core::AlarmFolder{}, {}).active[1], 1);

    manager->evaluate("[DEFAULT]Tanks/T1", -1);  // cleared, unacked
    s = manager->folderSummary(tanks, {});
    // The alarm moves from one count to the other: once cleared it is no longer active, but it
    // still waits for its acknowledgement.
    EXPECT_EQ(s.active[3], 0);
    EXPECT_EQ(s.clearedUnacked[3], 1);
}
