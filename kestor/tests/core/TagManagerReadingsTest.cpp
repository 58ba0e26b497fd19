/*
 * Tests what happens to a value between device and stored tag, and then the safe states and
 * history settings. ingestReading applies the tag's scaling, filter and deadband, and returns
 * whether the result was stored; ingestUnchangedReading matters only where a filter can still move
 * the value. toDeviceValue runs the scaling backwards for writes. Properties are set before
 * readings are fed, and the readings of one tag depend on their order, since each is judged
 * against what was stored before it.
 */
#include <cmath>
#include <limits>

#include "support/LogCapture.h"
#include "TagManagerFixture.h"
#include "TagValuePrinter.h"

using namespace ostrel::core;

namespace {
const double kReadingNaN = std::numeric_limits<double>::quiet_NaN();
const double kReadingInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST_F(TagManagerFixture, DeadbandDropsSmallStepsButNeverQualityChanges) {
    addTag("d", 10.0);
    manager->setTagProperty("[DEFAULT]d", "Deadband", 0.5);
    struct Step { TagSample reading; bool stored; TagQuality after; };
    // The deadband is measured from the stored value, not from the last reading. From 10.0, 10.3
    // is 0.3 away and 9.6 is 0.4 away, so both are dropped, although they are 0.7 apart from each
    // other; 10.6 is 0.6 away and is stored. The last row moves by only 0.2 but changes the type
    // from double to int32, and that counts as a change.
    const Step steps[] = {
        {{10.3, TagQuality::Good, 1}, false, TagQuality::Good},
        {{9.6, TagQuality::Good, 1}, false, TagQuality::Good},
        {{10.6, TagQuality::Good, 1}, true, TagQuality::Good},
        {{10.7, TagQuality::Bad, 1}, true, TagQuality::Bad},    // device lost: quality change counts
        {{10.7, TagQuality::Bad, 1}, false, TagQuality::Bad},
        {{10.8, TagQuality::Good, 1}, true, TagQuality::Good},  // device back: Good again inside the deadband
        {{std::int32_t{11}, TagQuality::Good, 1}, true, TagQuality::Good},  // another alternative passes
    };
    for (const auto& s : steps) {
        EXPECT_EQ(manager->ingestReading("[DEFAULT]d", s.reading), s.stored) << std::get_if<double>(&s.reading.value);
        EXPECT_EQ(manager->readTag("[DEFAULT]d")->quality, s.after);
    }
    EXPECT_TRUE(manager->lastTagReadAt("[DEFAULT]d"));
}

TEST_F(TagManagerFixture, DisabledTagsAndRepeatedNonFiniteReadings) {
    addTag("off", 1.0);
    manager->setTagProperty("[DEFAULT]off", "Enabled", false);
    // Drops the events of registration and property change, so the count below covers the three
    // readings alone.
    events.clear();
    EXPECT_FALSE(manager->ingestReading("[DEFAULT]off", {5.0, TagQuality::Good, 1}));
    EXPECT_FALSE(manager->ingestReading("[DEFAULT]off", {5.0, TagQuality::Good, 1}));
    EXPECT_FALSE(manager->updateFromSource("[DEFAULT]off", {5.0, TagQuality::Good, 1}));
    // Three refused readings lead to a single event, and it carries the quality alone. The value
    // stays 1.0.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].qualityOnly);
    EXPECT_EQ(manager->readTag("[DEFAULT]off")->value, TagValue(1.0));
    // Only a boolean false disables a tag. The text "false" leaves it enabled, so the reading is
    // stored.
    manager->setTagProperty("[DEFAULT]off", "Enabled", std::string("false"));
    EXPECT_TRUE(manager->ingestReading("[DEFAULT]off", {5.0, TagQuality::Good, 1}));

    addTag("n", 0.0);
    EXPECT_TRUE(manager->ingestReading("[DEFAULT]n", {kReadingNaN, TagQuality::Good, 1}));
    // NaN is unequal even to itself, so a plain comparison would store it again on every poll. The
    // repeat has to be recognised as such, while a change of sign between infinities still counts.
    EXPECT_FALSE(manager->ingestReading("[DEFAULT]n", {kReadingNaN, TagQuality::Good, 1}));
    EXPECT_TRUE(manager->ingestReading("[DEFAULT]n", {-kReadingInf, TagQuality::Good, 1}));
    EXPECT_TRUE(manager->ingestReading("[DEFAULT]n", {kReadingInf, TagQuality::Good, 1}));
}

TEST_F(TagManagerFixture, ConditioningOnTheReadAndWritePaths) {
    addTag("lin", std::int32_t{0});
    manager->setTagProperties("[DEFAULT]lin", {{"ScaleMode", TagValue(std::string("Linear"))},
                                               {"ScaledHigh", TagValue(100.0)}});
    // Scaling yields a double even from an int32 reading: raw 50 in the default range of 0 to 100
    // becomes 50.0.
    EXPECT_TRUE(manager->ingestReading("[DEFAULT]lin", {std::int32_t{50}, TagQuality::Good, 1}));
    EXPECT_EQ(manager->readTag("[DEFAULT]lin")->value, TagValue(50.0));
    // The tag was registered as int32, and that type returns on the way out although the stored
    // value is now a double. 2.5 is rounded to 3, not cut to 2.
    EXPECT_EQ(manager->toDeviceValue("[DEFAULT]lin", 2.5).value, TagValue(std::int32_t{3}));
    // An unknown provider or a malformed path gives the value back as it came. The ingest calls at
    // the end of this test throw for the same paths.
    EXPECT_EQ(manager->toDeviceValue("[NOPE]lin", 2.5).value, TagValue(2.5));
    EXPECT_EQ(manager->toDeviceValue("bad", 2.5).value, TagValue(2.5));

    events.clear();
    // Without a filter, a repeated raw value cannot change the result, so nothing is stored or
    // published.
    EXPECT_FALSE(manager->ingestUnchangedReading("[DEFAULT]lin", {std::int32_t{50}, TagQuality::Good, 1}));
    EXPECT_TRUE(events.empty());

    addTag("ema", 0.0);
    manager->setTagProperties("[DEFAULT]ema", {{"ScaleMode", TagValue(std::string("ExponentialFilter"))},
                                               {"ScaleFactor", TagValue(0.5)}});
    // The first reading is taken whole as the filter's start. The next gives 0.5 * 20 + 0.5 * 10 =
    // 15; had the filter started from the registered 0.0, the result would be 12.5.
    manager->ingestReading("[DEFAULT]ema", {10.0, TagQuality::Good, 1});
    EXPECT_TRUE(manager->ingestUnchangedReading("[DEFAULT]ema", {20.0, TagQuality::Good, 1}));
    EXPECT_EQ(manager->readTag("[DEFAULT]ema")->value, TagValue(15.0));

    EXPECT_TRUE(manager->updateFromSource("[DEFAULT]lin", {std::int32_t{20}, TagQuality::Good, 1}));
    EXPECT_EQ(manager->readTag("[DEFAULT]lin")->value, TagValue(20.0));
    EXPECT_THROW(manager->updateFromSource("[NOPE]x", {1.0, TagQuality::Good, 1}), std::invalid_argument);
    EXPECT_THROW(manager->ingestReading("[NOPE]x", {1.0, TagQuality::Good, 1}), std::invalid_argument);
    EXPECT_THROW(manager->ingestReading("bad", {1.0, TagQuality::Good, 1}), std::invalid_argument);
}

TEST_F(TagManagerFixture, ConditioningProblemsAreReported) {
    LogCapture logs;
    addTag("c");
    struct Case { PropertyChanges changes; const char* line; };
    // The rows build on one another: each change set clears the property that was wrong in the row
    // before, so only the new problem is left to report. RawLow 100 clashes with RawHigh, which is
    // 100 when not set. The warnings differ in what is lost: a bad deadband setting turns off the
    // deadband, a bad scaling range lets readings through unscaled.
    const Case cases[] = {
        {{{"DeadbandMode", TagValue(std::string("x"))}},
         "warning [TagManager] Tag '[DEFAULT]c': DeadbandMode must be Absolute, Percent or Off — its deadband is off "
         "until the tag's configuration is fixed."},
        {{{"DeadbandMode", std::nullopt}, {"ScaleMode", TagValue(std::string("Linear"))}, {"RawLow", TagValue(100.0)}},
         "warning [TagManager] Tag '[DEFAULT]c': RawLow and RawHigh must differ for Linear and SquareRoot scaling — "
         "readings pass through unscaled until the tag's configuration is fixed."},
        {{{"RawLow", std::nullopt}, {"DeadbandMode", TagValue(std::string("Percent"))}, {"EngLow", TagValue(true)}},
         "warning [TagManager] Tag '[DEFAULT]c': EngLow must be a number — its deadband is off until the tag's "
         "configuration is fixed."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(manager->setTagProperties("[DEFAULT]c", c.changes));
        EXPECT_EQ(logs.count(c.line), 1) << c.line;
    }
    // A property that has no part in conditioning must not repeat a warning or add one.
    auto before = logs.lines().size();
    manager->setTagProperty("[DEFAULT]c", "Documentation", std::string("d"));
    EXPECT_EQ(logs.lines().size(), before);

    EXPECT_FALSE(manager->setTagProperty("[DEFAULT]ghost", "X", 1.0));
    manager->setTagProperty("[DEFAULT]c", "Color", std::string("red"));
    manager->setTagProperty("[DEFAULT]c", "Enabled", true);
    EXPECT_TRUE(manager->hasTagProperty("[DEFAULT]c", "Color"));
    // Property names are case-sensitive, unlike provider names.
    EXPECT_FALSE(manager->hasTagProperty("[DEFAULT]c", "enabled"));
    EXPECT_FALSE(manager->listTagProperties("[DEFAULT]c").empty());
    EXPECT_TRUE(manager->listTagProperties("[NOPE]c").empty());
}

TEST_F(TagManagerFixture, SafeStatesSelectWholeFolderNames) {
    LogCapture logs;
    // The names are chosen to be confused: two differ only in case, and "Line10" starts with
    // "Line1". All begin at 5.0, so an output that was not driven can be told by its value.
    for (const char* t : {"Valve1", "valve1", "Line1/Valve", "Line10/Valve"}) addTag(t, 5.0);
    manager->driveOutputsToSafeState("");
    EXPECT_TRUE(logs.lines().empty() || !logs.lines().back().starts_with("warning [TagManager] Driving"));

    manager->setSafeStateValue("[DEFAULT]Valve1", {0.0, TagQuality::Good, 0});
    // The provider part ignores case but the tag path does not, so this belongs to valve1 and
    // leaves the state of Valve1 alone.
    manager->setSafeStateValue("[default]valve1", {1.0, TagQuality::Good, 0});
    manager->setSafeStateValue("[DEFAULT]Line1/Valve", {2.0, TagQuality::Good, 0});
    manager->setSafeStateValue("[DEFAULT]Line10/Valve", {3.0, TagQuality::Good, 0});
    // Declaring a state for an unknown provider is accepted; the failure shows only when it is
    // driven.
    manager->setSafeStateValue("[NOPE]x", {4.0, TagQuality::Good, 0});

    // The folder has to match as a whole name. A plain prefix test would also drive Line10/Valve.
    manager->driveOutputsToSafeState("[default]Line1");
    EXPECT_TRUE(logs.has(
        "warning [TagManager] Driving 1 output tag(s) to declared safe-state for '[default]Line1' "
        "(FINDING-024/ADR-098). Ultimate fail-safe remains a PLC responsibility."));
    EXPECT_EQ(manager->readTag("[DEFAULT]Line1/Valve")->value, TagValue(2.0));
    EXPECT_EQ(manager->readTag("[DEFAULT]Line10/Valve")->value, TagValue(5.0));

    // Ten device tags, of which only valve1 has a declared state, so the log says 1 of 10.
    std::vector<std::string> device{"[DEFAULT]valve1"};
    for (int i = 0; i < 9; ++i) device.push_back("[DEFAULT]other" + std::to_string(i));
    manager->driveDeviceOutputsToSafeState(device);
    EXPECT_TRUE(logs.has(
        "warning [TagManager] Driving 1 output tag(s) to declared safe-state for 10 device tag(s) "
        "(FINDING-024/ADR-098). Ultimate fail-safe remains a PLC responsibility."));
    EXPECT_EQ(manager->readTag("[DEFAULT]valve1")->value, TagValue(1.0));
    EXPECT_EQ(manager->readTag("[DEFAULT]Valve1")->value, TagValue(5.0));

    // The states were declared with timestamp 0. Comparing with this time shows that the write
    // stamps its own.
    Ticks before = nowTicks();
    manager->driveOutputsToSafeState("");
    // An empty prefix selects all five declared states. The number counts what was selected, not
    // what succeeded: it includes '[NOPE]x', whose failure is logged while the other outputs still
    // get their values.
    EXPECT_TRUE(logs.has(
        "warning [TagManager] Driving 5 output tag(s) to declared safe-state (FINDING-024/ADR-098). Ultimate "
        "fail-safe remains a PLC responsibility."));
    EXPECT_TRUE(logs.has("error [TagManager] Safe-state write to '[NOPE]x' failed: Unknown Provider: NOPE"));
    auto v = manager->readTag("[DEFAULT]Valve1");
    EXPECT_EQ(v->value, TagValue(0.0));
    EXPECT_GE(v->timestamp, before);
    EXPECT_EQ(manager->readTag("[DEFAULT]Line10/Valve")->value, TagValue(3.0));

    manager->clearSafeStateValues();
    auto count = logs.lines().size();
    manager->driveOutputsToSafeState("");
    EXPECT_EQ(logs.lines().size(), count);
}

TEST_F(TagManagerFixture, HistorySettingsAndWiring) {
    std::vector<HistoryRoutingChange> routes;
    // Created before the callback is set, so only republishing can report it. The single route
    // below also shows that setting the callback reports nothing by itself.
    manager->createTag("DEFAULT", "h", {}, false, "db");
    manager->setHistoryRoutingCallback([&](const HistoryRoutingChange& c) { routes.push_back(c); });
    manager->republishHistoryRouting();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].fullPath, "[DEFAULT]h");
    EXPECT_TRUE(routes[0].becameHistorized);

    auto plc = addProvider("PLC");  // a provider registered later gets the callback too
    manager->createTag("PLC", "p", {}, false, "db2");
    EXPECT_EQ(routes.back().fullPath, "[PLC]p");

    // The result tells whether the tag was found. A negative interval is not refused.
    EXPECT_TRUE(manager->setHistoryMaxInterval("[DEFAULT]h", -5));
    EXPECT_FALSE(manager->setHistoryMaxInterval("[NOPE]h", 5));
    EXPECT_TRUE(manager->setHistoryConnection("[DEFAULT]h", "other"));
    EXPECT_FALSE(manager->setHistoryConnection("[DEFAULT]ghost", "other"));
    EXPECT_EQ(manager->historySnapshot("[DEFAULT]h")->connection, "other");
    EXPECT_FALSE(manager->historySnapshot("[DEFAULT]ghost"));
    // A malformed path gives an empty result here, where the ingest calls throw.
    EXPECT_FALSE(manager->historySnapshot("bad"));
}
