// The journal file: order of writes, re-attachment after a restart, prune and
// a journal that cannot be opened.
#include <gtest/gtest.h>

#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "AlarmFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

using namespace ostrel::test;
using ostrel::core::AlarmState;
using nlohmann::json;

namespace {
const json kHi = {{"hi", {{"enabled", true}, {"setpoint", 80}}}};
}

TEST_F(AlarmFixture, JournalOpensWithItsThreeTablesInWal) {
    EXPECT_EQ(sql("PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'alarm%' ORDER BY name"),
              "alarm_journal\nalarm_shelve_log\nalarm_shelves\n");
}

// Acknowledge and clear racing with the raise on other threads must never
// leave a row open that the file says is finished, nor the reverse.
TEST_F(AlarmFixture, ConcurrentChangesReachTheJournalInTheOrderTheyWereMade) {
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}});
    std::atomic<bool> stop{false};
    std::thread acker([&] {
        while (!stop)
            for (const auto& a : manager->getActiveAlarms(true)) manager->acknowledge(a.id, "op");
    });
    for (int i = 0; i < 300; ++i) {
        manager->evaluate(kLevel, 85);
        manager->evaluate(kLevel, 70);
    }
    stop = true;
    acker.join();
    for (const auto& a : manager->getActiveAlarms(true)) manager->acknowledge(a.id, "op");
    ASSERT_TRUE(live().empty());
    EXPECT_EQ(sql("SELECT count(*) FROM alarm_journal WHERE active = 1 OR state = 'unacknowledged'"), "0\n");

    open();  // a restart finds nothing to haunt the live list
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}});
    EXPECT_TRUE(live().empty());
}

TEST_F(AlarmFixture, OpenRowsAreReattachedOrClosedAfterARestart) {
    configure(kHi);
    manager->evaluate(kLevel, 85);
    const std::string id = live().at(0).id;
    manager->raisePlausibility(kLevel, ostrel::core::AlarmPriority::High, "implausible");
    open();
    takeEvents();
    EXPECT_TRUE(manager->getActiveAlarms(true).empty());  // nothing live before the first configuration
    EXPECT_FALSE(manager->hasAlarmConfig(kLevel));

    LogCapture log;
    configure(kHi);
    const auto alarms = live();
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(alarms[0].id, id);
    EXPECT_TRUE(alarms[0].active);
    EXPECT_EQ(alarms[1].limitKey, "plausibility");
    EXPECT_FALSE(alarms[1].active);
    EXPECT_EQ(alarms[1].message, "implausible (cleared: gateway restarted)");
    EXPECT_TRUE(log.has("info [AlarmManager] Re-attached open journal row after restart: [DEFAULT]Tank/Level (hi)"));
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(sql("SELECT limit_key,active,message FROM alarm_journal ORDER BY limit_key"),
              "hi|1|[DEFAULT]Tank/Level hi alarm\nplausibility|0|implausible (cleared: gateway restarted)\n");

    // The re-attached alarm carries on as before.
    manager->evaluate(kLevel, 70);
    EXPECT_FALSE(live().at(0).active);
}

TEST_F(AlarmFixture, ReattachMatchesTheProviderCaseAndSupersedesAnOlderRowOfTheSameSource) {
    manager.reset();
    runProcess({"/usr/bin/sqlite3", dbPath(),
                "INSERT INTO alarm_journal VALUES ('new','[default]Tank/Level','hi','m','weird','unacknowledged',1,2000,0,'');"
                "INSERT INTO alarm_journal VALUES ('old','[DEFAULT]Tank/Level','hi','m','high','unacknowledged',1,1000,0,'');"
                "INSERT INTO alarm_journal VALUES ('gone','[DEFAULT]Gone','hi','m','high','acknowledged',1,500,0,'');"});
    open();
    configure(kHi);
    const auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].id, "new");
    EXPECT_EQ(alarms[0].tagPath, kLevel);
    EXPECT_EQ(alarms[0].priority, ostrel::core::AlarmPriority::Low);  // unknown priority text reads as low
    EXPECT_EQ(sql("SELECT id,state,active,acked_by FROM alarm_journal ORDER BY id"),
              "gone|acknowledged|0|\nnew|unacknowledged|1|\nold|acknowledged|0|system (superseded after restart)\n");
}

