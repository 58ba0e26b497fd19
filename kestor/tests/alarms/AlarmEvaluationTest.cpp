// Limit evaluation: trips and clears per mode, delays with chatter, sibling
// suppression, re-trigger and contained callbacks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "AlarmFixture.h"
#include "support/LogCapture.h"

using namespace ostrel::test;
using ostrel::core::AlarmRecord;
using ostrel::core::AlarmState;
using nlohmann::json;

namespace {

// One manager sees a case's values in order, so each expectation depends on the state the earlier
// values left behind. Both vectors need the same length, because the loop indexes active by the
// position in values.
struct TripCase {
    const char* name;
    json limit;                // the "hi" limit (mode may override)
    std::vector<double> values;
    std::vector<int> active;   // after each value: 1 in alarm, 0 not (cleared or none)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of a dump of the struct's bytes.
void PrintTo(const TripCase& c, std::ostream* os) { *os << c.name; }

// AlarmFixture already derives from ::testing::Test, so only the parameter interface is mixed in.
// Each case gets its own fixture object, and with it a fresh manager and journal.
class TripAndClear : public AlarmFixture, public ::testing::WithParamInterface<TripCase> {};

}  // namespace

TEST_P(TripAndClear, FollowsTheModeAndDeadband) {
    const TripCase& c = GetParam();
    configure({{"hi", c.limit}});
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        manager->evaluate(kLevel, c.values[i]);
        const auto alarms = live();
        // An empty list is not the only form of "not in alarm": a cleared alarm that nobody
        // acknowledged stays listed with active false, so the flag has to be read as well.
        const bool active = !alarms.empty() && alarms.front().active;
        EXPECT_EQ(active, c.active[i] == 1) << c.name << " after value " << c.values[i];
    }
}

// Trip points are inclusive and the deadband edge still holds: "above" trips at 80, stays active
// at 75 (80 - 5) and clears at 74.9; "below" holds up to 12 (10 + 2). "equal" ignores its
// deadband, since 2 clears it, but tolerates a tiny difference such as 0.0000000005. For
// "bitState" the setpoint is a bit index: 16 has bit 4 set, 15 has only bits 0 to 3, and -1 has
// every bit set. Indexes 64 and -1 lie outside a 64-bit integer and never trip.
INSTANTIATE_TEST_SUITE_P(
    Modes, TripAndClear,
    ::testing::Values(
        TripCase{"above", {{"enabled", true}, {"setpoint", 80}, {"deadband", 5}}, {80, 76, 75, 74.9}, {1, 1, 1, 0}},
        TripCase{"below",
                 {{"enabled", true}, {"setpoint", 10}, {"deadband", 2}, {"mode", "belowSetpoint"}},
                 {10, 12, 12.1},
                 {1, 1, 0}},
        TripCase{"equal",
                 {{"enabled", true}, {"setpoint", 3}, {"deadband", 1}, {"mode", "equal"}},
                 {3, 2, 3.0000000005, 3.1},
                 {1, 0, 1, 0}},
        TripCase{"notEqual", {{"enabled", true}, {"setpoint", 3}, {"mode", "notEqual"}}, {3, 4, 3}, {0, 1, 0}},
        TripCase{"bit", {{"enabled", true}, {"setpoint", 4}, {"mode", "bitState"}}, {16, 15, -1}, {1, 0, 1}},
        TripCase{"bit64", {{"enabled", true}, {"setpoint", 64}, {"mode", "bitState"}}, {-1, 1e300}, {0, 0}},
        TripCase{"bitNegative", {{"enabled", true}, {"setpoint", -1}, {"mode", "bitState"}}, {-1}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A tag path or a message may hold any byte: a line break in one forges no log line.
TEST_F(AlarmFixture, TextsFromTheProjectReachTheLogEscaped) {
    LogCapture log;
    // The path holds a real line feed, while the expected log text holds a backslash followed by
    // the letter n. The manager is still addressed by the raw path; only the logged text is
    // escaped.
    const std::string path = "[DEFAULT]Tank/Le\nvel";
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}}, "Tank/Le\nvel");
    manager->evaluate(path, 85);
    manager->raisePlausibility(path, ostrel::core::AlarmPriority::High, "stuck\r\nforged line");
    EXPECT_TRUE(log.has("warning [AlarmManager] Alarm triggered: [DEFAULT]Tank/Le\\nvel (hi) value=85.000 sp=80.000"));
    EXPECT_TRUE(log.has("warning [AlarmManager] Plausibility alarm raised: [DEFAULT]Tank/Le\\nvel (high) \u2014 "
                        "stuck\\r\\nforged line"));
}

