/*
 * Follows UDT instances from definition to tags and back: defaults and expressions become start
 * values and engine calls, instances become member tags with an owner, and definitions, instances
 * and overrides are saved as JSON. The UdtInstances tests work on two small definitions, one
 * nested in the other; the UdtLimits tests use ladders of definitions whose size and depth pass
 * what an instance may have. Tests of hand-edited files write the JSON, call open() and check log,
 * tags and lists; some then make a change and load a second manager from the saved file. Table
 * rows share one tag manager, so their paths and the order of rows matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "UdtFixture.h"
#include "support/LogCapture.h"
#include "udt/UdtMemberValues.h"

using namespace ostrel::core;
using nlohmann::json;

// A JSON default is turned into the declared type, and mismatch reports that the type's zero was
// used instead. Halves round away from zero, 2.5 to 3 and -2.5 to -3; 4294967297 is 2^32 + 1 and
// wraps to 1 as int32 without a mismatch. Null gives the zero without a mismatch as well, while an
// object or array under a known type is one. An unknown type such as "weird" keeps the JSON's own
// kind, and {} becomes false.
TEST(UdtMemberValues, DefaultsConvertToTheMemberType) {
    struct Case { const char* value; const char* type; TagValue expected; bool mismatch; };
    const Case cases[] = {
        {"true", "bool", true, false},         {"2", "bool", true, false},
        {"\"x\"", "bool", false, true},         {"null", "bool", false, false},
        {"[1]", "bool", false, true},           {"2.5", "int32", 3, false},
        {"-2.5", "int64", std::int64_t{-3}, false}, {"\"abc\"", "int32", 0, true},
        {"4294967297", "int32", 1, false},      {"true", "int64", std::int64_t{1}, false},
        {"7", "float", 7.0f, false},            {"{}", "double", 0.0, true},
        {"12", "string", std::string("12"), false}, {"true", "string", std::string("true"), false},
        {"null", "string", std::string(), false},   {"[]", "string", std::string(), true},
        {"1.5", "weird", 1.5, false},           {"\"t\"", "weird", std::string("t"), false},
        {"{}", "weird", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so a conversion that leaves it unset fails
        // the row.
        bool mismatch = !c.mismatch;
        EXPECT_EQ(convertUdtDefault(json::parse(c.value), c.type, mismatch), c.expected) << c.value << " " << c.type;
        EXPECT_EQ(mismatch, c.mismatch) << c.value << " " << c.type;
    }
}

TEST(UdtMemberValues, ExpressionsNameValueMembersAsPlainWords) {
    // Line1 is a member name and also the base's first folder, so text already put in must not be
    // scanned again: {[DEFAULT]Line1/Pump1/Speed} would have its own Line1 replaced. Read as a
    // pattern, a+b would match aab and miss the literal a+b, the reverse of what the last case
    // expects.
    std::vector<UdtMemberDef> members{{"Speed", "double"}, {"Load", "int32"}, {"Line1", "bool"},
                                      {"a+b", "double"},   {"Sub", "udt"},    {"Calc", "expression"}};
    const std::string base = "[DEFAULT]Line1/Pump1";
    EXPECT_EQ(rewriteUdtExpression("Speed * Load / 100", members, base),
              "{[DEFAULT]Line1/Pump1/Speed} * {[DEFAULT]Line1/Pump1/Load} / 100");
    // Whole words only; tag references, nested and expression members are left alone.
    EXPECT_EQ(rewriteUdtExpression("SpeedMax + Speed_2 + {[DEFAULT]Line1/X} + Line1 + Sub + Calc", members, base),
              "SpeedMax + Speed_2 + {[DEFAULT]Line1/X} + {[DEFAULT]Line1/Pump1/Line1} + Sub + Calc");
    // Characters with a meaning in regular expressions are plain text.
    EXPECT_EQ(rewriteUdtExpression("a+b * 2 + aab", members, base), "{[DEFAULT]Line1/Pump1/a+b} * 2 + aab");
}

// Drive is a plain two-member type and Pump nests it, so both have a Speed that must not be mixed
// up. Pump also holds the odd cases: a default that does not fit int32, a number as the default of
// a string, an expression, and a reference to a type nobody defines, which createDefinition
// accepts. One Pump instance makes six tags: Speed, Load, Label, Power, Drive/Speed and Drive/Hz.
struct UdtInstances : UdtFixture {
    UdtInstances() {
        define(R"({"name":"Drive","members":[{"name":"Speed","type":"int32","default":10},
                                               {"name":"Hz","type":"float","units":"Hz"}]})");
        define(R"({"name":"Pump","members":[
            {"name":"Speed","type":"double","default":1.5,"units":"rpm"},
            {"name":"Load","type":"int32","default":"abc"},
            {"name":"Label","type":"string","default":12},
            {"name":"Power","type":"expression","expression":"Speed * Load / 100"},
            {"name":"Drive","type":"udt","udtRef":"Drive"},
            {"name":"Ghost","type":"udt","udtRef":"Nowhere"}]})");
    }
};

// The engine calls are compared as a whole list, so an extra or reordered call fails too. Their
// paths keep the spelling the instance was placed with, here without [DEFAULT], and Power is
// registered before it is evaluated.
TEST_F(UdtInstances, MaterializeMemberTagsWithStartValues) {
    // Capturing starts before the instance is made, because the two warnings checked below are
    // logged while its members are turned into tags.
    LogCapture log;
    instantiate("Line1/Pump1", "Pump");
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Speed"), TagValue{1.5});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Load"), TagValue{0});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Label"), TagValue{std::string("12")});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Drive/Speed"), TagValue{10});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Drive/Hz"), TagValue{0.0f});
    // The fake engine computes nothing, so Power shows what the UDT manager itself gave the tag:
    // 0.0 with Bad quality until a result arrives.
    auto power = manager->readTag("[DEFAULT]Line1/Pump1/Power");
    ASSERT_TRUE(power);
    EXPECT_EQ(power->value, TagValue{0.0});
    EXPECT_EQ(power->quality, TagQuality::Bad);
    EXPECT_EQ(manager->getTagProperty("[DEFAULT]Line1/Pump1/Speed", "EngUnit"), TagValue{std::string("rpm")});
    // An unknown reference costs the instance that one member; the other members are still made.
    EXPECT_FALSE(valueOf("[DEFAULT]Line1/Pump1/Ghost"));

    // The nested members are evaluated with their own definition, the outer expression after all members.
    EXPECT_EQ(expressions.calls,
              (std::vector<std::string>{
                  "register Line1/Pump1/Power = {Line1/Pump1/Speed} * {Line1/Pump1/Load} / 100",
                  "evaluate Line1/Pump1/Power"}));
    EXPECT_TRUE(log.has("warning [UdtManager] Member 'Line1/Pump1/Load' is declared int32 but its default \"abc\" is "
                        "not; it starts at the type's zero."));
    EXPECT_TRUE(log.has("warning [UdtManager] UDT member 'Ghost' references unknown type 'Nowhere'."));
    // Nested members belong to the outermost instance: Drive/Hz answers with type Pump, not Drive.
    // The Drive folder has an owner as well, although it is no tag.
    EXPECT_EQ(udts->memberTagOwner("Line1/Pump1/Drive/Hz"), (UdtMemberOwner{"Line1/Pump1", "Pump"}));
    EXPECT_EQ(udts->memberTagOwner("Line1/Pump1/Drive"), (UdtMemberOwner{"Line1/Pump1", "Pump"}));
    EXPECT_EQ(udts->memberTagOwner("[DEFAULT]Line1/Pump1/Speed"), (UdtMemberOwner{"Line1/Pump1", "Pump"}));
    EXPECT_EQ(project()["udtInstances"],
              json::parse(R"([{"path":"Line1/Pump1","udtType":"Pump","overrides":{}}])"));
}

// Routes ask with "[DEFAULT]..." whatever form the instance was placed with.
TEST_F(UdtInstances, MembersAreFoundByEveryWrittenFormOfTheirPath) {
    struct Case { const char* instance; const char* lookup; };
    // The lookup mostly differs from the placed form: provider left out, written in another case,
    // or given as empty brackets. All three spellings of the default provider must lead to one
    // instance, and [plant] must meet [PLANT].
    const Case cases[] = {
        {"Area/M1", "[DEFAULT]Area/M1/Drive/Hz"}, {"Area/M2", "[default]Area/M2/Speed"},
        {"Area/M3", "Area/M3/Drive"},             {"[default]Area/M4", "[DEFAULT]Area/M4/Power"},
        {"[DEFAULT]Area/M5", "Area/M5/Speed"},    {"[plant]Area/M6", "[PLANT]Area/M6/Speed"},
        {"[]Area/M7", "[DEFAULT]Area/M7/Load"},
    };
    for (const auto& c : cases) {
        instantiate(c.instance, "Pump");
        // The owner is reported with the path as it was placed, not as it was asked for:
        // [DEFAULT]Area/M4/Power answers [default]Area/M4.
        EXPECT_EQ(udts->memberTagOwner(c.lookup), (UdtMemberOwner{c.instance, "Pump"})) << c.lookup;
    }
    // Deleting forgets them in every form, with their expressions.
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(udts->deleteInstance(c.instance, error)) << error;
        EXPECT_FALSE(udts->memberTagOwner(c.lookup)) << c.lookup;
        // tagPathOf turns the placed form into the path the tag manager uses, provider included,
        // as it makes [DEFAULT]L/M2 of L/M2.
        EXPECT_FALSE(manager->readTag(UdtManager::tagPathOf(std::string(c.instance) + "/Speed"))) << c.instance;
        const auto& calls = expressions.calls;
        // The unregister call also keeps the placed spelling, for example "unregister
        // [default]Area/M4/Power"; a search for the normalized path would find nothing.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "unregister " + std::string(c.instance) + "/Power"),
                  calls.end()) << c.instance;
    }
}

TEST_F(UdtInstances, ProvidersAndTargets) {
    // Provider names are matched without regard to case, and empty brackets mean the default
    // provider. This first instance has to stand before the table of refusals runs, since two of
    // its rows depend on it.
    instantiate("[plant]Area/Tank", "Drive");
    EXPECT_EQ(valueOf("[PLANT]Area/Tank/Speed"), TagValue{10});
    instantiate("[]Tank", "Drive");
    EXPECT_EQ(valueOf("[DEFAULT]Tank/Speed"), TagValue{10});

    // The path [plant]Area/Tank is refused because an instance is there, and [plant]Area because
    // that instance's tags lie beneath it. The messages quote the path as the caller wrote it, so
    // they are compared in full.
    const std::pair<const char*, const char*> refused[] = {
        {"[SYSTEM]X", "Provider [SYSTEM] is read-only; a UDT instance cannot be created in it"},
        {"[NOPE]X", "Unknown provider [NOPE] in instance path '[NOPE]X'"},
        {"[plant]Area/Tank", "Instance at '[plant]Area/Tank' already exists"},
        {"Line1/P.1", "Invalid instance path 'Line1/P.1': Tag path may not contain '.' \u2014 it is reserved for "
                      "property members, e.g. Tank1/Level.EngHigh (ADR-120)"},
        {"Line1//P", "Invalid instance path 'Line1//P': Tag path may not contain an empty folder segment ('//')"},
        {"[plant]Area", "Tags already exist at '[plant]Area'; a UDT instance cannot be placed over them"},
    };
    for (const auto& [path, message] : refused) {
        std::string error;
        EXPECT_FALSE(udts->createInstance(path, "Drive", error)) << path;
        EXPECT_EQ(error, message);
    }
    std::string error;
    // X is a free and valid path, so the type alone causes this refusal.
    EXPECT_FALSE(udts->createInstance("X", "Nope", error));
    EXPECT_EQ(error, "Unknown UDT type 'Nope'");

    // A tag the instance did not create survives the instance.
    addTag("Hand/Made", 5);
    // Hand is no tag itself, yet a tag beneath it is enough to refuse the instance. Otherwise a
    // later delete of the instance could not tell its own tags from the one made by hand.
    EXPECT_FALSE(udts->createInstance("Hand", "Drive", error));
    EXPECT_EQ(error, "Tags already exist at 'Hand'; a UDT instance cannot be placed over them");
    EXPECT_EQ(valueOf("[DEFAULT]Hand/Made"), TagValue{5});
}

TEST_F(UdtInstances, OverridesRenameAndDelete) {
    instantiate("Line1/Pump1", "Pump");
    std::string error;
    // Override keys are member paths relative to the instance, so Drive/Speed reaches into the
    // nested UDT while Speed means Pump's own. The value has to be an object with a default: the
    // bare 50 for Speed is accepted but changes nothing, and Speed stays at 1.5.
    ASSERT_TRUE(udts->updateOverrides("Line1/Pump1", json::parse(R"({"Drive/Speed":{"default":50},"Speed":50,
                                                                      "Load":{"default":7}})"), error));
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Drive/Speed"), TagValue{50});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Speed"), TagValue{1.5});
    // The override replaces the definition's unusable default "abc", which had started Load at 0.
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Load"), TagValue{7});
    EXPECT_EQ(project()["udtInstances"][0]["overrides"]["Load"]["default"], 7);

    // A rename onto the same path is refused as an invalid new path, before any tag is touched,
    // and an unknown instance is named in its own message.
    EXPECT_FALSE(udts->renameInstance("Line1/Pump1", "Line1/Pump1", error));
    EXPECT_EQ(error, "Invalid new instance path");
    EXPECT_FALSE(udts->renameInstance("Nope", "X", error));
    EXPECT_EQ(error, "Instance 'Nope' not found");
    // A rename may cross providers. The tags are gone from the old path and made anew under the
    // new one with the overrides applied, so Drive/Speed is 50 again and not the definition's 10.
    ASSERT_TRUE(udts->renameInstance("Line1/Pump1", "[PLANT]Line2/Pump1", error)) << error;
    EXPECT_FALSE(valueOf("[DEFAULT]Line1/Pump1/Speed"));
    EXPECT_EQ(valueOf("[PLANT]Line2/Pump1/Drive/Speed"), TagValue{50});
    EXPECT_EQ(project()["udtInstances"][0]["path"], "[PLANT]Line2/Pump1");
    EXPECT_EQ(udts->memberTagOwner("[PLANT]Line2/Pump1/Speed")->instancePath, "[PLANT]Line2/Pump1");

    // Drops what the create, the override update and the rename recorded, so the count below
    // covers the delete alone.
    expressions.calls.clear();
    LogCapture log;
    ASSERT_TRUE(udts->deleteInstance("[PLANT]Line2/Pump1", error));
    EXPECT_FALSE(valueOf("[PLANT]Line2/Pump1/Drive/Hz"));
    EXPECT_FALSE(valueOf("[PLANT]Line2/Pump1/Speed"));
    // Speed, Load, Label, Power, Drive/Speed, Drive/Hz and the Drive folder itself.
    EXPECT_TRUE(log.has("info [UdtManager] Dematerialized 7 tag(s) for instance '[PLANT]Line2/Pump1'."));
    // Power is the one expression member and must be unregistered exactly once.
    EXPECT_EQ(std::count(expressions.calls.begin(), expressions.calls.end(),
                         "unregister [PLANT]Line2/Pump1/Power"),
              1);
    // Deleting the last instance leaves an empty array in the file, not an absent key.
    EXPECT_EQ(project()["udtInstances"], json::array());
    EXPECT_FALSE(udts->deleteInstance("[PLANT]Line2/Pump1", error));
    EXPECT_EQ(error, "Instance '[PLANT]Line2/Pump1' not found");
}

// A hand-edited file holding one instance path twice: the load keeps the later entry alone, as
// it does a definition, and a change then acts on what the file holds, at the next start too.
TEST_F(UdtInstances, AnInstanceTheFileHoldsTwiceIsLoadedOnceAsItsLaterEntry) {
    // Taken from the fixture's own file, so it already holds the Drive and Pump definitions that
    // the entries refer to.
    json file = project();
    // The tab and the length test how a path is quoted in the log. Its type is unknown, so the
    // entry makes no tags, but it still counts as an instance and shows that unrelated entries
    // survive a change.
    const std::string odd = "Odd\tPath/" + std::string(300, 'x');
    const json later = {{"Speed", {{"default", 3}}}};
    file["udtInstances"] = json::array({
        {{"path", "L/M1"}, {"udtType", "Pump"}, {"overrides", json::object()}},
        {{"path", odd}, {"udtType", "Nowhere"}},
        {{"path", "L/M1"}, {"udtType", "Drive"}, {"overrides", later}},
        {{"path", odd}, {"udtType", "Nowhere"}},
    });
    const std::string handEdited = file.dump();
    const json overrides = {{"Speed", {{"default", 4}}}};
    struct Row {
        const char* what;
        std::function<bool(std::string&)> change;
        std::string standsAt;  // where the instance is after the change, empty when gone
        json overrides;
    };
    // The lambdas reach udts through the fixture when they are called, not when the table is
    // built, so they act on the manager that open() has just put in place.
    const Row rows[] = {
        {"delete", [&](std::string& e) { return udts->deleteInstance("L/M1", e); }, "", {}},
        {"rename", [&](std::string& e) { return udts->renameInstance("L/M1", "L/M2", e); }, "L/M2", later},
        {"overrides update", [&](std::string& e) { return udts->updateOverrides("L/M1", overrides, e); }, "L/M1",
         overrides},
    };
    const auto at = [](const UdtManager& m, const std::string& path) {
        const auto all = m.listInstances();
        return std::count_if(all.begin(), all.end(), [&](const UdtInstance& i) { return i.path == path; });
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The previous row's change was saved to this file, so the doubled entries are written
        // again for each row.
        writeProject(handEdited);
        {
            LogCapture log;
            open();
            // Two warnings, one for L/M1 and one for the odd path; the entries that stay are not
            // reported.
            EXPECT_EQ(log.countContaining("is in the project file more than once; the later entry is kept."), 2);
            // The tab is logged as a backslash and a t, and the quoted path is cut at 200
            // characters: "Odd\tPath/" takes 10 once escaped, which leaves 190 of the 300 x before
            // the dots.
            EXPECT_EQ(log.countContaining("Instance 'Odd\\tPath/" + std::string(190, 'x') +
                                          "...' is in the project file more than once"),
                      1);
        }
        ASSERT_EQ(udts->listInstances().size(), 2u);
        ASSERT_EQ(at(*udts, "L/M1"), 1);
        // Type, override and tags must all come from the later entry. A mix of the two would show
        // as owner type Pump, as a Speed of 1.5, or as a Load tag, which Drive does not have.
        EXPECT_EQ(udts->memberTagOwner("L/M1/Speed"), (UdtMemberOwner{"L/M1", "Drive"}));
        EXPECT_EQ(valueOf("[DEFAULT]L/M1/Speed"), TagValue{3});
        EXPECT_FALSE(valueOf("[DEFAULT]L/M1/Load"));  // the earlier entry's member

        std::string error;
        ASSERT_TRUE(row.change(error)) << error;
        EXPECT_EQ(at(*udts, "L/M1"), row.standsAt == "L/M1" ? 1 : 0);
        // Plays the next start. Without a tag manager or an engine it makes no tags and records no
        // calls, so it shows what the saved file alone says and leaves the fixture's tags as they
        // are.
        UdtManager restarted(nullptr, nullptr, projectFile);
        restarted.load();
        EXPECT_EQ(at(restarted, "L/M1"), row.standsAt == "L/M1" ? 1 : 0) << projectText();
        // After the delete the odd path is the one instance left. If the save had dropped just one
        // of the two L/M1 entries, the other would come back here.
        if (row.standsAt.empty()) {
            EXPECT_EQ(restarted.listInstances().size(), 1u) << projectText();
            continue;
        }
        ASSERT_EQ(at(restarted, row.standsAt), 1) << projectText();
        for (const auto& i : restarted.listInstances())
            if (i.path == row.standsAt) {
                EXPECT_EQ(i.udtType, "Drive");
                EXPECT_EQ(i.overrides, row.overrides);
            }
        // The rename row expects 3, carried over from the later entry, and the update row expects
        // 4.
        EXPECT_EQ(valueOf("[DEFAULT]" + row.standsAt + "/Speed"), TagValue{row.overrides["Speed"]["default"].get<int>()});
    }
}

// A hand-edited entry that is no instance is skipped with a warning; the instances around it load.
TEST_F(UdtInstances, AMalformedInstanceEntryIsSkippedAndTheRestLoad) {
    // Entries are counted from 0, and the bad one is placed between two good ones, hence 1. A load
    // that stopped at the bad entry would lose the last instance.
    const std::string skipped = "Entry 1 of 'udtInstances' skipped, ";
    // The first warning is cut at 200 characters of logged text: the opening quote, Odd, the tab
    // written as two backslashes and a t make 7, and 193 x follow. The tab is escaped once by the
    // JSON dump and its backslash a second time by the log.
    const struct {
        json entry;
        std::string warning;
    } rows[] = {
        {json("Odd\t" + std::string(300, 'x')),
         skipped + "it is not an object: \"Odd\\\\t" + std::string(193, 'x') + "..."},
        {json(7), skipped + "it is not an object: 7"},
        {json::array({"L/M9", "Pump"}), skipped + "it is not an object: [\"L/M9\",\"Pump\"]"},
        {json(nullptr), skipped + "it is not an object: null"},
        {{{"path", 5}, {"udtType", "Drive"}}, skipped + "its 'path' is not text: {\"path\":5,"},
        {{{"path", "L/M9"}, {"udtType", json::object()}}, skipped + "its 'udtType' is not text: {\"path\":\"L/M9\","},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.warning);
        // Each row loads on the same tag manager: its instances stand at paths of their own.
        const std::string first = "L" + std::to_string(n) + "/M1", last = "L" + std::to_string(n) + "/M2";
        ++n;
        json file = project();
        file["udtInstances"] = json::array(
            {{{"path", first}, {"udtType", "Drive"}}, row.entry, {{"path", last}, {"udtType", "Drive"}}});
        writeProject(file.dump());
        LogCapture log;
        // Asking a JSON number, array or null for its path as if it were an object would throw,
        // and that must not leave load().
        ASSERT_NO_THROW(open());
        EXPECT_EQ(log.countContaining(row.warning), 1);
        // Counts the bare word as well, so that a good neighbour skipped for some other reason
        // fails the row.
        EXPECT_EQ(log.countContaining("skipped"), 1);
        ASSERT_EQ(udts->listInstances().size(), 2u);
        EXPECT_EQ(udts->memberTagOwner(first + "/Speed"), (UdtMemberOwner{first, "Drive"}));
        EXPECT_EQ(valueOf("[DEFAULT]" + last + "/Speed"), TagValue{10});
        // Two of the rows name L/M9 in an entry that cannot be read; no tags may come of a
        // half-understood entry.
        EXPECT_FALSE(valueOf("[DEFAULT]L/M9/Speed"));
    }
}

// A hand-edited definition that cannot be read is skipped with a warning; the definitions around it load.
TEST_F(UdtInstances, AMalformedDefinitionEntryIsSkippedAndTheRestLoad) {
    const std::string skipped = "Entry 1 of 'udtDefinitions' skipped, ";
    // Wraps one member in a definition called Odd, which is why these rows speak of member 0.
    // Members are counted from 0 like entries: the row with the text "Speed" after a good member
    // says member 1.
    const auto withMember = [](json member) { return json{{"name", "Odd"}, {"members", json::array({member})}}; };
    // Quoted entries are JSON dumps with their keys in alphabetical order, so
    // {"name":5,"members":[]} shows up with members first. An expected text has to follow that
    // order and not the order in which the row was written.
    const struct {
        json entry;
        std::string warning;
    } rows[] = {
        {json("Odd\t" + std::string(300, 'x')),
         skipped + "it is not an object: \"Odd\\\\t" + std::string(193, 'x') + "..."},
        {json(7), skipped + "it is not an object: 7"},
        {json(nullptr), skipped + "it is not an object: null"},
        {{{"name", 5}, {"members", json::array()}}, skipped + "its 'name' is not text: {\"members\":[],\"name\":5}"},
        {{{"name", "Odd"}, {"description", json::array({"x"})}}, skipped + "its 'description' is not text: {"},
        {{{"name", "Odd"}, {"members", {{"Speed", {{"type", "int32"}}}}}},
         skipped + "its 'members' is not an array: {\"members\":{\"Speed\""},
        {{{"name", "Odd"}, {"members", json::array({{{"name", "A"}, {"type", "int32"}}, "Speed"})}},
         skipped + "its member 1 is not an object: {"},
        {withMember({{"name", json::array({"A"})}, {"type", "int32"}}), skipped + "its member 0's 'name' is not text"},
        {withMember({{"name", "A"}, {"type", 7}}), skipped + "its member 0's 'type' is not text"},
        {withMember({{"name", "A"}, {"type", "udt"}, {"udtRef", {{"x", 1}}}}),
         skipped + "its member 0's 'udtRef' is not text"},
        {withMember({{"name", "A"}, {"type", "expression"}, {"expression", nullptr}}),
         skipped + "its member 0's 'expression' is not text"},
        {withMember({{"name", "A"}, {"type", "int32"}, {"units", 3}}), skipped + "its member 0's 'units' is not text"},
    };
    // Kept unchanged as the base for the rows. Inserting at position 1 puts the bad entry between
    // the two good definitions.
    const json good = project();
    ASSERT_EQ(good["udtDefinitions"].size(), 2u);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.warning);
        // Each row loads on the same tag manager: its instances stand at paths of their own.
        const std::string drive = "D" + std::to_string(n) + "/M1", pump = "D" + std::to_string(n) + "/M2";
        ++n;
        json file = good;
        file["udtDefinitions"].insert(file["udtDefinitions"].begin() + 1, row.entry);
        file["udtInstances"] = json::array({{{"path", drive}, {"udtType", "Drive"}}, {{"path", pump}, {"udtType", "Pump"}}});
        writeProject(file.dump());
        LogCapture log;
        ASSERT_NO_THROW(open());
        EXPECT_EQ(log.countContaining(row.warning), 1);
        EXPECT_EQ(log.countContaining("skipped"), 1);
        EXPECT_EQ(log.countContaining("Loaded 2 UDT definition(s)."), 1);
        // One bad member drops the whole definition; Odd must not appear with just its readable
        // members.
        EXPECT_FALSE(udts->getDefinition("Odd"));
        ASSERT_TRUE(udts->getDefinition("Pump"));
        // All six members of Pump are kept, Ghost with its unknown type included.
        EXPECT_EQ(udts->getDefinition("Pump")->members.size(), 6u);
        EXPECT_EQ(valueOf("[DEFAULT]" + drive + "/Speed"), TagValue{10});
        EXPECT_EQ(valueOf("[DEFAULT]" + pump + "/Speed"), TagValue{1.5});
        // The nested type is still found although a bad entry lies between the two definitions.
        EXPECT_EQ(valueOf("[DEFAULT]" + pump + "/Drive/Speed"), TagValue{10});
    }
}

// "L/M1" and "[default]L/M1" name one instance: the load keeps the later entry alone, every change
// takes it by either spelling, and the file says the same at the next start.
TEST_F(UdtInstances, AnInstanceTheFileSpellsTwoWaysIsOneInstance) {
    // Same shape as the doubled-path test, but the two entries differ as text. Comparing the path
    // strings would let both load and have them fight over the same tags.
    json file = project();
    const json later = {{"Speed", {{"default", 3}}}};
    file["udtInstances"] = json::array({
        {{"path", "L/M1"}, {"udtType", "Pump"}, {"overrides", json::object()}},
        {{"path", "[default]L/M1"}, {"udtType", "Drive"}, {"overrides", later}},
    });
    const std::string handEdited = file.dump();
    const json overrides = {{"Speed", {{"default", 4}}}};
    struct Row {
        const char* what;
        std::function<bool(std::string&)> change;
        std::string standsAt;  // tag path of the instance after the change, empty when gone
        json overrides;
    };
    // The changes name the instance by the spelling that was dropped or by one the file never
    // held, so none of them matches the kept [default]L/M1 as plain text.
    const Row rows[] = {
        {"delete, the earlier spelling", [&](std::string& e) { return udts->deleteInstance("L/M1", e); }, "", {}},
        {"delete, a third spelling", [&](std::string& e) { return udts->deleteInstance("[DEFAULT]L/M1", e); }, "", {}},
        {"rename", [&](std::string& e) { return udts->renameInstance("L/M1", "L/M2", e); }, "[DEFAULT]L/M2", later},
        {"overrides update", [&](std::string& e) { return udts->updateOverrides("[DEFAULT]L/M1", overrides, e); },
         "[DEFAULT]L/M1", overrides},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeProject(handEdited);
        {
            LogCapture log;
            open();
            EXPECT_EQ(log.countContaining("Instance '[default]L/M1' is in the project file more than once; the later "
                                          "entry is kept."),
                      1);
        }
        ASSERT_EQ(udts->listInstances().size(), 1u);
        // The kept instance goes by its own entry's spelling, and lookups by other spellings
        // answer with it.
        EXPECT_EQ(udts->listInstances().front().path, "[default]L/M1");
        EXPECT_TRUE(udts->hasInstance("L/M1"));
        EXPECT_EQ(udts->memberTagOwner("L/M1/Speed"), (UdtMemberOwner{"[default]L/M1", "Drive"}));
        EXPECT_FALSE(valueOf("[DEFAULT]L/M1/Load"));  // the earlier entry's member
        std::string error;
        // A third spelling does not get round the duplicate check, and the message quotes the path
        // that was asked for.
        EXPECT_FALSE(udts->createInstance("[DEFAULT]L/M1", "Drive", error));
        EXPECT_EQ(error, "Instance at '[DEFAULT]L/M1' already exists");

        ASSERT_TRUE(row.change(error)) << error;
        UdtManager restarted(nullptr, nullptr, projectFile);
        restarted.load();
        // The live manager and one loaded from the saved file must agree, so a change made in
        // memory but not written, or the reverse, is caught.
        for (const UdtManager* m : {udts.get(), &restarted}) {
            const auto all = m->listInstances();
            ASSERT_EQ(all.size(), row.standsAt.empty() ? 0u : 1u) << projectText();
            if (all.empty()) continue;
            // Compared through tagPathOf because the stored path may be in any spelling: after the
            // overrides update it may read [default]L/M1, which becomes [DEFAULT]L/M1.
            EXPECT_EQ(UdtManager::tagPathOf(all.front().path), row.standsAt);
            EXPECT_EQ(all.front().udtType, "Drive");
            EXPECT_EQ(all.front().overrides, row.overrides);
        }
        if (row.standsAt.empty()) {
            EXPECT_FALSE(valueOf("[DEFAULT]L/M1/Speed"));
            EXPECT_FALSE(udts->memberTagOwner("L/M1/Speed"));
        } else {
            EXPECT_EQ(valueOf(row.standsAt + "/Speed"), TagValue{row.overrides["Speed"]["default"].get<int>()});
        }
    }
}

// An entry the load skipped stays in the file as it stands while the entries around it change.
TEST_F(UdtInstances, AnUnreadableEntryStaysInTheFileThroughChangesOfTheOthers) {
    // Gives the "definition delete" row a type that no instance in the file uses.
    define(R"({"name":"Spare","members":[{"name":"X","type":"int32"}]})");
    json file = project();
    // Some bad entries share their key with a good one: a second Drive whose members are text, and
    // below a second L/M1 whose type is an object. A save that matched entries by name or path
    // alone would overwrite or drop them.
    const json badDefinitions = json::array({7, {{"name", "Drive"}, {"members", "Speed"}}, {{"name", 5}}});
    const json badInstances = json::array({"L/M1", {{"path", 5}}, {{"path", "L/M1"}, {"udtType", {{"x", 1}}}}});
    for (const auto& bad : badDefinitions) file["udtDefinitions"].push_back(bad);
    file["udtInstances"] = json::array({{{"path", "L/M1"}, {"udtType", "Drive"}}});
    for (const auto& bad : badInstances) file["udtInstances"].push_back(bad);
    const std::string handEdited = file.dump();
    // Picks out the entries the load cannot read. The is_object test comes first because value()
    // throws on anything but an object, and absent keys fall back to an empty string, so a
    // definition is not caught for having no path.
    const auto unreadable = [](const json& list) {
        json out = json::array();
        for (const auto& entry : list)
            if (!entry.is_object() || !entry.value("name", json("")).is_string() ||
                !entry.value("path", json("")).is_string() || !entry.value("udtType", json("")).is_string() ||
                (entry.contains("members") && !entry["members"].is_array()))
                out.push_back(entry);
        return out;
    };
    // Proves the filter on the hand-edited lists before the rows rely on it: it finds the bad
    // entries and none of the good ones.
    ASSERT_EQ(unreadable(file["udtDefinitions"]), badDefinitions);
    ASSERT_EQ(unreadable(file["udtInstances"]), badInstances);
    // Covers each way of saving used in these tests: create, update and delete of a definition,
    // and create, delete, rename and overrides of an instance. The change to one list must leave
    // the bad entries of the other alone too, so both lists are checked after each row.
    const struct {
        const char* what;
        std::function<bool(std::string&)> change;
    } rows[] = {
        {"definition update",
         [&](std::string& e) { return udts->updateDefinition("Drive", definitionOf(R"({"name":"Drive"})"), e); }},
        {"definition delete", [&](std::string& e) { return udts->deleteDefinition("Spare", e); }},
        {"definition create", [&](std::string& e) { return udts->createDefinition(definitionOf(R"({"name":"New"})"), e); }},
        {"instance create", [&](std::string& e) { return udts->createInstance("L/M2", "Drive", e); }},
        {"instance delete", [&](std::string& e) { return udts->deleteInstance("L/M1", e); }},
        {"instance rename", [&](std::string& e) { return udts->renameInstance("L/M1", "L/M3", e); }},
        {"overrides update", [&](std::string& e) { return udts->updateOverrides("L/M1", json::object(), e); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeProject(handEdited);
        open();
        std::string error;
        ASSERT_TRUE(row.change(error)) << error;
        const json saved = project();
        // Arrays compare in order, so the bad entries must also keep their order among themselves.
        EXPECT_EQ(unreadable(saved["udtDefinitions"]), badDefinitions) << saved.dump();
        EXPECT_EQ(unreadable(saved["udtInstances"]), badInstances) << saved.dump();
    }
}

// The snapshot of the instances' paths answers as the manager does, for every written form.
TEST_F(UdtInstances, TheInstancePathsSnapshotAnswersAsTheManagerDoes) {
    instantiate("Area/M1", "Drive");
    instantiate("[default]Area/M2", "Pump");
    instantiate("[plant]Line/M3", "Drive");
    // Taken after the three instances are placed, since it is compared with the manager's answers
    // for that same state.
    const auto snapshot = udts->instancePaths();
    // Area/M10 and Area/M1x/Speed begin with the text of Area/M1 without lying in it, and Area
    // lies above it. Line/M3/Hz has no provider, so it means the default one and is not in the
    // PLANT instance. An unknown provider and an empty path are asked as well.
    const char* paths[] = {"Area/M1",          "[DEFAULT]Area/M1",     "[default]Area/M1/Speed", "Area/M1/Drive/Hz",
                           "Area/M1/Extra/Deep", "Area/M10",           "Area/M1x/Speed",         "Area",
                           "[DEFAULT]Area/M2/Drive", "Area/M2/Drive/Hz", "[PLANT]Line/M3/Hz",    "[plant]Line/M3",
                           "Line/M3/Hz",       "[OTHER]Area/M1/Speed", "[]Area/M1/Speed",        ""};
    for (const char* path : paths)
        for (const bool orAt : {false, true})
            EXPECT_EQ(snapshot.inside(path, orAt), udts->insideInstance(path, orAt)) << path << " " << orAt;
    // The loop would pass if both sides were wrong in the same way, so three answers are fixed
    // here. A path counts as inside by where it lies, even with no such tag, and the instance's
    // own path counts when orAt is true.
    EXPECT_TRUE(snapshot.inside("Area/M1/Extra/Deep"));
    EXPECT_FALSE(snapshot.inside("Area/M1"));
    EXPECT_TRUE(snapshot.inside("Area/M1", true));
}

TEST_F(UdtInstances, UpdatingAUdtRebuildsOnlyItsOwnInstances) {
    instantiate("Line1/Pump1", "Pump");
    instantiate("Line1/Drive9", "Drive");
    std::string error;
    // The new Drive changes one default, drops Hz and adds Amps, so a rebuild has to alter, remove
    // and make tags at once.
    ASSERT_TRUE(udts->updateDefinition("Drive", definitionOf(R"({"name":"Drive","members":[
        {"name":"Speed","type":"int32","default":20},{"name":"Amps","type":"double"}]})"), error));
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Drive9/Speed"), TagValue{20});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Drive9/Amps"), TagValue{0.0});
    EXPECT_FALSE(valueOf("[DEFAULT]Line1/Drive9/Hz"));
    // The outer UDT's instance keeps its old nested members until it is rebuilt itself.
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Drive/Speed"), TagValue{10});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Pump1/Drive/Hz"), TagValue{0.0f});
    EXPECT_FALSE(valueOf("[DEFAULT]Line1/Pump1/Drive/Amps"));
    // Counts instances placed as Drive; the Drive nested in Pump1 is not one.
    EXPECT_EQ(udts->instancesOfType("Drive").size(), 1u);

    // Instances come back from the project file.
    open();
    // A new manager has just loaded the file, so the owner of Amps shows that the updated
    // definition was saved along with the instances.
    EXPECT_EQ(udts->listInstances().size(), 2u);
    EXPECT_EQ(udts->memberTagOwner("Line1/Drive9/Amps"), (UdtMemberOwner{"Line1/Drive9", "Drive"}));
}

TEST_F(UdtInstances, ChangesAnnounceTheTagsTheyRemovedOrMade) {
    std::vector<std::vector<std::string>> told;
    udts->setTagsChangedListener([&](const std::vector<std::string>& paths) { told.push_back(paths); });
    // Written in sorted order with full tag paths, because the lists handed to the listener are
    // compared element by element.
    const std::vector<std::string> line1 = {"[DEFAULT]Line1/Pump1/Drive/Hz", "[DEFAULT]Line1/Pump1/Drive/Speed",
                                            "[DEFAULT]Line1/Pump1/Label", "[DEFAULT]Line1/Pump1/Load",
                                            "[DEFAULT]Line1/Pump1/Power", "[DEFAULT]Line1/Pump1/Speed"};
    std::vector<std::string> line2;
    // Swaps the prefix and keeps the rest: "[DEFAULT]Line1/Pump1/Load" becomes
    // "[PLANT]Line2/Pump1/Load".
    for (const auto& path : line1) line2.push_back("[PLANT]Line2" + path.substr(std::string("[DEFAULT]Line1").size()));
    std::vector<std::string> both = line1;
    both.insert(both.end(), line2.begin(), line2.end());
    std::sort(both.begin(), both.end());

    // Sorted, each once, tags only: the Drive folder is no tag and nobody watches it.
    instantiate("Line1/Pump1", "Pump");
    std::string error;
    // A rename is told as one call that holds the removed and the new paths together, 12 in all,
    // and not as a delete followed by a create.
    ASSERT_TRUE(udts->renameInstance("Line1/Pump1", "[PLANT]Line2/Pump1", error)) << error;
    ASSERT_TRUE(udts->deleteInstance("[PLANT]Line2/Pump1", error)) << error;
    // Refusals and an instance that makes nothing tell nobody.
    EXPECT_FALSE(udts->deleteInstance("[PLANT]Line2/Pump1", error));
    define(R"({"name":"Empty","members":[]})");
    instantiate("Line3/E", "Empty");
    // Three calls for create, rename and delete. The refused delete, the definition of Empty and
    // its instance without members add none, not even an empty list.
    EXPECT_EQ(told, (std::vector<std::vector<std::string>>{line1, both, line2}));

    // A listener that throws leaves the change made.
    udts->setTagsChangedListener([](const std::vector<std::string>&) { throw std::runtime_error("gone"); });
    // The exception must not come out of createInstance, and the tags made before the listener was
    // told must remain.
    instantiate("Line4/Pump1", "Pump");
    EXPECT_EQ(valueOf("[DEFAULT]Line4/Pump1/Speed"), TagValue{1.5});
}

// "L0" holds one tag; every "Lk" holds "Lk-1" twice, so an instance of L15 would hold 98302
// member tags and folders. "D0" holds one tag; every "Dk" holds "Dk-1" once.
struct UdtLimits : UdtFixture {
    // The size of Lk is twice that of Lk-1 plus two folders, a and b: 1, 4, 10, 22 and so on,
    // which is 3 * 2^k - 2. L13 gives 24574 and L15 gives 98302. Dk grows in depth instead: D40
    // runs through 41 definitions.
    static json ladderDefinitions() {
        json list = json::array({{{"name", "L0"}, {"members", {{{"name", "v"}, {"type", "bool"}}}}}});
        for (int k = 1; k <= 15; ++k) {
            const std::string below = "L" + std::to_string(k - 1);
            list.push_back({{"name", "L" + std::to_string(k)},
                            {"members", {{{"name", "a"}, {"type", "udt"}, {"udtRef", below}},
                                         {{"name", "b"}, {"type", "udt"}, {"udtRef", below}}}}});
        }
        list.push_back({{"name", "D0"}, {"members", {{{"name", "v"}, {"type", "bool"}}}}});
        for (int k = 1; k <= 40; ++k)
            list.push_back({{"name", "D" + std::to_string(k)},
                            {"members", {{{"name", "n"}, {"type", "udt"}, {"udtRef", "D" + std::to_string(k - 1)}}}}});
        return list;
    }
    void defineAll() {
        // The dumped string is a temporary that lives until the call to define returns, so the
        // pointer into it stays valid while the text is parsed.
        for (const auto& d : ladderDefinitions()) define(d.dump().c_str());
    }
    // The slash after the folder keeps "Big" from matching tags under a folder such as "BigL15".
    // Everything is searched because a build that was broken off could leave a tag at any depth.
    bool madeTagsUnder(const std::string& folder) {
        for (const auto& [path, sample] : manager->listAllTags())
            if (path.starts_with("[DEFAULT]" + folder + "/")) return true;
        return false;
    }
};

TEST_F(UdtLimits, AnInstanceTooLargeOrTooDeepIsRefusedBeforeAnythingIsMade) {
    defineAll();
    // One type passes the size limit and the other the depth limit: D40 has few members, so its
    // refusal can come from depth alone.
    const std::pair<const char*, const char*> refused[] = {
        {"L15", "An instance of UDT 'L15' would have more than 50000 member tags and folders"},
        {"D40", "An instance of UDT 'D40' would nest UDTs more than 32 levels deep"},
    };
    for (const auto& [type, message] : refused) {
        std::string error;
        EXPECT_FALSE(udts->createInstance(std::string("Big") + type, type, error)) << type;
        EXPECT_EQ(error, message);
        EXPECT_FALSE(madeTagsUnder(std::string("Big") + type)) << type;
    }
    // No instance has been saved yet, so even the key is absent; an entry written before the check
    // would show here.
    EXPECT_FALSE(project().contains("udtInstances"));
    // Just inside the limits.
    instantiate("Fits", "L13");
    // D31 runs through 32 definitions, D31 down to D0.
    instantiate("Deep", "D31");
    // The path has 13 steps of a or b, one for each level from L13 down to L1, and ends in the tag
    // v of L0.
    EXPECT_EQ(valueOf("[DEFAULT]Fits/a/b/a/b/a/b/a/b/a/b/a/b/a/v"), TagValue{false});
}

TEST_F(UdtLimits, ADefinitionChangeThatWouldOverfillAnInstanceIsRefused) {
    defineAll();
    define(R"({"name":"Part","members":[{"name":"v","type":"bool"}]})");
    // Holder reaches Part through x, while y waits for a type that does not exist yet. Both later
    // edits therefore change what the instance Line would hold without touching Holder.
    define(R"({"name":"Holder","members":[{"name":"x","type":"udt","udtRef":"Part"},
                                          {"name":"y","type":"udt","udtRef":"Later"}]})");
    instantiate("Line", "Holder");
    const std::string before = projectText();

    std::string error;
    // The check is made on the types that have instances, so the message names Holder and not the
    // edited Part. Line would gain x/big and below it the 98302 members and folders of L15.
    EXPECT_FALSE(udts->updateDefinition(
        "Part", definitionOf(R"({"name":"Part","members":[{"name":"big","type":"udt","udtRef":"L15"}]})"), error));
    EXPECT_EQ(error, "An instance of UDT 'Holder' would have more than 50000 member tags and folders");
    // Creating a type can grow an instance too: once Later exists, y would resolve and bring in
    // the whole D40 chain.
    EXPECT_FALSE(udts->createDefinition(
        definitionOf(R"({"name":"Later","members":[{"name":"deep","type":"udt","udtRef":"D40"}]})"), error));
    EXPECT_EQ(error, "An instance of UDT 'Holder' would nest UDTs more than 32 levels deep");

    // A refused edit leaves all four places as they were: the file, the stored Part, the absent
    // Later and the tags of Line.
    EXPECT_EQ(projectText(), before);
    EXPECT_EQ(udts->getDefinition("Part")->members.at(0).name, "v");
    EXPECT_FALSE(udts->getDefinition("Later"));
    EXPECT_EQ(valueOf("[DEFAULT]Line/x/v"), TagValue{false});
}

TEST_F(UdtLimits, AHandEditedInstanceTooLargeIsNotBuiltAtLoad) {
    // Written straight to the file, since createInstance would refuse L15. Small comes after Big
    // to show that the load goes on.
    writeProject(json{{"schemaVersion", 5},
                      {"udtDefinitions", ladderDefinitions()},
                      {"udtInstances", {{{"path", "Big"}, {"udtType", "L15"}}, {{"path", "Small"}, {"udtType", "L1"}}}}}
                     .dump());
    LogCapture log;
    open();
    EXPECT_FALSE(madeTagsUnder("Big"));
    EXPECT_EQ(valueOf("[DEFAULT]Small/b/v"), TagValue{false});
    EXPECT_TRUE(log.has("error [UdtManager] Cannot materialize instance 'Big': An instance of UDT 'L15' would have "
                        "more than 50000 member tags and folders."));
    // Big stays listed although it has no tags, so the user's entry is not lost because it could
    // not be built.
    EXPECT_EQ(udts->listInstances().size(), 2u);
}

// An edit is refused when it makes an instance that is past a limit larger or deeper, or takes one
// past it. Edits that leave such an instance alone or shrink it go through; otherwise one
// oversized entry in the file would block all work on definitions.
TEST_F(UdtLimits, AnInstanceAlreadyPastTheLimitsHoldsBackOnlyTheEditsThatGrowIt) {
    json definitions = ladderDefinitions();
    definitions.push_back({{"name", "Other"}, {"members", {{{"name", "a"}, {"type", "bool"}}}}});
    writeProject(json{{"schemaVersion", 5},
                      {"udtDefinitions", definitions},
                      {"udtInstances",
                       {{{"path", "Big"}, {"udtType", "L15"}},
                        {{"path", "Deep"}, {"udtType", "D40"}},
                        {{"path", "Spare"}, {"udtType", "Other"}}}}}
                     .dump());
    open();
    struct Row {
        bool create;
        const char* definition;
        const char* refusal;  // empty: the edit goes through
    };
    // The rows build on each other, as accepted edits stay in place: Unrelated from the first row
    // is used by the new D0. With L0 emptied, L15 shrinks from 98302 to 65534, which is accepted
    // though still over 50000. Two tags in L0 would then make it 131070, which is refused. The
    // last row would take Spare from within the limits to beyond them.
    const Row rows[] = {
        {true, R"({"name":"Unrelated","members":[{"name":"v","type":"bool"}]})", ""},
        {false, R"({"name":"Other","members":[{"name":"a","type":"bool"},{"name":"b","type":"int32"}]})", ""},
        // Big is smaller yet still past the limits.
        {false, R"({"name":"L0","members":[]})", ""},
        {false, R"({"name":"L0","members":[{"name":"v","type":"bool"},{"name":"w","type":"bool"}]})",
         "An instance of UDT 'L15' would have more than 50000 member tags and folders"},
        // As many members as before, one level deeper.
        {false, R"({"name":"D0","members":[{"name":"n","type":"udt","udtRef":"Unrelated"}]})",
         "An instance of UDT 'D40' would nest UDTs more than 32 levels deep"},
        {false, R"({"name":"Other","members":[{"name":"x","type":"udt","udtRef":"L15"}]})",
         "An instance of UDT 'Other' would have more than 50000 member tags and folders"},
    };
    // Gives a null JSON for an unknown name, so the row that creates Unrelated starts from null
    // and a refused create would have to end there.
    auto stored = [&](const std::string& name) {
        const auto d = udts->getDefinition(name);
        return d ? udtDefinitionToJson(*d) : json();
    };
    for (const auto& row : rows) {
        const auto definition = definitionOf(row.definition);
        const std::string before = projectText();
        const json was = stored(definition.name);
        std::string error;
        const bool done = row.create ? udts->createDefinition(definition, error)
                                     : udts->updateDefinition(definition.name, definition, error);
        // For an accepted edit the refusal is empty, so this also checks that success leaves the
        // error text untouched.
        EXPECT_EQ(error, row.refusal) << row.definition;
        EXPECT_EQ(done, error.empty()) << row.definition;
        if (done) {
            EXPECT_EQ(stored(definition.name), udtDefinitionToJson(definition)) << row.definition;
        } else {
            EXPECT_EQ(stored(definition.name), was) << row.definition;
            EXPECT_EQ(projectText(), before) << row.definition;
        }
    }
    // Big has become smaller but is still past the limit, so its tags are still not made.
    EXPECT_FALSE(madeTagsUnder("Big"));
    EXPECT_FALSE(madeTagsUnder("Deep"));
    // The accepted edit of Other did rebuild its instance: b is new and starts at the int32 zero.
    EXPECT_EQ(valueOf("[DEFAULT]Spare/b"), TagValue{0});
}

// Ck leads to Rk and back again, so a measurement has to stop somewhere on the way round. If the
// stopping point depended on the order in which types are visited, the same pair could measure
// larger after an unrelated create, and that create would be refused as growth.
TEST_F(UdtLimits, ACycleOfDefinitionsMeasuresTheSameWhateverTheMapOrder) {
    // Pairs "Ck" <-> "Rk" on a hand-edited cycle, each "Ck" past the limits through L15 and
    // instantiated: every create below leaves them as they are, however the map reorders.
    json definitions = ladderDefinitions();
    json instances = json::array();
    for (int k = 0; k < 8; ++k) {
        const std::string c = "C" + std::to_string(k);
        const std::string r = "R" + std::to_string(k);
        definitions.push_back({{"name", c},
                               {"members", {{{"name", "big"}, {"type", "udt"}, {"udtRef", "L15"}},
                                            {{"name", "round"}, {"type", "udt"}, {"udtRef", r}}}}});
        definitions.push_back({{"name", r}, {"members", {{{"name", "back"}, {"type", "udt"}, {"udtRef", c}}}}});
        instances.push_back({{"path", "Loop" + std::to_string(k)}, {"udtType", c}});
    }
    writeProject(json{{"schemaVersion", 5}, {"udtDefinitions", definitions}, {"udtInstances", instances}}.dump());
    // That open() returns at all shows the load comes to an end on a cycle.
    open();
    // Many creates, because a single one may happen to leave the order as it was. None of the new
    // types is referred to by a pair, so all 64 must be accepted.
    for (int k = 0; k < 64; ++k) {
        const std::string name = "Unrelated" + std::to_string(k);
        const std::string text = R"({"name":")" + name + R"(","members":[{"name":"v","type":"bool"}]})";
        std::string error;
        EXPECT_TRUE(udts->createDefinition(definitionOf(text.c_str()), error)) << name << ": " << error;
    }
    // The eight looping instances are still listed after all the creates.
    EXPECT_EQ(udts->listInstances().size(), 8u);
}
