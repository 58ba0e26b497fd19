/*
 * Applies JSON policy documents to a live tag manager and checks what takes effect: write-rate
 * limits, safe states, history routing, plausibility limits and tag groups. `PolicyTest` registers
 * a few tags of different types, `apply` parses a document and runs it, and small probes such as
 * `limited` and `driven` then find the outcome by acting on the tags. Expected problems are read
 * from the captured log, since a bad entry costs a warning or an error and not the whole run.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "TagManagerFixture.h"
#include "TagValuePrinter.h"
#include "core/TagGroupManager.h"
#include "core/TagPolicyApplier.h"
#include "core/TagQualityMonitor.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {

struct PolicyTest : TagManagerFixture {
    // Built without a tag manager, as these tests only ask which limits arrived.
    TagQualityMonitor monitor{nullptr};

    PolicyTest() {
        // The initial values fix the tag types that safe states are converted to: A is int32, B
        // double and Wide int64.
        addProvider("PLANT");
        addTag("A", 0);
        addTag("B", 0.0);
        addTag("Wide", std::int64_t{0});
        addTag("Pump", 0, false, "PLANT");
    }

    void apply(const char* document, TagGroupManager* groups = nullptr) {
        applyTagPolicies(json::parse(document), *manager, groups, &monitor);
    }
    // Whether a write-rate limit of one write per second holds on the tag.
    bool limited(const std::string& path) {
        // The first call uses up the allowance, so only a limit of one refuses the second. The
        // probe spends that allowance itself.
        manager->tryAcquireWrite(path);
        return !manager->tryAcquireWrite(path);
    }
    // Without a configured safe state the tag keeps its value, so the result shows whether one was
    // set. The tag has to exist, because the read is dereferenced unchecked.
    TagValue driven(const std::string& path) {
        manager->driveOutputsToSafeState(path);
        return manager->readTag(path)->value;
    }
    std::string historyOf(const std::string& path) { return manager->historySnapshot(path)->connection; }
};

}  // namespace

TEST(SafeStateValue, ConvertsByJsonTypeAndRefusesIntegersThatDoNotFit) {
    using T = TagValueIndex;
    // The result has two layers: an error for an integer that does not fit, and otherwise an
    // optional that is empty when the JSON type has no tag value.
    const auto value = [](const char* text, std::optional<T> type = std::nullopt) {
        return parseSafeStateValue(json::parse(text), type);
    };
    // With no target type the JSON spelling decides: 1 becomes an int32 and 1.0 a double.
    EXPECT_EQ(value("1")->value(), TagValue{1});
    EXPECT_EQ(value("1.0")->value(), TagValue{1.0});
    EXPECT_EQ(value("true")->value(), TagValue{true});
    EXPECT_EQ(value(R"("open")")->value(), TagValue{std::string("open")});
    EXPECT_EQ(value("-2147483648")->value(), TagValue{std::numeric_limits<std::int32_t>::min()});
    for (const char* none : {"null", "{}", "[1]"}) EXPECT_EQ(value(none).value(), std::nullopt) << none;

    EXPECT_EQ(value("5000000000", T::Int64)->value(), TagValue{std::int64_t{5000000000}});
    EXPECT_EQ(value("5000000000", T::Double)->value(), TagValue{5e9});
    // Without a type, integers are held to int32, so five billion is refused here though it passes
    // above as int64 and as double.
    EXPECT_EQ(value("5000000000").error(), "5000000000 that does not fit the tag's int32 type");
    EXPECT_EQ(value("-5000000000", T::Bool).error(), "-5000000000 that does not fit the tag's bool type");
    // This is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
    EXPECT_EQ(value("18446744073709551615", T::Int64).error(),
              "18446744073709551615 that does not fit the tag's int64 type");
}

TEST_F(PolicyTest, WriteRatesAndSafeStatesFollowTheDocument) {
    apply(R"({"providers":[
        {"tags":[{"path":"A","maxWritesPerSec":1,"safeState":7},{"path":"B","safeState":2.5},
                 {"path":"","maxWritesPerSec":1},{"maxWritesPerSec":1}]},
        {"name":"plant","tags":[{"path":"Pump","maxWritesPerSec":1}]}]})");
    // The provider entry without a name stands for DEFAULT, and "plant" reaches PLANT. Entries
    // with an empty or absent path are passed over.
    EXPECT_TRUE(limited("[DEFAULT]A"));
    EXPECT_TRUE(limited("[PLANT]Pump"));
    EXPECT_FALSE(limited("[DEFAULT]B"));
    EXPECT_EQ(driven("[DEFAULT]A"), TagValue{7});
    EXPECT_EQ(driven("[DEFAULT]B"), TagValue{2.5});

    // Removed from the document: gone at the next run.
    apply(R"({"providers":[{"tags":[{"path":"A"}]}]})");
    EXPECT_FALSE(limited("[DEFAULT]A"));
    EXPECT_FALSE(limited("[PLANT]Pump"));
    // The earlier drive left 7 in the tag. Writing 1 first shows that the next drive changes
    // nothing, so the safe state is really gone.
    manager->writeTag("[DEFAULT]A", good(1));
    EXPECT_EQ(driven("[DEFAULT]A"), TagValue{1});
}

TEST_F(PolicyTest, OneBadMemberIsSkippedAndTheRunGoesOn) {
    LogCapture log;
    apply(R"({"providers":[
        {"name":5,"tags":[{"path":"A","maxWritesPerSec":1}]},
        {"defaultHistoryConnection":7,"tags":[
            {"path":5,"maxWritesPerSec":1},
            {"path":"A","maxWritesPerSec":"fast","safeState":3},
            {"path":"Wide","safeState":5000000000,"maxWritesPerSec":1},
            {"path":"B","safeState":5000000000,"historyConnection":3}]},
        {"name":"PLANT","tags":[{"path":"Pump","maxWritesPerSec":1}]}]})");
    // No limit arrives from either entry: the provider whose name is 5 is skipped whole rather
    // than taken for DEFAULT, and "fast" is not a number. The safe state beside "fast" is still
    // applied.
    EXPECT_FALSE(limited("[DEFAULT]A"));
    EXPECT_EQ(driven("[DEFAULT]A"), TagValue{3});
    EXPECT_EQ(driven("[DEFAULT]Wide"), TagValue{std::int64_t{5000000000}});
    // The same number that an int32 tag refuses is converted for a double tag, and the bad history
    // setting next to it does not hold it back.
    EXPECT_EQ(driven("[DEFAULT]B"), TagValue{5e9});
    EXPECT_TRUE(limited("[DEFAULT]Wide"));
    EXPECT_TRUE(limited("[PLANT]Pump"));
    EXPECT_EQ(log.countContaining("[TagPolicyApply] A provider's 'name' is not text"), 1);
    EXPECT_TRUE(log.has("warning [TagPolicyApply] Provider 'DEFAULT' has a defaultHistoryConnection that is not "
                        "text \u2014 ignored"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] A tag of provider 'DEFAULT' has a 'path' that is not text \u2014 "
                        "skipped"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[DEFAULT]A' has a maxWritesPerSec that is not a number \u2014 no "
                        "write limit applied"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[DEFAULT]B' has an unresolvable history configuration "
                        "(historyConnection must be text) \u2014 left unhistorized"));

    // Removes the 3 set by the first run, so that a value driven below could only come from the
    // second document.
    manager->replaceSafeStateValues({});
    apply(R"({"providers":[{"tags":[{"path":"A","safeState":5000000000}]}]})");
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[DEFAULT]A' has a safeState 5000000000 that does not fit the "
                        "tag's int32 type \u2014 no safe state applied"));
    // Starts from a known value: if the refused number had left a safe state behind, the drive
    // would replace the 1.
    manager->writeTag("[DEFAULT]A", good(1));
    EXPECT_EQ(driven("[DEFAULT]A"), TagValue{1});
}

TEST_F(PolicyTest, HistoryRoutingAndHeartbeats) {
    // Set by hand before the run to show that a tag without a history key is not moved to the
    // provider's default connection.
    manager->setHistoryConnection("[DEFAULT]B", "archive");
    LogCapture log;
    apply(R"({"historian":{"connections":[{"name":"main"},{"name":"archive"}]},
              "providers":[{"defaultHistoryConnection":"main","tags":[
                {"path":"A","historyEnabled":true,"historyMaxIntervalSec":10.5},
                {"path":"Wide","historyConnection":"archive","historyMaxIntervalSec":60},
                {"path":"Pump","historyEnabled":"yes"},
                {"path":"B"}]},
               {"name":"PLANT","tags":[{"path":"Pump","historyEnabled":true}]}]})");
    // A names no connection and takes the provider's default. Its interval of 10.5 turns off only
    // the heartbeat, not the history.
    EXPECT_EQ(historyOf("[DEFAULT]A"), "main");
    EXPECT_EQ(historyOf("[DEFAULT]Wide"), "archive");
    EXPECT_EQ(historyOf("[DEFAULT]B"), "archive");  // no history key: left as it was
    // PLANT has no default connection, so enabling history there cannot be resolved and the tag
    // stays without one.
    EXPECT_EQ(historyOf("[PLANT]Pump"), "");
    EXPECT_TRUE(log.has("info [TagPolicyApply] history for '[DEFAULT]A' -> 'main' (live)"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[DEFAULT]A' has an invalid historyMaxIntervalSec "
                        "(historyMaxIntervalSec must be a whole number of seconds) -- heartbeat left off"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[DEFAULT]Pump' has a non-boolean historyEnabled \u2014 left "
                        "unhistorized"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[PLANT]Pump' has an unresolvable history configuration "
                        "(historyEnabled requires historyConnection; configured connections: [main, archive]) \u2014 "
                        "left unhistorized"));
}

// Connection names are the project file's text: they reach the log escaped, on their one line.
TEST_F(PolicyTest, ConnectionNamesReachTheLogEscaped) {
    LogCapture log;
    apply(R"({"historian":{"connections":[{"name":"a\nb"},{"name":"c"}]},
              "providers":[{"tags":[{"path":"A","historyConnection":"x\ny"},{"path":"B","historyEnabled":true}]}]})");
    // The raw string hands the JSON parser an escape, so the name holds a real newline that the
    // log has to escape again. The name is also not among the configured connections, and the
    // routing is applied all the same.
    EXPECT_TRUE(log.has("info [TagPolicyApply] history for '[DEFAULT]A' -> 'x\\ny' (live)"));
    EXPECT_TRUE(log.has("warning [TagPolicyApply] '[DEFAULT]B' has an unresolvable history configuration "
                        "(historyEnabled requires historyConnection; configured connections: [a\\nb, c]) \u2014 "
                        "left unhistorized"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(PolicyTest, PlausibilityLimitsReachTheMonitor) {
    LogCapture log;
    apply(R"({"providers":[{"tags":[
        {"path":"A","quality":{"max":10}},
        {"path":"B","quality":{"alarm":{"enabled":false}}},
        {"path":"Wide","quality":{"stuckAfterSec":0.5}}]},
        {"projects":[]}],
        "projects":[{"providers":[{"name":"plant","tags":[{"path":"Pump","quality":{"min":0}}]}]}]})");
    // Only A and the pump nested under "projects" count. B's block has an alarm setting but no
    // limit, and Wide's half second is below the minimum of one.
    EXPECT_EQ(monitor.limitCount(), 2u);
    EXPECT_TRUE(monitor.stateOf("[PLANT]Pump"));
    EXPECT_TRUE(log.has("error [TagPolicyApply] '[DEFAULT]Wide' has an invalid quality block (stuckAfterSec must be "
                        "at least 1 second) \u2014 no plausibility checks applied to it"));
    EXPECT_TRUE(log.has("info [TagPolicyApply] 2 tag(s) carry plausibility limits"));

    // Each run replaces the monitor's whole set, so an empty document clears it.
    apply("{}");
    EXPECT_EQ(monitor.limitCount(), 0u);
}

TEST_F(PolicyTest, TagGroupsAreReplacedOnlyWhenTheyParse) {
    TagGroupManager groups;
    apply(R"({"tagGroups":[{"name":"fast","rateMs":100}],
              "providers":[{"tags":[{"path":"A","tagGroup":"fast"},{"path":"B","tagGroup":5}]}]})",
          &groups);
    EXPECT_EQ(groups.groupFor("[DEFAULT]A").name, "fast");
    // A group name that is not text leaves the tag in the default group.
    EXPECT_EQ(groups.groupFor("[DEFAULT]B").name, "default");

    LogCapture log;
    apply(R"({"tagGroups":[{"name":"fast","rateMs":0}],"providers":[{"tags":[{"path":"A","maxWritesPerSec":1}]}]})",
          &groups);
    // The rate of 0 makes the group list invalid, so the earlier groups stay along with A's
    // membership, which this document does not mention.
    EXPECT_EQ(groups.groupFor("[DEFAULT]A").name, "fast");
    EXPECT_TRUE(limited("[DEFAULT]A"));  // the rest of the run went on
    EXPECT_EQ(log.countContaining("[TagPolicyApply] Invalid tagGroups[]"), 1);
}
