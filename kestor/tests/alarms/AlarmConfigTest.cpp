// Alarm vocabulary, ids and reading the limits from the configuration document.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "AlarmFixture.h"
#include "alarms/AlarmConfigReader.h"
#include "core/AlarmNames.h"
#include "support/LogCapture.h"

using namespace ostrel::core;
using namespace ostrel::test;
using nlohmann::json;

TEST(AlarmNames, ParseAndNameAsTheJournalAndApiWriteThem) {
    EXPECT_EQ(parseAlarmPriority("critical"), AlarmPriority::Critical);
    // Names are matched case-sensitively. "High" is therefore unknown and falls back to Low, the
    // same result as for an empty string.
    EXPECT_EQ(parseAlarmPriority("High"), AlarmPriority::Low);
    EXPECT_EQ(parseAlarmPriority(""), AlarmPriority::Low);
    // A number outside the enum still gets a printable name, so casting a stray value cannot
    // produce a null or empty text.
    EXPECT_STREQ(alarmPriorityName(static_cast<AlarmPriority>(9)), "low");
    EXPECT_STREQ(alarmPriorityName(AlarmPriority::Diagnostic), "diagnostic");
    EXPECT_STREQ(alarmStateName(static_cast<AlarmState>(7)), "unacknowledged");
    EXPECT_EQ(parseAlarmMode("bitState"), AlarmMode::BitState);
    // Unlike the priority parser, this one reports an unknown name as nullopt, so the caller can
    // warn and choose a default by limit key, as the next two checks show.
    EXPECT_EQ(parseAlarmMode("AboveSetpoint"), std::nullopt);
    EXPECT_EQ(defaultAlarmMode("hi"), AlarmMode::AboveSetpoint);
    EXPECT_EQ(defaultAlarmMode("loLo"), AlarmMode::BelowSetpoint);
    // Only the provider part in brackets is upper-cased; the tag path keeps its case. A path with
    // empty brackets or with none comes back unchanged.
    EXPECT_EQ(normalizeAlarmTagPath("[default]Tank"), "[DEFAULT]Tank");
    EXPECT_EQ(normalizeAlarmTagPath("[]x"), "[]x");
    EXPECT_EQ(normalizeAlarmTagPath("Tank"), "Tank");

    // Whole numbers print without a decimal point, fractions are cut to six significant digits,
    // and very large values switch to exponent form.
    const std::pair<double, const char*> numbers[] = {{80, "80"}, {-5, "-5"}, {0, "0"}, {12.5, "12.5"},
                                                       {1.0 / 3, "0.333333"}, {1e20, "1e+20"},
                                                       {-0.5, "-0.5"}};
    for (const auto& [x, text] : numbers) EXPECT_EQ(formatAlarmNumber(x), text) << x;
    // The mode picks the wording. Equal, NotEqual and BitState print the number and ignore the
    // limit key, while a setpoint mode prints the key and leaves the number out, as in "hiHi
    // alarm" for setpoint 4.
    EXPECT_EQ(defaultAlarmMessage("[DEFAULT]Pump1/State", "hi", AlarmMode::Equal, 3), "[DEFAULT]Pump1/State equals 3");
    EXPECT_EQ(defaultAlarmMessage("[D]P", "hi", AlarmMode::NotEqual, 2.5), "[D]P not equal 2.5");
    EXPECT_EQ(defaultAlarmMessage("[D]S", "lo", AlarmMode::BitState, 4), "[D]S bit 4 set");
    EXPECT_EQ(defaultAlarmMessage("[D]T", "hiHi", AlarmMode::AboveSetpoint, 4), "[D]T hiHi alarm");
}