TEST_F(AlarmFixture, RaiseLogsTheValueAndJournalsOneRowPerActivation) {
    LogCapture log;
    configure({{"hiHi", {{"enabled", true}, {"setpoint", 80}, {"priority", "critical"}}}});
    manager->evaluate(kLevel, 85);
    EXPECT_TRUE(log.has("warning [AlarmManager] Alarm triggered: [DEFAULT]Tank/Level (hiHi) value=85.000 sp=80.000"));
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "[DEFAULT]Tank/Level hiHi alarm");
    EXPECT_EQ(events[0].priority, ostrel::core::AlarmPriority::Critical);
    // sql() flushes the queued journal writes before it reads, so the row is sure to be there. The
    // sqlite3 CLI separates columns with "|" and ends each row with a line feed.
    EXPECT_EQ(sql("SELECT tag_path,limit_key,priority,state,active FROM alarm_journal"),
              "[DEFAULT]Tank/Level|hiHi|critical|unacknowledged|1\n");
    // NaN and infinity are never evaluated.
    manager->evaluate(kLevel, std::numeric_limits<double>::quiet_NaN());
    // Minus infinity lies below the setpoint, so it would clear the alarm if it were evaluated
    // like an ordinary number.
    manager->evaluate(kLevel, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(live().front().active);
}

TEST_F(AlarmFixture, HiHiSuppressesHiAndHandsOverWhenFallingBetween) {
    configure({{"hiHi", {{"enabled", true}, {"setpoint", 90}}}, {"hi", {{"enabled", true}, {"setpoint", 80}}}});
    manager->evaluate(kLevel, 95);
    auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].limitKey, "hiHi");
    // 85 is under hiHi's 90 but still over hi's 80, so this one call both clears hiHi and lifts
    // its suppression of hi.
    manager->evaluate(kLevel, 85);
    alarms = live();
    ASSERT_EQ(alarms.size(), 2u);  // hiHi cleared, waiting for acknowledgement; hi raised in the same call
    EXPECT_EQ(alarms[0].limitKey, "hi");
    EXPECT_TRUE(alarms[0].active);
    EXPECT_FALSE(alarms[1].active);

    // An equality "hi" is never suppressed.
    configure({{"hiHi", {{"enabled", true}, {"setpoint", 90}}},
               {"hi", {{"enabled", true}, {"setpoint", 95}, {"mode", "equal"}}}},
              "Tank/Other");
    manager->evaluate("[DEFAULT]Tank/Other", 95);
    int count = 0;
    // Filtering by path keeps the Tank/Level alarms from the first half out of the count.
    for (const auto& a : live()) count += a.tagPath == "[DEFAULT]Tank/Other" && a.active;
    EXPECT_EQ(count, 2);
}

TEST_F(AlarmFixture, ClearedUnackedAlarmRetriggersAtOnceUnderItsIdAndAckedClearLeavesTheList) {
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}, {"activeDelayMs", 60000}}}});
    manager->evaluate(kLevel, 85);
    // Moving the clock commits nothing by itself; processDueTimers then finds the 60000 ms delay
    // expired and raises the alarm.
    clock.advanceMs(60001);
    manager->processDueTimers();
    const std::string id = live().at(0).id;
    manager->evaluate(kLevel, 70);
    EXPECT_FALSE(live().at(0).active);
    takeEvents();
    manager->evaluate(kLevel, 85);  // no delay for a re-trigger
    auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].id, id);
    EXPECT_TRUE(alarms[0].active);
    // The re-trigger reuses the journal row along with the id, so a second activation adds no row.
    EXPECT_EQ(sql("SELECT count(*) FROM alarm_journal"), "1\n");

    ASSERT_TRUE(manager->acknowledge(id, "op"));
    // Discards the acknowledgement's event, so that the count below sees only the clear.
    takeEvents();
    manager->evaluate(kLevel, 70);
    EXPECT_TRUE(live().empty());
    const auto events = takeEvents();
    // The clear is still announced although the alarm has already left the live list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].active);
    EXPECT_EQ(events[0].state, AlarmState::Acknowledged);
}

TEST_F(AlarmFixture, ActivationDelayAbsorbsChatterAndCommitsTheLastValue) {
    LogCapture log;
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}, {"activeDelayMs", 1000}}}});
    manager->evaluate(kLevel, 85);
    clock.advanceMs(500);
    manager->evaluate(kLevel, 70);
    clock.advanceMs(1000);
    manager->processDueTimers();
    EXPECT_TRUE(live().empty());
    EXPECT_TRUE(log.has("debug [AlarmManager] chatter absorbed: pending activation canceled: [DEFAULT]Tank/Level (hi)"));

    manager->evaluate(kLevel, 85);
    clock.advanceMs(600);
    // A further value over the limit updates the pending activation but does not restart its
    // delay: 600 + 401 ms passes the 1000 ms counted from the first 85. A restart at 88 would
    // leave only 401 ms elapsed, and nothing would commit.
    manager->evaluate(kLevel, 88);
    manager->processDueTimers();
    EXPECT_TRUE(live().empty());
    clock.advanceMs(401);
    manager->processDueTimers();
    const auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    // The activation time is the moment of the commit, not the moment the value first crossed the
    // limit.
    EXPECT_EQ(alarms[0].activeTime, clock.ticks.load());
    EXPECT_TRUE(log.has(
        "warning [AlarmManager] Alarm activated after 1000ms active delay: [DEFAULT]Tank/Level (hi) value=88.000"));
}

