/*
 * Pins the rules UdtManager keeps for definitions: which messages parsing gives, how reference
 * cycles are found, how names are written to the log, and how memory and project file stay in
 * step. States that the manager itself would refuse to create are written into the project file by
 * hand and loaded with open(). Writing the file without open() leaves memory and file apart on
 * purpose, which is how refused changes are provoked. Many messages are compared word for word, so
 * rewording one in the manager means changing it here too.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "UdtFixture.h"
#include "support/LogCapture.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {
// Returns just the messages and drops the verdict of parseDefinition. The text must be well-formed
// JSON, since json::parse throws otherwise.
std::vector<std::string> parseErrors(const char* text) {
    UdtDefinition d;
    std::vector<std::string> errors;
    UdtManager::parseDefinition(json::parse(text), d, errors);
    return errors;
}
}  // namespace

// Parsing collects its errors in a fixed order instead of stopping at the first. Wrong field types
// come before the missing name, so a name of 3 with an array as description gives three messages,
// the one about the empty name last. Members are counted from 0.
TEST(UdtDefinitionParse, StrictMessages) {
    using E = std::vector<std::string>;
    // A field of the wrong type is reported and then treated as empty. That is why a type of 5
    // gives two messages: it must be a string, and '' is an unknown type.
    const std::pair<const char*, E> cases[] = {
        {R"([])", {"A UDT definition must be a JSON object."}},
        {R"({"name":"M"})", {}},
        {R"({"name":"","members":null})", {"A UDT definition needs a non-empty 'name'.", "'members' must be an array."}},
        {R"({"name":3,"description":[]})",
         {"'name' must be a string.", "'description' must be a string.", "A UDT definition needs a non-empty 'name'."}},
        {R"({"name":"M","members":[{"name":"A","type":"bool"},{"type":"int32"},5]})",
         {"Member 1: needs a non-empty 'name'.", "Member 2: must be an object."}},
        {R"({"name":"M","members":[{"name":"A","type":5}]})",
         {"Member 0: 'type' must be a string.",
          "Member 0: unknown type '' (use bool, int32, int64, float, double, string, expression or udt)."}},
        {R"({"name":"M","members":[{"name":"A","type":"bool"},{"name":"A","type":"udt"},{"name":"B","type":"expression"}]})",
         {"Member 1: duplicate member name 'A'.", "Member 1: a udt member needs 'udtRef'.",
          "Member 2: an expression member needs 'expression'."}},
        {R"({"name":"M","members":[{"name":"a.b","type":"bool"},{"name":"/x","type":"bool"}]})",
         {"Member 0: name 'a.b' cannot name a tag: Tag path may not contain '.' \u2014 it is reserved for property "
          "members, e.g. Tank1/Level.EngHigh (ADR-120).",
          "Member 1: name '/x' cannot name a tag: Tag path may not begin or end with '/'."}},
    };
    for (const auto& [text, errors] : cases) EXPECT_EQ(parseErrors(text), errors) << text;

    UdtDefinition d;
    std::vector<std::string> errors;
    // The definition is filled in even though the result is false, so a caller that ignores the
    // result goes on with a duplicate member in it.
    EXPECT_FALSE(UdtManager::parseDefinition(json::parse(R"({"name":"M","members":[{"name":"A","type":"bool"},
        {"name":"A","type":"int32","default":4,"units":"m"}]})"), d, errors));
    ASSERT_EQ(d.members.size(), 2u);  // both stay
    EXPECT_EQ(d.members[1].defaultValue, json(4));
    EXPECT_EQ(d.members[1].units, "m");
}

struct UdtDefinitions : UdtFixture {};

TEST_F(UdtDefinitions, CyclesAreRefusedWithTheirChain) {
    std::string error;
    // The name being created counts as the start of the chain, so a self reference is caught
    // although no Motor is stored yet.
    EXPECT_FALSE(udts->createDefinition(definitionOf(R"({"name":"Motor","members":[{"name":"M","type":"udt","udtRef":"Motor"}]})"), error));
    EXPECT_EQ(error, "Motor -> Motor");

    // Pump may refer to Motor before Motor exists. That makes the longer ring possible, which only
    // the later creation of Motor would close.
    define(R"({"name":"Pump","members":[{"name":"Drive","type":"udt","udtRef":"Motor"}]})");
    const auto motor = definitionOf(R"({"name":"Motor","members":[{"name":"P","type":"udt","udtRef":"Pump"}]})");
    EXPECT_FALSE(udts->createDefinition(motor, error));
    EXPECT_EQ(error, "Motor -> Pump -> Motor");
    std::vector<std::string> errors, warnings;
    udts->validateDefinition(motor, errors, warnings);
    EXPECT_EQ(errors, std::vector<std::string>{"Circular UDT reference: Motor -> Pump -> Motor."});
    EXPECT_TRUE(warnings.empty());

    // A reference to a UDT that does not exist yet is allowed, with a warning.
    const auto fan = definitionOf(R"({"name":"Fan","members":[{"name":"B","type":"udt","udtRef":"Blade"}]})");
    // Empties the list that still holds the cycle message, so the check below speaks for Fan
    // alone.
    errors.clear();
    udts->validateDefinition(fan, errors, warnings);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(warnings, std::vector<std::string>{"Member 'B' refers to UDT 'Blade', which does not exist yet."});
    EXPECT_TRUE(udts->createDefinition(fan, error));
    warnings.clear();
    udts->validateDefinition(fan, errors, warnings);
    // Only the first warning is compared, because Blade is still undefined and its warning may
    // follow. The taken name is a warning here, while createDefinition refuses it.
    EXPECT_EQ(warnings.front(),
              "A UDT named 'Fan' already exists on this gateway; creating one with this name would be refused.");
}

// Creating these definitions one by one would be refused at the second, so the ring goes straight
// into the file. Loading must still come to an end, build the instance and log the place where the
// ring was cut.
TEST_F(UdtDefinitions, HandEditedCyclesEnd) {
    writeProject(R"({"udtDefinitions":[
        {"name":"A","members":[{"name":"b","type":"udt","udtRef":"B"}]},
        {"name":"B","members":[{"name":"a","type":"udt","udtRef":"A"},{"name":"v","type":"int32"}]}],
        "udtInstances":[{"path":"Plant/A1","udtType":"A"}]})");
    LogCapture log;
    open();
    std::string chain;
    // C leads into the ring of A and B but is not part of it. Only a path back to the name being
    // checked counts as a cycle, so this is false and the walk must still end.
    EXPECT_FALSE(udts->hasCircularRef("C", definitionOf(R"({"name":"C","members":[{"name":"x","type":"udt","udtRef":"A"}]})").members, chain));
    EXPECT_TRUE(udts->hasCircularRef("A", definitionOf(R"({"name":"A","members":[{"name":"x","type":"udt","udtRef":"B"}]})").members, chain));
    EXPECT_EQ(chain, "A -> B -> A");
    // Plant/A1 holds b of type B, and B holds a and v. Following a would open A again, so it is
    // cut there, while its neighbour v still becomes a tag, with 0 because no default is given.
    EXPECT_EQ(valueOf("[DEFAULT]Plant/A1/b/v"), TagValue{0});
    EXPECT_EQ(log.countContaining("[UdtManager] UDT member 'Plant/A1/b/a' closes a cycle (A -> B -> A)"), 1);
}

// Hand-edited definitions the cycle check walks: each name is looked into once, and without
// recursion, however many ways lead to it and however long the chain.
TEST_F(UdtDefinitions, TheCycleCheckWalksEachDefinitionOnce) {
    const struct {
        const char* what;
        int levels;
        int refsPerLevel;
    } cases[] = {
        {"each holds the next twice", 64, 2},
        {"a long chain", 50000, 1},
    };
    for (const auto& c : cases) {
        json definitions = json::array();
        // Each level refers to the next and the last one refers to nothing, so the definitions
        // hold no cycle. With 64 levels and 2 references each there are 2^63 ways from D0 to D63,
        // far too many to walk one by one.
        for (int i = 0; i < c.levels; ++i) {
            json members = json::array();
            for (int r = 0; r < c.refsPerLevel && i + 1 < c.levels; ++r)
                members.push_back({{"name", "m" + std::to_string(r)}, {"type", "udt"}, {"udtRef", "D" + std::to_string(i + 1)}});
            members.push_back({{"name", "v"}, {"type", "int32"}});
            definitions.push_back({{"name", "D" + std::to_string(i)}, {"members", std::move(members)}});
        }
        writeProject(json{{"schemaVersion", 5}, {"udtDefinitions", std::move(definitions)}}.dump());
        open();
        const auto holdingTheFirst = definitionOf(R"({"name":"X","members":[{"name":"d","type":"udt","udtRef":"D0"}]})");
        std::string chain;
        EXPECT_FALSE(udts->hasCircularRef("X", holdingTheFirst.members, chain)) << c.what;
        const std::string last = "D" + std::to_string(c.levels - 1);
        // Checking the last name closes the ring, since X's member leads to D0 and from there down
        // to that name. For 64 levels the chain starts 'D63 -> D0 -> D1' and ends 'D62 -> D63';
        // just the two ends are compared.
        EXPECT_TRUE(udts->hasCircularRef(last, holdingTheFirst.members, chain)) << c.what;
        EXPECT_TRUE(chain.starts_with(last + " -> D0 -> D1 -> ")) << c.what;
        EXPECT_TRUE(chain.ends_with(" -> D" + std::to_string(c.levels - 2) + " -> " + last)) << c.what;
    }
}

// In the JSON text \n is an escape, so the parsed name holds a real line feed. The raw strings
// searched for in the log hold a backslash and the letter n instead.
TEST_F(UdtDefinitions, NamesReachTheLogEscaped) {
    LogCapture log;
    define(R"({"name":"Pump\n[error] forged","members":[{"name":"v","type":"int32"}]})");
    std::string error;
    ASSERT_TRUE(udts->createInstance("[DEFAULT]Line\nforged", "Pump\n[error] forged", error)) << error;
    EXPECT_EQ(log.countContaining(R"([UdtManager] Definition 'Pump\n[error] forged' created)"), 1);
    EXPECT_EQ(log.countContaining(R"([UdtManager] Instance '[DEFAULT]Line\nforged' (Pump\n[error] forged) created.)"), 1);
    // A raw line feed would let part of a name pass for a log entry of its own.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(UdtDefinitions, ChangesAreKeptInTheProjectFile) {
    define(R"({"name":"Motor","description":"d","members":[{"name":"Speed","type":"double","default":1.5,"units":"rpm"}]})");
    // JSON objects compare without regard to key order, so units and default may stand either way
    // round in the file.
    EXPECT_EQ(project()["udtDefinitions"],
              json::parse(R"([{"name":"Motor","description":"d","members":[{"name":"Speed","type":"double","units":"rpm","default":1.5}]}])"));

    std::string error;
    auto changed = definitionOf(R"({"name":"Motor","members":[{"name":"Amps","type":"float"}]})");
    ASSERT_TRUE(udts->updateDefinition("Motor", changed, error)) << error;
    // The new member stands at index 0, so the update replaced Speed instead of adding Amps behind
    // it.
    EXPECT_EQ(project()["udtDefinitions"][0]["members"][0]["name"], "Amps");
    EXPECT_FALSE(udts->updateDefinition("Nope", changed, error));
    EXPECT_EQ(error, "Definition 'Nope' not found");
    EXPECT_FALSE(udts->createDefinition(changed, error));
    EXPECT_EQ(error, "Definition 'Motor' already exists");

    instantiate("L/M1", "Motor");
    instantiate("L/M2", "Motor");
    // The refusal counts the instances in the way and leaves both in place; the definition can go
    // only after they have been deleted.
    EXPECT_FALSE(udts->deleteDefinition("Motor", error));
    EXPECT_EQ(error, "Cannot delete 'Motor': 2 instance(s) exist");
    EXPECT_EQ(udts->listInstances().size(), 2u);
    ASSERT_TRUE(udts->deleteInstance("L/M1", error));
    ASSERT_TRUE(udts->deleteInstance("L/M2", error));
    ASSERT_TRUE(udts->deleteDefinition("Motor", error)) << error;
    // The emptied lists stay in the file as [], as a missing key would read as null and fail the
    // comparison.
    EXPECT_EQ(project()["udtDefinitions"], json::array());
    EXPECT_EQ(project()["udtInstances"], json::array());

    // Two entries of one name load as the later one.
    writeProject(R"({"udtDefinitions":[{"name":"X","description":"first"},{"name":"X","description":"second"}]})");
    open();
    EXPECT_EQ(udts->listDefinitions().size(), 1u);
    EXPECT_EQ(udts->getDefinition("X")->description, "second");
}

TEST_F(UdtDefinitions, AnUnreadableOrUnwritableProjectFileChangesNothing) {
    define(R"({"name":"Motor"})");
    const std::string broken = R"({"udtDefinitions": [ oops )";
    // The file is damaged after Motor was defined, so memory still holds Motor while the file can
    // no longer be read. Both a create and a delete are refused then, and the broken text stays
    // exactly as it is, so nothing it still holds is lost.
    writeProject(broken);
    std::string error;
    EXPECT_FALSE(udts->createDefinition(definitionOf(R"({"name":"Pump"})"), error));
    EXPECT_EQ(error.rfind("The project file '" + projectFile + "' cannot be read (", 0), 0u) << error;
    EXPECT_FALSE(udts->getDefinition("Pump"));
    EXPECT_FALSE(udts->deleteDefinition("Motor", error));
    EXPECT_TRUE(udts->getDefinition("Motor"));
    EXPECT_EQ(projectText(), broken);

    // A save that fails takes the in-memory change back. Writes of more than a
    // byte fail while the limit holds (file modes would not stop root).
    writeProject(R"({"schemaVersion":5})");
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    // The default action of this signal would end the test process at the first write past the
    // limit; when it is ignored, the write returns an error.
    std::signal(SIGXFSZ, SIG_IGN);
    // Keeps the hard limit, so the old soft limit can be set again further down without special
    // rights.
    const rlimit tiny{1, unlimited.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_FALSE(udts->createDefinition(definitionOf(R"({"name":"Pump"})"), error));
    EXPECT_EQ(error.rfind("The project file could not be saved (", 0), 0u) << error;
    EXPECT_FALSE(udts->getDefinition("Pump"));
    EXPECT_FALSE(udts->updateDefinition("Motor", definitionOf(R"({"name":"Motor","description":"new"})"), error));
    EXPECT_EQ(udts->getDefinition("Motor")->description, "");
    EXPECT_FALSE(udts->createInstance("L/M1", "Motor", error));
    EXPECT_TRUE(udts->listInstances().empty());
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    // The same create succeeds once the limit is lifted. Had the failed attempt left Pump in
    // memory, this one would be refused because the name exists.
    EXPECT_TRUE(udts->createDefinition(definitionOf(R"({"name":"Pump"})"), error)) << error;
}

// Memory ahead of the project file (a restore put another file in place and waits for a
// restart): a change of what the file no longer holds, or a second entry of a name it holds, is
// refused, and memory, members and file stay as they were.
TEST_F(UdtDefinitions, ChangesTheProjectFileNoLongerMatchesAreRefused) {
    define(R"({"name":"Motor","description":"kept","members":[{"name":"Speed","type":"double","default":1.5}]})");
    instantiate("L/M1", "Motor");
    const json overrides = udts->listInstances().at(0).overrides;
    const std::string restored = R"({"schemaVersion":5,"udtDefinitions":[{"name":"Pump"}],"udtInstances":[]})";
    // There is no open() after this, so the manager goes on with Motor and L/M1 while the file
    // knows only Pump.
    writeProject(restored);
    std::string error;
    const struct {
        const char* what;
        std::function<bool()> change;
        std::string error;
    } rows[] = {
        {"a definition update",
         [&] { return udts->updateDefinition("Motor", definitionOf(R"({"name":"Motor","description":"new"})"), error); },
         "Definition 'Motor' is no longer in the project file; restart the gateway to take up the file as it is"},
        {"an overrides update",
         [&] { return udts->updateOverrides("L/M1", json{{"Speed", {{"default", 4.0}}}}, error); },
         "Instance 'L/M1' is no longer in the project file; restart the gateway to take up the file as it is"},
        {"a create of a name the file holds",
         [&] { return udts->createDefinition(definitionOf(R"({"name":"Pump"})"), error); },
         "Definition 'Pump' already exists in the project file; restart the gateway to take up the file as it is"},
    };
    for (const auto& row : rows) {
        // Without this, a message left by the previous row could stand in for one this row did not
        // set.
        error.clear();
        EXPECT_FALSE(row.change()) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(projectText(), restored) << row.what;
        EXPECT_EQ(udts->getDefinition("Motor")->description, "kept") << row.what;
        // Pump is in the file only. Its refused create must not bring it into memory either.
        EXPECT_FALSE(udts->getDefinition("Pump")) << row.what;
        EXPECT_EQ(udts->listInstances().at(0).overrides, overrides) << row.what;
        EXPECT_EQ(valueOf("[DEFAULT]L/M1/Speed"), TagValue{1.5}) << row.what;
    }
}

// A hand-edited file holding a name twice: the load takes the later entry, so an update must
// reach them all to stand at the next start.
TEST_F(UdtDefinitions, UpdatesOfANameTheFileHoldsTwiceStandAtTheNextStart) {
    // Both the definition and the instance stand twice. If an update rewrote just the first entry,
    // the running manager would look right, but the next load would take the later, old one.
    writeProject(R"({"schemaVersion":5,
        "udtDefinitions":[{"name":"Motor","description":"first","members":[{"name":"Speed","type":"double"}]},
                          {"name":"Motor","description":"later","members":[{"name":"Speed","type":"double"}]}],
        "udtInstances":[{"path":"L/M1","udtType":"Motor","overrides":{}},
                        {"path":"L/M1","udtType":"Motor","overrides":{}}]})");
    open();
    ASSERT_EQ(udts->getDefinition("Motor")->description, "later");
    const json overrides = {{"Speed", {{"default", 4.0}}}};
    std::string error;
    const struct {
        const char* what;
        std::function<bool()> change;
        std::function<bool(const UdtManager&)> stands;
    } rows[] = {
        {"a definition update",
         [&] { return udts->updateDefinition("Motor", definitionOf(R"({"name":"Motor","description":"new",
                  "members":[{"name":"Speed","type":"double"}]})"), error); },
         [](const UdtManager& after) { return after.getDefinition("Motor")->description == "new"; }},
        {"an overrides update", [&] { return udts->updateOverrides("L/M1", overrides, error); },
         [&](const UdtManager& after) {
             const auto instances = after.listInstances();
             // all_of is true for an empty list, so a restart that lost the instance would pass
             // without the check for empty. The number of instances loaded is left open, but each
             // has to carry the new overrides.
             return !instances.empty() && std::all_of(instances.begin(), instances.end(), [&](const UdtInstance& i) {
                 return i.overrides == overrides;
             });
         }},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(row.change()) << row.what << ": " << error;
        // A second manager that knows nothing but the file stands in for the restart. Asking the
        // running one would prove nothing, since its memory already has the change.
        UdtManager restarted(nullptr, nullptr, projectFile);
        restarted.load();
        EXPECT_TRUE(row.stands(restarted)) << row.what << "\n" << projectText();
    }
}

// With null for the first two arguments and a path to a file that does not exist, load, create and
// instantiate must still work, with memory as the only place that keeps the result.
TEST(UdtWithoutTagManager, KeepsEverythingInMemory) {
    ostrel::test::TempDir dir;
    UdtManager udts(nullptr, nullptr, dir / "missing.json");
    udts.load();
    std::string error;
    UdtDefinition d;
    d.name = "M";
    // The values go in by position, so a field added to the member type or moved within it has to
    // be matched here.
    d.members.push_back({"A", "int32", "", "", "", json(1)});
    ASSERT_TRUE(udts.createDefinition(d, error));
    ASSERT_TRUE(udts.createInstance("Line/M1", "M", error)) << error;
    // A missing project file is no error: both changes above succeeded, and neither created it.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
    // The instance exists, yet its member has no owner on record, so code that looks up members
    // this way must expect an empty answer here.
    EXPECT_FALSE(udts.memberTagOwner("Line/M1/A"));
}
