/*
 * Tests how tag groups are read from project JSON, how their rate is worked out and how tags are
 * matched to them. parseTagGroup turns one entry into a group or into nothing plus one logged
 * error, and parseTagGroups does the same for a whole document, which it gives up when a group is
 * bad or a name repeats. effectiveRateMs reduces mode, enabled flag, lease count and driven state
 * to one interval. Refusals are told only through the log, so the failure tests hold a LogCapture
 * while they parse.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "core/TagGroup.h"

using namespace ostrel::core;
using nlohmann::json;

TEST(TagGroup, ParsesValidEntries) {
    // The library reads a list of pairs that start with a string as an object, so this is
    // {"name":"fast"}. The other fields checked below must therefore come from the defaults.
    auto onlyName = parseTagGroup(json{{"name", "fast"}});
    ASSERT_TRUE(onlyName);
    // The mode is compared with the built-in group, so this test follows a change of default mode.
    // The rates are literals, so a change to those defaults fails here.
    TagGroup expected = TagGroup::builtinDefault();
    expected.name = "fast";
    EXPECT_EQ(onlyName->name, "fast");
    EXPECT_EQ(onlyName->mode, expected.mode);
    EXPECT_EQ(onlyName->rateMs, 1000);
    EXPECT_EQ(onlyName->slowRateMs, 60000);
    EXPECT_EQ(onlyName->staleMultiplier, 3);
    EXPECT_TRUE(onlyName->enabled);
    EXPECT_TRUE(onlyName->optimisticWrites);
    EXPECT_FALSE(onlyName->readAfterWrite);

    // The rates, the multiplier and the three flags all differ from their defaults, so a key that
    // is not read shows up. The values also sit on the edge of what is accepted: a single space is
    // not an empty name, slowRateMs and staleMultiplier may be 0, and the unknown key 'extra' is
    // ignored.
    auto full = parseTagGroup(json::parse(R"({"name":" ","mode":"driven","enabled":false,"rateMs":250,
        "slowRateMs":0,"drivingExpression":"{[DEFAULT]Run} > 0","staleMultiplier":0,"optimisticWrites":false,
        "readAfterWrite":true,"extra":[1]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, " ");
    EXPECT_EQ(full->mode, TagGroupMode::Driven);
    EXPECT_FALSE(full->enabled);
    EXPECT_EQ(full->rateMs, 250);
    EXPECT_EQ(full->slowRateMs, 0);
    EXPECT_EQ(full->drivingExpression, "{[DEFAULT]Run} > 0");
    EXPECT_EQ(full->staleMultiplier, 0);
    EXPECT_FALSE(full->optimisticWrites);
    EXPECT_TRUE(full->readAfterWrite);

    // Numbers are converted leniently: true counts as 1, and 2.9 is cut to 2, not rounded to 3.
    // Strings, null and numbers too large for the field are refused, as the next test shows.
    auto boolRate = parseTagGroup(json{{"name", "b"}, {"rateMs", true}, {"slowRateMs", 2.9}});
    ASSERT_TRUE(boolRate);
    EXPECT_EQ(boolRate->rateMs, 1);
    EXPECT_EQ(boolRate->slowRateMs, 2);
}

TEST(TagGroup, RefusesEntriesWithOneMessageEach) {
    struct Case { const char* entry; const char* message; };
    // The rows fix the order of the checks too: with mode 'x' and rateMs "fast" both wrong, the
    // mode is the one reported. A name of 7 is reported as group '' because there is no text to
    // show. In the raw strings \n stays two characters until json::parse makes it a real line
    // break; the expected "\\n" is a backslash and an n again, which proves the log escaped it.
    const Case cases[] = {
        {R"([1])", "[TagGroup] Group entry is not a JSON object."},
        {R"("x")", "[TagGroup] Group entry is not a JSON object."},
        {R"({})", "[TagGroup] Group has an empty or missing 'name'."},
        {R"({"name":""})", "[TagGroup] Group has an empty or missing 'name'."},
        {R"({"name":"g","mode":"Direct"})", "[TagGroup] Group 'g' has unknown mode 'Direct' (expected direct|leased|driven)."},
        {R"({"name":"g","mode":""})", "[TagGroup] Group 'g' has unknown mode '' (expected direct|leased|driven)."},
        {R"({"name":"g","mode":"x","rateMs":"fast"})", "[TagGroup] Group 'g' has unknown mode 'x' (expected direct|leased|driven)."},
        {R"({"name":"g","rateMs":0})", "[TagGroup] Group 'g' has rateMs 0 \u2014 must be > 0."},
        {R"({"name":"g","slowRateMs":-1})", "[TagGroup] Group 'g' has slowRateMs -1 \u2014 must be >= 0."},
        {R"({"name":"g","staleMultiplier":-2})", "[TagGroup] Group 'g' has staleMultiplier -2 \u2014 must be >= 0."},
        // Wrong JSON types are refusals, not escaping type errors.
        {R"({"name":"g","rateMs":null})", "[TagGroup] Group 'g' has a 'rateMs' that is not a whole number."},
        {R"({"name":"g","rateMs":"100"})", "[TagGroup] Group 'g' has a 'rateMs' that is not a whole number."},
        {R"({"name":"g","rateMs":1e300})", "[TagGroup] Group 'g' has a 'rateMs' that is not a whole number."},
        {R"({"name":"g","enabled":1})", "[TagGroup] Group 'g' has a 'enabled' that is not true or false."},
        {R"({"name":"g","drivingExpression":null})", "[TagGroup] Group 'g' has a 'drivingExpression' that is not a string."},
        {R"({"name":7})", "[TagGroup] Group '' has a 'name' that is not a string."},
        {R"({"name":"g","mode":null})", "[TagGroup] Group 'g' has a 'mode' that is not a string."},
        // Names and modes are the project file's text: escaped, on their one line.
        {R"({"name":"g\n[error] x","mode":"m\n[error] y"})",
         "[TagGroup] Group 'g\\n[error] x' has unknown mode 'm\\n[error] y' (expected direct|leased|driven)."},
        {R"({"name":"g\n[error] x","rateMs":0})", "[TagGroup] Group 'g\\n[error] x' has rateMs 0 \u2014 must be > 0."},
        {R"({"name":"g\n[error] x","enabled":1})",
         "[TagGroup] Group 'g\\n[error] x' has a 'enabled' that is not true or false."},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so the count of one line concerns this entry alone.
        LogCapture log;
        std::optional<TagGroup> group;
        EXPECT_NO_THROW(group = parseTagGroup(json::parse(c.entry))) << c.entry;
        EXPECT_FALSE(group) << c.entry;
        // This has to stop the test on failure, because the next line indexes lines()[0], which an
        // empty log does not have.
        ASSERT_EQ(log.lines().size(), 1u) << c.entry;
        EXPECT_EQ(log.lines()[0], std::string("error ") + c.message) << c.entry;
    }
}

TEST(TagGroup, EffectiveRateFollowsModeLeasesAndDrivenState) {
    TagGroup g;
    g.rateMs = 100;
    // With 0 here, a leased group without leases and a driven group whose condition is false come
    // out as 0, not as the 60000 a parsed group gets by default.
    g.slowRateMs = 0;
    struct Case { TagGroupMode mode; bool enabled; int leases; bool fast; int rate; };
    // Disabled wins over everything: Direct with 5 leases and Leased with 3 both give 0. Leased
    // looks at the count and not at 'fast', and takes -1 like 0. Driven gives 100 with no leases
    // as soon as 'fast' is true. The mode cast from 9 is rated like Direct.
    const Case cases[] = {
        {TagGroupMode::Direct, true, 0, false, 100},
        {TagGroupMode::Direct, false, 5, true, 0},
        {TagGroupMode::Leased, true, 0, true, 0},
        {TagGroupMode::Leased, true, -1, true, 0},
        {TagGroupMode::Leased, true, 1, false, 100},
        {TagGroupMode::Leased, false, 3, true, 0},
        {TagGroupMode::Driven, true, 0, false, 0},
        {TagGroupMode::Driven, true, 0, true, 100},
        {static_cast<TagGroupMode>(9), true, 0, false, 100},
    };
    for (const auto& c : cases) {
        g.mode = c.mode;
        g.enabled = c.enabled;
        EXPECT_EQ(g.effectiveRateMs(c.leases, c.fast), c.rate)
            << static_cast<int>(c.mode) << " " << c.enabled << " " << c.leases << " " << c.fast;
    }
}

TEST(TagGroup, ParsesTheDocumentsGroups) {
    // A document without 'tagGroups' is valid and still yields the built-in group, so "default"
    // can be looked up.
    auto none = parseTagGroups(json::object());
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 1u);
    EXPECT_EQ(none->at("default").rateMs, 1000);

    // The document's own 'default' replaces the built-in one: two entries give two groups, not
    // three, and its rate is 500 instead of 1000.
    auto some = parseTagGroups(json::parse(R"({"tagGroups":[{"name":"fast","rateMs":100},
                                                            {"name":"default","rateMs":500}]})"));
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 2u);
    EXPECT_EQ(some->at("default").rateMs, 500);

    LogCapture log;
    EXPECT_FALSE(parseTagGroups(json::parse(R"({"tagGroups":[{"name":"a"},{"name":"a"}]})")));
    EXPECT_TRUE(log.countContaining("[ConfigLoader] Duplicate tag group name 'a'."));
    EXPECT_FALSE(parseTagGroups(json::parse(R"({"tagGroups":[{"name":"a\nb"},{"name":"a\nb"}]})")));
    EXPECT_TRUE(log.countContaining("[ConfigLoader] Duplicate tag group name 'a\\nb'."));
    // A rate of 0 breaks a rule for single entries; here it costs the caller the whole result, not
    // just that group.
    EXPECT_FALSE(parseTagGroups(json::parse(R"({"tagGroups":[{"name":"a","rateMs":0}]})")));
    EXPECT_TRUE(log.countContaining("[ConfigLoader] Invalid tag group \u2014 refusing to load config."));
}

TEST(TagGroup, CollectsAssignmentsAcrossProvidersAndProjects) {
    // The first provider has no name, so its tags land under DEFAULT, while 'plc' and 'Proj' come
    // out in upper case. Malformed parts are passed over without failing the rest: an empty path,
    // a missing path, the bare 5, 'tags' given as an object, and the project that is just 3. B
    // names no group and is assigned to "default".
    auto doc = json::parse(R"({
        "providers":[{"tags":[{"path":"A","tagGroup":"fast"},{"path":""},{"noPath":1},5]},
                     {"name":"plc","tags":[{"path":"B"}]}, {"name":"x","tags":{}}],
        "projects":[{"providers":[{"name":"Proj","tags":[{"path":"C","tagGroup":"slow"}]}]}, 3]})");
    const TagGroupAssignments expected = {
        {"[DEFAULT]A", "fast"}, {"[PLC]B", "default"}, {"[PROJ]C", "slow"}};
    EXPECT_EQ(collectTagGroupAssignments(doc), expected);
}