TEST_F(AlarmFixture, ClearDelayIsCanceledWhenTheValueReturnsAndCommitsWhenItHolds) {
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}, {"deadband", 5}, {"clearDelayMs", 1000}}}});
    manager->evaluate(kLevel, 85);
    const std::string id = live().at(0).id;
    manager->evaluate(kLevel, 70);
    clock.advanceMs(400);
    // 77 is below the setpoint of 80 but above the clearing edge of 75, so it could not raise a
    // new alarm yet keeps the existing one and cancels its pending clear.
    manager->evaluate(kLevel, 77);  // inside the deadband: the clear did not persist
    clock.advanceMs(1000);
    manager->processDueTimers();
    ASSERT_EQ(live().size(), 1u);
    EXPECT_TRUE(live()[0].active);
    EXPECT_EQ(live()[0].id, id);

    manager->evaluate(kLevel, 70);
    // Checks the boundary: 999 ms is too early, and the delay is due at exactly 1000 ms.
    clock.advanceMs(999);
    manager->processDueTimers();
    EXPECT_TRUE(live()[0].active);
    clock.advanceMs(1);
    manager->processDueTimers();
    EXPECT_FALSE(live()[0].active);
}

TEST_F(AlarmFixture, HiHiGoingActiveCancelsAPendingHiActivation) {
    configure({{"hiHi", {{"enabled", true}, {"setpoint", 90}}},
               {"hi", {{"enabled", true}, {"setpoint", 80}, {"activeDelayMs", 1000}}}});
    manager->evaluate(kLevel, 85);  // hi pending
    manager->evaluate(kLevel, 95);  // hiHi raised: hi's activation goes
    // Goes well past hi's 1000 ms delay, so an activation left pending would show up as a second
    // alarm.
    clock.advanceMs(2000);
    manager->processDueTimers();
    const auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].limitKey, "hiHi");
}

TEST_F(AlarmFixture, DisablingALimitClearsItsActiveAlarm) {
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}, {"lo", {{"enabled", true}, {"setpoint", 10}}}});
    manager->evaluate(kLevel, 85);
    ASSERT_TRUE(live().at(0).active);
    takeEvents();
    // All four disabled: the tag manager stops evaluating, so the new limits clear it.
    configure({{"hi", {{"enabled", false}, {"setpoint", 80}}}, {"lo", {{"enabled", false}, {"setpoint", 10}}}});
    // A tag whose limits are all disabled counts as having no alarm configuration.
    EXPECT_FALSE(manager->hasAlarmConfig(kLevel));
    const auto alarms = live();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_FALSE(alarms[0].active);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].active);
    EXPECT_EQ(sql("SELECT active FROM alarm_journal"), "0\n");

    // One limit disabled while another stays: an evaluation clears it too.
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}, {"lo", {{"enabled", true}, {"setpoint", 10}}}},
              "Tank/B");
    manager->evaluate("[DEFAULT]Tank/B", 85);
    configure({{"hi", {{"enabled", false}, {"setpoint", 80}}}, {"lo", {{"enabled", true}, {"setpoint", 10}}}},
              "Tank/B");
    for (const auto& a : live())
        if (a.tagPath == "[DEFAULT]Tank/B") EXPECT_FALSE(a.active);
}

TEST_F(AlarmFixture, AThrowingCallbackIsLoggedAndTheChangeStands) {
    LogCapture log;
    manager->setEventCallback([](const AlarmRecord&) { throw std::runtime_error("listener down"); });
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}, {"activeDelayMs", 10}}}, {"lo", {{"enabled", true}}}});
    manager->evaluate(kLevel, 85);
    clock.advanceMs(10);
    EXPECT_NO_THROW(manager->processDueTimers());
    // -1 clears hi and raises lo in one call. With hi's delayed activation, that makes the three
    // failed callbacks counted below; the cleared hi still awaits acknowledgement, so two alarms
    // are listed.
    manager->evaluate(kLevel, -1);
    EXPECT_EQ(live().size(), 2u);
    EXPECT_EQ(log.countContaining("[AlarmManager] Event callback failed for [DEFAULT]Tank/Level"), 3);
}

// Uses no fixture, because that would supply the fake clocks. Nothing here calls processDueTimers,
// so the event can only come from the manager's own thread.
TEST(AlarmDelayTimer, TheThreadCommitsADelayOnRealClocks) {
    TempDir dir;
    ostrel::core::AlarmManager manager(dir / "a.db");
    std::mutex m;
    std::condition_variable cv;
    std::vector<AlarmRecord> events;
    manager.setEventCallback([&](const AlarmRecord& r) {
        // The callback runs on another thread than the waiting test, so both access events under
        // this mutex.
        std::lock_guard l(m);
        events.push_back(r);
        cv.notify_all();
    });
    manager.applyConfig(AlarmFixture::document(
        json::array({{{"path", "T"}, {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 1}, {"activeDelayMs", 20}}}}}}})));
    manager.evaluate("[DEFAULT]T", 2);
    std::unique_lock l(m);
    // The predicate also covers an event that arrived before the wait began. Sixty seconds is only
    // the upper bound for a slow machine; the wait normally ends soon after the 20 ms delay.
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return !events.empty(); }));
}
