/*
 * Checks how the quality monitor judges written values against range, rate and stuck limits, and
 * how its verdicts show up as tag quality, log lines and alarms. In the fixture a write goes to
 * the manager, whose change event is passed to the monitor; the monitor then lowers the tag's
 * quality and raises or clears an alarm on the fake. Stuck values are found by calling `sweep`
 * with a chosen time. Limits have to be applied before the writes they should judge.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "TagManagerFixture.h"
#include "core/TagQualityMonitor.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {

// The monitor's clock always returns this value, so time passes only through the timestamps of
// writes and the argument given to sweep.
constexpr Ticks kT0 = 17'000'000'000'000'000;
constexpr Ticks kSec = kTicksPerSecond;
const std::string kTank = "[DEFAULT]Tank/Level";

// value() throws if the settings do not parse, so a mistake in a test's JSON fails that test at
// once.
QualitySettings settingsOf(const char* text) { return parseQualitySettings(json::parse(text)).value(); }

struct QualityMonitorTest : TagManagerFixture {
    FakeAlarmManager alarms;
    std::unique_ptr<TagQualityMonitor> monitor;

    QualityMonitorTest() {
        manager->setAlarmManager(&alarms);
        // The monitor is created before the subscription, whose callback dereferences it on every
        // change.
        monitor = std::make_unique<TagQualityMonitor>(manager.get(), [] { return kT0; });
        manager->subscribeAll([this](const TagChangeEvent& e) { monitor->onTagChange(e); });
        addTag("Tank/Level", 0.0);
    }
    // The fake belongs to this derived fixture and is destroyed before the manager in the base, so
    // it is detached first.
    ~QualityMonitorTest() override { manager->setAlarmManager(nullptr); }

    // applyLimits takes the full set, so calling this for one tag drops the limits of all others.
    void limit(const std::string& path, const char* text) { monitor->applyLimits({{path, settingsOf(text)}}); }
    void write(double v, Ticks at, const std::string& path = kTank) {
        manager->writeTag(path, {v, TagQuality::Good, at});
    }
    TagQuality quality(const std::string& path = kTank) { return manager->readTag(path)->quality; }
};

}  // namespace

TEST_F(QualityMonitorTest, OutOfRangeValueLowersQualityAndKeepsOneAlarm) {
    limit(kTank, R"({"max":10,"alarm":{"enabled":true,"priority":"high"}})");
    LogCapture log;
    // Both writes arrive as Good and are judged anew, hence two warnings, but the alarm raised by
    // the first is not raised again by the second.
    write(20, kT0);
    write(25, kT0 + kSec);
    EXPECT_EQ(quality(), TagQuality::Bad);
    EXPECT_EQ(log.count("warning [TagQualityMonitor] '[DEFAULT]Tank/Level' \u2014 value outside its plausible range "
                        "(quality \u2192 Bad)"),
              2);
    EXPECT_EQ(alarms.take(),
              std::vector<std::string>{"raise [DEFAULT]Tank/Level 3 [DEFAULT]Tank/Level implausible: value outside "
                                       "its plausible range"});
    // A value back in range restores Good and clears the alarm, with an empty reason.
    write(5, kT0 + 2 * kSec);
    EXPECT_EQ(quality(), TagQuality::Good);
    EXPECT_EQ(alarms.take(), std::vector<std::string>{"clear [DEFAULT]Tank/Level ()"});
}

TEST_F(QualityMonitorTest, RateVerdictsAndEarlierTimestamps) {
    limit(kTank, R"({"maxRatePerSec":1})");
    write(0, kT0);
    // Five units in one second against a limit of one per second. A rate violation lowers the
    // quality to Uncertain, where a range violation gives Bad.
    write(5, kT0 + kSec);
    EXPECT_EQ(quality(), TagQuality::Uncertain);
    EXPECT_EQ(monitor->stateOf(kTank)->verdict, PlausibilityVerdict::RateExceeded);
    write(100, kT0 - kSec);  // older than the last sample: no rate test
    auto state = monitor->stateOf(kTank);
    EXPECT_EQ(state->verdict, PlausibilityVerdict::Plausible);
    // The older sample still becomes the new reference, so the last change time moves backwards.
    EXPECT_EQ(state->lastChangeTime, kT0 - kSec);
    EXPECT_EQ(quality(), TagQuality::Good);
}

TEST_F(QualityMonitorTest, StuckValueIsReportedOncePerStuckPeriod) {
    limit(kTank, R"({"stuckAfterSec":60,"alarm":{"enabled":true}})");
    write(5, kT0);
    LogCapture log;
    // One tick short of 60 seconds is not stuck yet; exactly 60 seconds is.
    monitor->sweep(kT0 + 60 * kSec - 1);
    EXPECT_EQ(quality(), TagQuality::Good);
    monitor->sweep(kT0 + 60 * kSec);
    // Still stuck, but already reported, so neither a second warning nor a second alarm follows.
    monitor->sweep(kT0 + 61 * kSec);
    EXPECT_EQ(log.count("warning [TagQualityMonitor] '[DEFAULT]Tank/Level' \u2014 value unchanged past its stuck limit "
                        "(quality \u2192 Uncertain)"),
              1);
    EXPECT_EQ(quality(), TagQuality::Uncertain);
    EXPECT_EQ(alarms.take(), std::vector<std::string>{"raise [DEFAULT]Tank/Level 1 [DEFAULT]Tank/Level implausible: "
                                                      "value unchanged past its stuck limit"});

    write(5, kT0 + 62 * kSec);  // the same value: still stuck
    EXPECT_EQ(monitor->stateOf(kTank)->verdict, PlausibilityVerdict::Stuck);
    EXPECT_TRUE(alarms.take().empty());

    // Only a different value ends the stuck period, and with it the alarm.
    write(6, kT0 + 63 * kSec);
    EXPECT_FALSE(monitor->stateOf(kTank)->stuck);
    EXPECT_EQ(alarms.take(), std::vector<std::string>{"clear [DEFAULT]Tank/Level ()"});
}

TEST_F(QualityMonitorTest, SweepNeverRaisesABadOrStaleQuality) {
    for (auto held : {TagQuality::Bad, TagQuality::Stale}) {
        limit(kTank, R"({"stuckAfterSec":10})");
        write(5, kT0);
        // Stuck on its own means Uncertain, which ranks above both held qualities. The sweep has
        // to record the stuck state without lifting the tag to it.
        manager->setQuality(kTank, held);
        monitor->sweep(kT0 + 10 * kSec);
        EXPECT_TRUE(monitor->stateOf(kTank)->stuck);
        EXPECT_EQ(quality(), held);
        write(7, kT0 + 11 * kSec);
        // Removes the limits so that the next round applies them afresh.
        monitor->applyLimits({});
    }
    // Out of range and stuck: the verdict stays OutOfRange and the tag stays Bad.
    limit(kTank, R"({"stuckAfterSec":10,"max":1})");
    write(5, kT0);
    monitor->sweep(kT0 + 10 * kSec);
    EXPECT_EQ(monitor->stateOf(kTank)->verdict, PlausibilityVerdict::OutOfRange);
    EXPECT_EQ(quality(), TagQuality::Bad);
}

TEST_F(QualityMonitorTest, AlarmEvaluationDisabledClearsTheAlarm) {
    limit(kTank, R"({"max":10,"alarm":{"enabled":true}})");
    write(20, kT0);
    alarms.take();
    ASSERT_TRUE(manager->setTagProperty(kTank, "AlarmEvalEnabled", false));
    // The property takes effect on the alarm at the next judged write. The quality is still
    // lowered, because only the alarm side is switched off.
    write(30, kT0 + kSec);
    EXPECT_EQ(quality(), TagQuality::Bad);
    EXPECT_EQ(alarms.take(), std::vector<std::string>{"clear [DEFAULT]Tank/Level (alarm evaluation disabled on the tag)"});
}

TEST_F(QualityMonitorTest, NewLimitsReconcileRaisedAlarms) {
    addTag("Pump/Flow", 0.0);
    const std::string flow = "[DEFAULT]Pump/Flow";
    monitor->applyLimits({{kTank, settingsOf(R"({"max":10,"alarm":{"enabled":true}})")},
                          {flow, settingsOf(R"({"max":10,"alarm":{"enabled":true}})")}});
    write(20, kT0);
    write(20, kT0, flow);
    alarms.take();

    // Tank's priority changes, Flow's block disappears.
    monitor->applyLimits({{kTank, settingsOf(R"({"max":10,"alarm":{"enabled":true,"priority":"critical"}})")}});
    // No write happens in between: applying the limits compares them with the raised alarms. The
    // changed priority is raised again as 4 without a clear first, and the tag that lost its block
    // is cleared with a reason.
    EXPECT_EQ(alarms.take(),
              (std::vector<std::string>{"clear [DEFAULT]Pump/Flow (plausibility checks removed from the tag)",
                                        "raise [DEFAULT]Tank/Level 4 [DEFAULT]Tank/Level implausible: value outside "
                                        "its plausible range"}));
    EXPECT_EQ(monitor->limitCount(), 1u);
    EXPECT_TRUE(monitor->stateOf(kTank)->hasSample);  // runtime state carried over

    // The range limit stays and only its alarm is turned off, so the alarm still standing must be
    // cleared.
    monitor->applyLimits({{kTank, settingsOf(R"({"max":10,"alarm":{"enabled":false}})")}});
    EXPECT_EQ(alarms.take(), std::vector<std::string>{"clear [DEFAULT]Tank/Level (alarm when implausible turned off)"});

    // A block without limits is not watched at all.
    monitor->applyLimits({{kTank, settingsOf(R"({"alarm":{"enabled":false}})")}});
    EXPECT_EQ(monitor->limitCount(), 0u);
}

TEST_F(QualityMonitorTest, IgnoresWhatItCannotJudge) {
    addTag("Pump/Running", false);
    addTag("Pump/Mode", std::string("auto"));
    monitor->applyLimits({{"[DEFAULT]Pump/Running", settingsOf(R"({"stuckAfterSec":1})")},
                          {"[DEFAULT]Pump/Mode", settingsOf(R"({"max":1})")},
                          {kTank, settingsOf(R"({"max":1})")}});
    manager->writeTag("[DEFAULT]Pump/Running", {true, TagQuality::Good, kT0});
    manager->writeTag("[DEFAULT]Pump/Mode", {std::string("x"), TagQuality::Good, kT0});
    manager->writeTag(kTank, {50.0, TagQuality::Uncertain, kT0});  // not a Good value
    monitor->sweep(kT0 + 100 * kSec);
    // None of the three writes becomes a sample: a boolean and a text are not judged, and neither
    // is a number that arrives with less than Good quality. With no sample, the later sweep has
    // nothing to call stuck.
    EXPECT_FALSE(monitor->stateOf("[DEFAULT]Pump/Running")->hasSample);
    EXPECT_FALSE(monitor->stateOf("[DEFAULT]Pump/Mode")->hasSample);
    EXPECT_FALSE(monitor->stateOf(kTank)->hasSample);
    EXPECT_EQ(quality(), TagQuality::Uncertain);
}

TEST_F(QualityMonitorTest, SweepThreadRunsOnlyForStuckLimits) {
    {
        LogCapture log;
        limit(kTank, R"({"max":10})");
        monitor->start();
        // A range limit is judged as the write comes in, so start() has no need of a thread here.
        EXPECT_FALSE(monitor->sweepRunning());
        EXPECT_TRUE(log.has("debug [TagQualityMonitor] no stuckAfterSec limits \u2014 sweep thread not started"));
    }
    LogCapture log;
    // start() was already called, so applying the first stuck limit is enough to bring the thread
    // up.
    limit(kTank, R"({"stuckAfterSec":5})");
    EXPECT_TRUE(monitor->sweepRunning());
    monitor->applyLimits({});
    EXPECT_TRUE(monitor->sweepRunning());  // never stopped because the limits went away
    monitor->stop();
    EXPECT_FALSE(monitor->sweepRunning());
    EXPECT_TRUE(log.has("info [TagQualityMonitor] stuck sweep started"));
    EXPECT_TRUE(log.has("info [TagQualityMonitor] stuck sweep stopped"));
}

TEST(QualityMonitorAlone, KeepsVerdictsWithoutATagManager) {
    TagQualityMonitor monitor(nullptr);
    monitor.applyLimits({{kTank, settingsOf(R"({"min":0,"stuckAfterSec":1})")}});
    // The event is built by hand, as no manager is there to publish it. -1 is below the minimum of
    // 0.
    monitor.onTagChange(TagChangeEvent{kTank, "Tank/Level", "DEFAULT", -1.0, TagQuality::Good, kT0});
    EXPECT_EQ(monitor.stateOf(kTank)->verdict, PlausibilityVerdict::OutOfRange);
    // One second after the sample the stuck limit is reached, and the state is kept though there
    // is no tag whose quality could be lowered.
    monitor.sweep(kT0 + kSec);
    EXPECT_TRUE(monitor.stateOf(kTank)->stuck);
}