TEST_F(AlarmFixture, PruneRemovesOnlyOldFinishedRows) {
    ASSERT_EQ(sql("INSERT INTO alarm_journal VALUES ('a','[D]x','hi','m','low','acknowledged',0,100,0,'');"
                  "INSERT INTO alarm_journal VALUES ('b','[D]x','hi','m','low','unacknowledged',0,100,0,'');"
                  "INSERT INTO alarm_journal VALUES ('c','[D]x','hi','m','low','acknowledged',1,100,0,'');"
                  "INSERT INTO alarm_journal VALUES ('d','[D]x','hi','m','low','normal',0,100,0,'');"
                  "INSERT INTO alarm_journal VALUES ('e','[D]x','hi','m','low','acknowledged',0,5000,0,'');"
                  "INSERT INTO alarm_shelve_log (log_time,event,alarm_id,tag_path,limit_key,username,reason) VALUES "
                  "(100,'shelve','a','[D]x','hi','u','r'),(9000,'shelve','a','[D]x','hi','u','r');"),
              "");
    EXPECT_EQ(manager->pruneJournalBatch(1000 * 10'000, 0), 0);
    EXPECT_EQ(manager->pruneJournalBatch(1000 * 10'000, 1), 1);
    EXPECT_EQ(manager->pruneJournalBatch(1000 * 10'000, 500), 1);
    EXPECT_EQ(manager->pruneJournalBatch(1000 * 10'000, 500), 0);
    EXPECT_EQ(sql("SELECT group_concat(id) FROM (SELECT id FROM alarm_journal ORDER BY id)"), "b,c,e\n");
    EXPECT_EQ(sql("SELECT log_time FROM alarm_shelve_log"), "9000\n");
}

TEST_F(AlarmFixture, JournalQueriesAreNewestFirstAndBoundedInclusively) {
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}, {"lo", {{"enabled", true}, {"setpoint", 10}}}});
    const std::int64_t t0 = clock.nowMs();
    manager->evaluate(kLevel, 85);
    clock.advanceMs(10);
    manager->evaluate(kLevel, 5);
    manager->flushJournal();
    auto rows = manager->queryJournal(-1, 0, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].limitKey, "lo");
    EXPECT_EQ(manager->queryJournal(-1, t0 + 10, 0).size(), 1u);
    EXPECT_EQ(manager->queryJournal(-1, 0, t0).size(), 1u);
    EXPECT_EQ(manager->queryJournal(1, 0, 0).size(), 1u);
}

// Another writer holding the file (as a full or failing disk would) only delays the raise and
// the acknowledgement: both reach the journal, in order, once the file takes writes again, and
// meanwhile a chattering alarm's updates wait as one. A refusal that will not pass (here a
// trigger's) loses that one write and holds nothing up.
TEST_F(AlarmFixture, AWriteTheFileRefusesForNowWaitsUntilItIsTaken) {
    manager->applyConfig(document(json::array({{{"path", "Tank/Level"}, {"alarms", kHi}},
                                               {{"path", "Tank/Other"}, {"alarms", kHi}}})));
    SQLite::Database other(dbPath(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    LogCapture log;
    manager->evaluate(kLevel, 85);
    const std::string id = live().at(0).id;
    for (int i = 0; i < 500; ++i) {
        manager->evaluate(kLevel, 70);
        manager->evaluate(kLevel, 85);
    }
    ASSERT_TRUE(manager->acknowledge(id, "op"));
    ASSERT_TRUE(eventually([&] { return log.countContaining("[AlarmManager] persistInsert failed") == 1; }));
    EXPECT_EQ(manager->pendingJournalWrites(), 2u);
    other.exec("COMMIT");
    EXPECT_EQ(sql("SELECT id,state,acked_by,active FROM alarm_journal"), id + "|acknowledged|op|1\n");
    EXPECT_EQ(log.countContaining("[AlarmManager] persistInsert failed"), 1);  // said once, not per attempt

    other.exec("CREATE TRIGGER refuse BEFORE INSERT ON alarm_journal WHEN NEW.tag_path = '[DEFAULT]Tank/Other' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    manager->evaluate("[DEFAULT]Tank/Other", 85);
    manager->evaluate(kLevel, 70);
    EXPECT_EQ(sql("SELECT tag_path,active FROM alarm_journal"), "[DEFAULT]Tank/Level|0\n");
    EXPECT_EQ(log.countContaining("[AlarmManager] persistInsert failed: refused"), 1);
}

// A file that keeps refusing must not let the waiting writes use up memory: past the bound new
// activations are dropped, said once when the queue fills and counted when writes resume.
TEST_F(AlarmFixture, WritesPastTheQueueBoundAreDroppedWhileTheFileRefuses) {
    manager.reset();
    manager = std::make_unique<ostrel::core::AlarmManager>(
        dbPath(), ostrel::core::AlarmManager::Options{clock.clocks(), false, 8});
    json tags = json::array();
    for (int i = 0; i < 50; ++i) tags.push_back({{"path", "Tank/T" + std::to_string(i)}, {"alarms", kHi}});
    manager->applyConfig(document(tags));
    SQLite::Database other(dbPath(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    LogCapture log;
    manager->evaluate("[DEFAULT]Tank/T0", 85);
    // The first activation is the writer's, waiting for the file; eight more fit behind it.
    ASSERT_TRUE(eventually([&] { return log.countContaining("[AlarmManager] persistInsert failed") == 1; }));
    for (int i = 1; i < 50; ++i) manager->evaluate("[DEFAULT]Tank/T" + std::to_string(i), 85);
    EXPECT_EQ(live().size(), 50u);  // the live list still has every alarm
    EXPECT_EQ(manager->pendingJournalWrites(), 9u);
    ASSERT_TRUE(eventually([&] { return log.countContaining("[AlarmManager] The journal queue is full (8 writes)"); }));

    other.exec("COMMIT");
    EXPECT_EQ(sql("SELECT count(*) FROM alarm_journal"), "9\n");
    EXPECT_EQ(log.countContaining("journal write(s) were dropped"), 1);
    EXPECT_EQ(log.countContaining("; 41 journal write(s) were dropped while the queue was full."), 1);
    EXPECT_EQ(log.countContaining("[AlarmManager] The journal queue is full"), 1);

    // The episode is over: the next change is written again.
    manager->evaluate("[DEFAULT]Tank/T0", 70);
    EXPECT_EQ(sql("SELECT active FROM alarm_journal WHERE tag_path = '[DEFAULT]Tank/T0'"), "0\n");
}

// A stop while the file still refuses: each waiting write gets its last try, and the log says
// so in two lines, not two a write.
TEST_F(AlarmFixture, WritesLostAtTheStopAreSaidOnce) {
    json tags = json::array();
    for (int i = 0; i < 20; ++i) tags.push_back({{"path", "Tank/T" + std::to_string(i)}, {"alarms", kHi}});
    manager->applyConfig(document(tags));
    SQLite::Database other(dbPath(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    LogCapture log;
    for (int i = 0; i < 20; ++i) manager->evaluate("[DEFAULT]Tank/T" + std::to_string(i), 85);
    ASSERT_TRUE(eventually([&] { return log.countContaining("[AlarmManager] persistInsert failed") == 1; }));
    manager.reset();
    EXPECT_EQ(log.countContaining("[AlarmManager] persistInsert failed"), 1);
    EXPECT_EQ(log.countContaining("[AlarmManager] A journal write was lost at shutdown"), 1);
    EXPECT_EQ(log.countContaining("[AlarmManager] 20 journal writes in all were lost at shutdown"), 1);
    other.exec("COMMIT");
}

TEST(AlarmJournalMissing, TheManagerWorksInMemoryWithoutItsFile) {
    LogCapture log;
    ostrel::core::AlarmManager manager("/nonexistent-dir/ostrel_alarms.db",
                                       ostrel::core::AlarmManager::Options{{}, false});
    EXPECT_EQ(log.countContaining("[AlarmManager] Failed to open journal at /nonexistent-dir/ostrel_alarms.db"), 1);
    manager.applyConfig(AlarmFixture::document(json::array({{{"path", "Tank/Level"}, {"alarms", kHi}}})));
    manager.evaluate(kLevel, 85);
    const auto alarms = manager.getActiveAlarms(false);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_TRUE(manager.acknowledge(alarms[0].id, "op"));
    EXPECT_EQ(manager.shelve(alarms[0].id, "op", "maintenance", 60000), ostrel::core::ShelveResult::Shelved);
    manager.flushJournal();
    EXPECT_TRUE(manager.queryJournal(-1, 0, 0).empty());
    EXPECT_TRUE(manager.getShelveLog(-1).empty());
    EXPECT_EQ(manager.pruneJournalBatch(0, 500), 0);
}