TEST(AlarmIds, AreRandomUuidShapedAndDistinct) {
    // Checks only the 8-4-4-4-12 grouping and lower-case hex digits, not any version or variant
    // digits.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        const std::string id = newAlarmId();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a size of 10000 proves that no id came twice.
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(AlarmConfigReading, ReadsEveryProviderAndKeepsTheFirstOfADuplicate) {
    LogCapture log;
    // Mixes usable entries with ones the reader must pass over: an empty path, a tag without
    // alarms, the number 7 in place of a tag, and a string and a number in place of a provider and
    // a project. A project repeats tag A under "PLANT", with no limits.
    const json doc = {
        {"providers", json::array({{{"name", "plant"},
                                    {"tags", json::array({{{"path", "A"},
                                                           {"alarms",
                                                            {{"hi",
                                                              {{"enabled", true},
                                                               {"setpoint", 5},
                                                               {"deadband", 0.5},
                                                               {"priority", "high"},
                                                               {"message", "m"},
                                                               {"pipelineId", "p1"},
                                                               {"activeDelayMs", 1500.9},
                                                               {"clearDelayMs", -3},
                                                               {"mode", "AboveSetpoint"}}},
                                                             {"other", 1}}}},
                                                          {{"path", ""}, {"alarms", {{"hi", {{"enabled", true}}}}}},
                                                          {{"path", "NoAlarms"}},
                                                          7})}},
                                   "not an object"})},
        {"projects", json::array({{{"providers", json::array({{{"name", "PLANT"},
                                                               {"tags", json::array({{{"path", "A"}, {"alarms", json::object()}}})}}})}},
                                  3})}};
    const auto got = collectAlarmConfigs(doc);
    // Two entries are counted but one is stored: "plant" and "PLANT" both normalise to the key
    // "[PLANT]A". The first one stays, which the filled 'hi' limit below confirms, since the
    // second has an empty alarms object.
    EXPECT_EQ(got.loaded, 2u);
    ASSERT_EQ(got.configs.size(), 1u);
    const auto& hi = got.configs.at("[PLANT]A").hi;
    EXPECT_TRUE(hi.enabled);
    EXPECT_EQ(hi.setpoint, 5);
    EXPECT_EQ(hi.deadband, 0.5);
    EXPECT_EQ(hi.priority, AlarmPriority::High);
    EXPECT_EQ(hi.pipelineId, "p1");
    // The fraction is cut off, not rounded: 1500.9 becomes 1500. The negative clear delay is read
    // as it stands, without clamping.
    EXPECT_EQ(hi.activeDelayMs, 1500);
    EXPECT_EQ(hi.clearDelayMs, -3);
    // An unrecognised mode does not reject the limit. The field stays empty, the other values are
    // kept, and the warning checked below names the tag by its normalised path.
    EXPECT_EQ(hi.mode, std::nullopt);
    // A limit absent from the document reads as disabled.
    EXPECT_FALSE(got.configs.at("[PLANT]A").lo.enabled);
    EXPECT_TRUE(log.has("warning [AlarmManager] '[PLANT]A' limit 'hi': unrecognized mode 'AboveSetpoint' \u2014 "
                        "falling back to the key-based default."));
}

TEST(AlarmConfigReading, AWrongJsonTypeFailsTheWholeRead) {
    // Each case puts one value of the wrong JSON type into an otherwise good document: a number
    // for a flag, a string for a number, a string for the whole limit, a number for a name, and a
    // boolean for a delay.
    for (const json& limit : {json{{"enabled", 1}}, json{{"setpoint", "80"}}, json("hi"), json{{"priority", 3}},
                              json{{"activeDelayMs", true}}}) {
        const json doc = {{"providers", json::array({{{"tags", json::array({{{"path", "A"}, {"alarms", {{"hi", limit}}}}})}}})}};
        // Entries that are not objects are skipped in tag and provider lists, but inside a limit a
        // wrong type throws. The caller gets no partial result.
        EXPECT_THROW(collectAlarmConfigs(doc), json::type_error) << limit.dump();
    }
}

TEST_F(AlarmFixture, ApplyConfigKeepsTheLimitsWithoutProvidersAndClearsDroppedTags) {
    configure({{"hi", {{"enabled", true}, {"setpoint", 80}}}});
    // Raises an alarm that does not come from a configured limit. The value 85 then trips the 'hi'
    // limit at 80, so two alarms are live.
    manager->raisePlausibility(kLevel, AlarmPriority::Low, "p");
    manager->evaluate(kLevel, 85);
    ASSERT_TRUE(manager->hasAlarmConfig(kLevel));

    // Neither 1 nor 2 is a provider object, so the document says nothing about limits and the
    // loaded ones stay.
    manager->applyConfig(json{{"tags", json::array()}, {"providers", json::array({1, 2})}});
    EXPECT_TRUE(manager->hasAlarmConfig(kLevel));
    // The read throws before the loaded limits are replaced, so a bad document leaves both the
    // limits and the two live alarms as they were.
    EXPECT_THROW(configure({{"hi", {{"enabled", "yes"}}}}), json::type_error);
    EXPECT_TRUE(manager->hasAlarmConfig(kLevel));
    EXPECT_EQ(live().size(), 2u);

    LogCapture log;
    // This document has a usable provider that no longer lists the level tag, so here its limits
    // are dropped, in contrast to the document without providers above.
    manager->applyConfig(document(json::array({{{"path", "Other"}, {"alarms", {{"lo", {{"enabled", true}}}}}}})));
    EXPECT_FALSE(manager->hasAlarmConfig(kLevel));
    EXPECT_FALSE(manager->getAlarmConfig(kLevel));
    EXPECT_TRUE(log.has("info [AlarmManager] Loaded alarm configs for 1 tag(s); dropped 1."));
    // Dropping the tag clears its 'hi' alarm, while the plausibility alarm stays active because it
    // does not depend on the limits.
    for (const auto& a : live()) EXPECT_EQ(a.active, a.limitKey == "plausibility") << a.limitKey;
}

// The tags a live save hands back for their current values to be judged: only those whose
// limits are new or changed, and only while one of them is enabled.
TEST_F(AlarmFixture, ApplyConfigNamesTheTagsWhoseLimitsItAddsOrChanges) {
    // Tag C has no alarms and appears in none of the expected lists, so naming it would fail
    // whichever step runs.
    const auto tags = [](const json& aLimits, const json& bLimits) {
        return document(json::array({{{"path", "A"}, {"alarms", aLimits}},
                                     {{"path", "B"}, {"alarms", bLimits}},
                                     {{"path", "C"}}}));
    };
    const json hi80 = {{"hi", {{"enabled", true}, {"setpoint", 80}}}};
    const json lo5 = {{"lo", {{"enabled", true}, {"setpoint", 5}}}};
    struct Step {
        const char* what;
        json document;
        std::vector<std::string> named;
    };
    // The steps build on each other: each document is compared with the one applied just before,
    // so their order matters. Moving A's setpoint from 80 to 70 names A alone. Disabling A and
    // emptying B changes both but names neither, as no enabled limit is left. Going back to the
    // first document then names both again.
    const Step steps[] = {
        {"first apply", tags(hi80, lo5), {"[DEFAULT]A", "[DEFAULT]B"}},
        {"the same again", tags(hi80, lo5), {}},
        {"a setpoint moved", tags({{"hi", {{"enabled", true}, {"setpoint", 70}}}}, lo5), {"[DEFAULT]A"}},
        {"a deadband added", tags({{"hi", {{"enabled", true}, {"setpoint", 70}, {"deadband", 2}}}}, lo5),
         {"[DEFAULT]A"}},
        {"a delay added", tags({{"hi", {{"enabled", true}, {"setpoint", 70}, {"deadband", 2}}}},
                               {{"lo", {{"enabled", true}, {"setpoint", 5}, {"activeDelayMs", 100}}}}),
         {"[DEFAULT]B"}},
        {"every limit disabled", tags({{"hi", {{"enabled", false}, {"setpoint", 70}}}}, json::object()), {}},
        {"enabled again", tags(hi80, lo5), {"[DEFAULT]A", "[DEFAULT]B"}},
    };
    for (const auto& step : steps) {
        auto named = manager->applyConfig(step.document);
        // Sorted because the order in which applyConfig() returns the tags is not part of what is
        // checked.
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, step.named) << step.what;
    }
}
