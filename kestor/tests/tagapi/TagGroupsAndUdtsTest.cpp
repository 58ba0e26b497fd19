/*
 * Exercises the tag group, UDT and transform preview handlers by calling them directly and
 * comparing status, error text and stored results. The first tests work on JSON held in memory or
 * on a bare UDT manager. The fixture tests share one project file and a live tag manager: they
 * write the file, put a UDT manager over it, send requests through a context naming both, then
 * look at the live state or read the file back. Several of them run a request while another change
 * is under way, from a second thread, an expression engine callback or a placement helper, to pin
 * down what the request may see at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/IExpressionEngine.h"
#include "core/TagConfigDocument.h"
#include "core/TagManagerFixture.h"
#include "core/TagValuePrinter.h"
#include "support/HeldPlacement.h"
#include "support/TestFiles.h"
#include "tagapi/TagChanges.h"
#include "tagapi/TagGroupDocument.h"
#include "tagapi/TagGroupRequests.h"
#include "tagapi/TransformPreview.h"
#include "tagapi/UdtRequests.h"
#include "udt/UdtManager.h"

using namespace ostrel;
using namespace ostrel::api;
using nlohmann::json;

TEST(TagGroupDocument, ValidationNamesTheEntriesAtFault) {
    EXPECT_TRUE(validateTagGroups(json::array({{{"name", "fast"}, {"rateMs", 100}}})).ok);
    // Four entries give three issues: a rate of 0 and a rate that is text are refused, the first
    // "c" passes although it has no rate, and the second "c" is a duplicate. The indexes are
    // therefore 0, 1 and 3.
    const auto v = validateTagGroups(json::array({{{"name", "a"}, {"rateMs", 0}},
                                                  {{"name", "b"}, {"rateMs", "x"}},
                                                  {{"name", "c"}},
                                                  {{"name", "c"}}}));
    EXPECT_FALSE(v.ok);
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(v.issues.size(), 3u);
    EXPECT_EQ(v.issues[0].index, 0);
    EXPECT_EQ(v.issues[1].index, 1);
    // The message opens with the name rule although the rate is what is wrong with "b", so one
    // text covers the entry's fields and the index tells which entry it was.
    EXPECT_TRUE(v.issues[1].message.starts_with("Invalid tag group: name must be non-empty")) << v.issues[1].message;
    EXPECT_EQ(v.issues[2].index, 3);
    EXPECT_EQ(v.issues[2].message, "Duplicate tag group name 'c'");
    EXPECT_EQ(validateTagGroups(json::object()).issues[0].message, "Body must be a JSON array of tag groups");
}

TEST(TagGroupDocument, AssignmentFindsTagsInProjectProvidersAndOrphansAreFound) {
    // The provider is spelt "Default" at the top level, "default" in the project and "[DEFAULT]"
    // in tag paths, so the lookups below pass only if provider names match regardless of case.
    json doc = {{"providers", json::array({{{"name", "Default"}, {"tags", json::array()}}})},
                {"projects", json::array({{{"providers", json::array({{{"name", "default"},
                                                                      {"tags", json::array({{{"path", "P/T"},
                                                                                             {"type", "device"},
                                                                                             {"tagGroup", "gone"}}})}}})}}})}};
    // The list holds the known groups. "gone" is not among them, and the path comes back with the
    // provider in capitals.
    EXPECT_EQ(collectOrphanedTags(doc, {"fast", "default"}), std::vector<std::string>{"[DEFAULT]P/T"});
    // Starts as true so that the check for false shows the call wrote to it.
    bool created = true;
    // The project's entry is updated; no memory-tag entry appears beside it.
    EXPECT_TRUE(assignTagGroupInDocument(doc, "[DEFAULT]P/T", "fast", "int", created));
    EXPECT_FALSE(created);
    EXPECT_EQ(doc["projects"][0]["providers"][0]["tags"][0]["tagGroup"], "fast");
    EXPECT_EQ(doc["projects"][0]["providers"][0]["tags"][0]["type"], "device");
    EXPECT_TRUE(doc["providers"][0]["tags"].empty());

    // No provider holds "New", so an entry is added to the top-level provider as a memory tag,
    // with the data type passed as the fourth argument.
    EXPECT_TRUE(assignTagGroupInDocument(doc, "[default]New", "fast", "double", created));
    EXPECT_TRUE(created);
    // The parentheses around the expected object are needed: the macro would otherwise split its
    // argument at the commas between the braces.
    EXPECT_EQ(doc["providers"][0]["tags"][0],
              (json{{"path", "New"}, {"dataType", "double"}, {"type", "memory"}, {"tagGroup", "fast"}}));
    // With no provider of that name there is nowhere to put an entry, so the answer is false.
    EXPECT_FALSE(assignTagGroupInDocument(doc, "[OTHER]X", "fast", "int", created));
    // By now P/T in the project and New at the top level are both in "fast". With "default" as the
    // sole known group both count as orphans, hence 2.
    EXPECT_EQ(reassignOrphanedTags(doc, {"default"}), 2u);
}

TEST(UdtRequests, MalformedBodiesAndRenamingUpdatesAreRefused) {
    // Made with neither a tag manager nor an expression engine; the body checks and the storing of
    // definitions tested here get by without them.
    core::UdtManager udts(nullptr, nullptr, "");
    TagApiContext context;
    context.udtManager = &udts;
    TagCaller caller;
    const json pump = {{"name", "Pump"}, {"members", json::array({{{"name", "Speed"}, {"type", "double"}}})}};
    // Pump has to be stored before the table below is built, because the rename case is refused by
    // comparing against it.
    ASSERT_EQ(udtCreateDefinition(context, caller, pump).status, 200);

    struct Case {
        TagApiReply reply;
        int status;
        std::string error;
    };
    // The requests run while this table is being filled, in the order written. The loop afterwards
    // just compares the replies.
    const std::vector<Case> cases = {
        {udtCreateDefinition(context, caller, json()), 400, "Invalid or missing JSON body"},
        {udtCreateDefinition(context, caller, {{"description", "x"}}), 400, "Field 'name' is required"},
        {udtCreateDefinition(context, caller, {{"name", json::array()}}), 400, "Field 'name' must be text"},
        {udtCreateDefinition(context, caller, {{"name", "P2"}, {"members", json::array({1})}}), 400,
         "Every element of 'members' must be an object"},
        {udtUpdateDefinition(context, caller, "Pump", {{"name", "Other"}}), 400,
         "Field 'name' must match the definition being updated ('Pump')"},
        {udtCreateInstance(context, caller, {{"path", "[DEFAULT]P1"}}), 400, "Body must include 'path' and 'udtType'"},
        {udtDeleteInstance(context, caller, ""), 400, "Query parameter 'path' is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(c.reply.status, c.status);
        EXPECT_EQ(c.reply.body["error"], c.error);
    }
    // The same body again is a conflict, which also shows that the refused rename left Pump under
    // its own name.
    EXPECT_EQ(udtCreateDefinition(context, caller, pump).status, 409);
    EXPECT_EQ(udtGetDefinition(udts, "Nope").body["error"], "UDT definition not found: Nope");

    // An update without a name keeps the route's name.
    ASSERT_EQ(udtUpdateDefinition(context, caller, "Pump", {{"description", "d"}}).status, 200);
    const auto stored = udtGetDefinition(udts, "Pump").body;
    EXPECT_EQ(stored["name"], "Pump");
    EXPECT_EQ(stored["description"], "d");
    // The instance request without a type was refused, so nothing counts as an instance of Pump.
    EXPECT_EQ(stored["instanceCount"], 0);
}

namespace {

// Adds a project file path and a named caller to the tag manager fixture. The UDT manager is left
// to each test, since some need an expression engine, a file written beforehand or a second
// manager over the same file.
struct TagGroupsBesideUdts : TagManagerFixture {
    // Just the path; the tests write the contents themselves.
    std::string project = dir / "ostrel_project.json";
    TagCaller caller = [] {
        TagCaller designer;
        designer.claims.username = "designer";
        return designer;
    }();

    // The routes' context over this fixture's tags and project, with the UDT manager given.
    TagApiContext contextWith(core::UdtManager& udts) {
        // The context points at the UDT manager and does not own it, so the manager must outlive
        // the context. The path is the same file the tests give to the UDT manager, so tag
        // requests and UDT changes meet in one document.
        TagApiContext context;
        context.tagManager = manager.get();
        context.configPath = project;
        context.udtManager = &udts;
        return context;
    }
};

// A definition with one member whose default value marks which version is stored: a test can tell
// from the number which update came last.
core::UdtDefinition pumpWithSpeed(int speed) {
    core::UdtDefinition d;
    d.name = "Pump";
    d.members.push_back({"Speed", "double"});
    d.members.back().defaultValue = speed;
    return d;
}

}  // namespace

// Both write-lane workers at once: one assigning tag groups (config write lock, then the UDT
// manager's readers), one changing a UDT definition. Taking the two locks the other way round
// in either hangs both for good.
TEST_F(TagGroupsBesideUdts, AssigningGroupsWhileDefinitionsChangeNeverDeadlocks) {
    test::spit(project, R"({"schemaVersion":5,"providers":[{"name":"default","tags":[]}]})");
    core::UdtManager udts(manager.get(), nullptr, project);
    udts.load();
    std::string error;
    ASSERT_TRUE(udts.createDefinition(pumpWithSpeed(0), error)) << error;
    // As the instance routes name it.
    ASSERT_TRUE(udts.createInstance("[DEFAULT]Line/P1", "Pump", error)) << error;
    // An ordinary tag beside the instance's member, so that one assign request covers both kinds
    // of path.
    addTag("Loose", 1.0);
    const TagApiContext context = contextWith(udts);

    // Nothing forces the two threads to overlap at a given point; the repeats give them many
    // chances to.
    constexpr int kRounds = 40;
    std::promise<std::string> changed, assigned;
    // The threads report through futures because a join cannot time out, and a deadlock has to end
    // the test instead of hanging it.
    auto changesDone = changed.get_future();
    auto assignsDone = assigned.get_future();
    std::thread changer([&] {
        std::string problem;
        // Stops at the first refusal but still sets the promise, so a refused update shows up as a
        // text to compare and not as a missed deadline.
        for (int round = 1; round <= kRounds && problem.empty(); ++round)
            if (std::string why; !udts.updateDefinition("Pump", pumpWithSpeed(round), why))
                problem = "update refused: " + why;
        changed.set_value(problem);
    });
    std::thread assigner([&] {
        std::string problem;
        const json body = {{"paths", json::array({"[DEFAULT]Line/P1/Speed", "[DEFAULT]Loose"})}, {"group", "default"}};
        for (int round = 1; round <= kRounds && problem.empty(); ++round) {
            const auto reply = assignTagGroups(context, caller, body);
            // Looks at the second result, the loose tag, which exists throughout. The first is the
            // instance's member, which may be found mid-rebuild and answered with "notFound", so
            // it is not checked.
            if (reply.status != 200 || reply.body["results"][1]["result"] == "notFound")
                problem = "assign answered " + std::to_string(reply.status) + " " + reply.body.dump();
        }
        assigned.set_value(problem);
    });
    // One deadline serves both waits, so together they take at most 120 seconds, not 120 each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    if (changesDone.wait_until(deadline) != std::future_status::ready ||
        assignsDone.wait_until(deadline) != std::future_status::ready) {
        // Each holds the lock the other waits for: nothing here can unwind them.
        std::fputs("Deadlock: assigning tag groups and changing a UDT definition wait for each other\n", stderr);
        // Flushed by hand because abort need not flush open streams. Leaving the function instead
        // would destroy threads that are still joinable, which ends the program without this
        // message.
        std::fflush(stderr);
        std::abort();
    }
    changer.join();
    assigner.join();
    EXPECT_EQ(changesDone.get(), "");
    EXPECT_EQ(assignsDone.get(), "");
    // Just one thread writes the definition, so the last round's value, 40, must be the one that
    // stays.
    EXPECT_EQ(udts.getDefinition("Pump")->members[0].defaultValue, kRounds);
}

namespace {

// The UDT manager tells the expression engine of an expression member while the member's tag is
// being made or removed: the moment a writer may come upon the tag mid-rebuild.
struct MidRebuild : core::IExpressionEngine {
    // Runs inside the manager's call, for registering as well as unregistering. It must hold a
    // function before the manager uses the engine, since calling an empty std::function throws.
    std::function<void(const std::string&)> visit;
    void registerExpression(const std::string& path, const std::string&) override { visit(path); }
    void evaluateInitial(const std::string&) override {}
    void unregisterByTagPath(const std::string& path) override { visit(path); }
    std::optional<double> evaluateStandalone(const std::string&) override { return std::nullopt; }
};

}  // namespace

// An assign that comes upon a member mid-change (its instance rebuilt, or its folder promoted
// and not yet made an instance) leaves it out: an entry of its own would be a memory tag at the
// next start.
TEST_F(TagGroupsBesideUdts, GroupsAssignedWhileAnInstanceIsRebuiltLeaveItsMembersOutOfTheProject) {
    // Line/P2/Speed is in the file and, through addTag, live as well: it is the plain tag in the
    // folder that the promotion row turns into an instance.
    test::spit(project, R"({"schemaVersion":5,"providers":[{"name":"default","tags":[
        {"path":"Line/P2/Speed","dataType":"double"}]}]})");
    addTag("Line/P2/Speed", 2.0);
    MidRebuild engine;
    engine.visit = [](const std::string&) {};
    core::UdtManager udts(manager.get(), &engine, project);
    const TagApiContext context = contextWith(udts);
    // Sends one assign request and sums it up in one line: path, whether the tag was live right
    // after the request, status and result, for example "[DEFAULT]Line/P1/Flow live 200 notFound".
    const auto assign = [&](const std::string& path) {
        const auto reply = assignTagGroups(context, caller, {{"paths", json::array({path})}, {"group", "default"}});
        return path + " " + (manager->readTag(path) ? "live" : "gone") + " " + std::to_string(reply.status) + " " +
               reply.body["results"][0].value("result", "");
    };
    udts.load();
    // One kind of change: change runs it and returns what the assigns saw, seen is the expected
    // list in sorted order, and member is the path that must end up owned by an instance with no
    // entry of its own.
    struct Row {
        const char* what;
        std::function<std::vector<std::string>()> change;
        std::vector<std::string> seen;
        std::string member;
    };
    // "live" matters here: the tag could be read at that moment, so "notFound" comes from the
    // assign leaving it out and not from a missing tag.
    const std::string flow = "[DEFAULT]Line/P1/Flow live 200 notFound";
    const Row rows[] = {
        {"rebuild",
         [&] {
             std::vector<std::string> seen;
             // Set before the definition and instance are made, so the first registration of Flow
             // is seen too. The engine's path goes through tagPathOf to get the form that requests
             // use.
             engine.visit = [&](const std::string& member) { seen.push_back(assign(core::UdtManager::tagPathOf(member))); };
             auto pump = pumpWithSpeed(0);
             pump.members.push_back({"Flow", "expression"});
             pump.members.back().expression = "Speed * 2";
             std::string error;
             EXPECT_TRUE(udts.createDefinition(pump, error)) << error;
             EXPECT_TRUE(udts.createInstance("[DEFAULT]Line/P1", "Pump", error)) << error;
             // Just the default of Speed changes, from 0 to 5, yet Flow is taken down and made
             // again as well: the update rebuilds the whole instance.
             pump.members[0].defaultValue = 5;
             EXPECT_TRUE(udts.updateDefinition("Pump", pump, error)) << error;
             // The visitor refers to the local list, which is gone once this function returns, so
             // it must be replaced before then.
             engine.visit = [](const std::string&) {};
             return seen;
         },
         // Flow made, both removed and Flow made again, each seen while its tag stood.
         {flow, flow, flow, "[DEFAULT]Line/P1/Speed live 200 notFound"},
         "[DEFAULT]Line/P1/Flow"},
        {"promotion",
         [&] {
             // Asked between the save that empties the folder and the making of its members.
             std::optional<std::string> seen;
             {
                 // The request writes to seen, which is declared outside this block so that it
                 // outlives the helper. The empty reply just satisfies the helper; the outcome is
                 // in seen.
                 test::RequestDuringPlacement beside(udts, [&] {
                     seen = assign("[DEFAULT]Line/P2/Speed");
                     return TagApiReply{};
                 });
                 std::string error;
                 EXPECT_TRUE(udts.promoteFolder("[DEFAULT]Line/P2", "Kind", {}, true, error)) << error;
                 // Confirms that the request really came during the placement. Without this the
                 // row could pass with the two having run one after the other.
                 EXPECT_TRUE(beside.heldUntilTheRequestLooked());
                 EXPECT_TRUE(beside.reply()) << "the assign never finished";
             }
             // If the request never ran, an empty list comes back and the comparison fails,
             // instead of an empty optional being read.
             return seen ? std::vector<std::string>{*seen} : std::vector<std::string>{};
         },
         {"[DEFAULT]Line/P2/Speed live 200 notFound"},
         "[DEFAULT]Line/P2/Speed"},
    };
    // The changes run here, one after the other on the same UDT manager, not when the table is
    // built.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto seen = row.change();
        // The expected lists are sorted, so the order in which the members were visited is not
        // part of the check.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, row.seen);
        EXPECT_TRUE(udts.memberTagOwner(row.member));
        json document = json::parse(test::slurp(project));
        // For the promotion this also means that the entry the file started with is gone: the path
        // now belongs to the instance.
        EXPECT_EQ(core::findTagConfig(document, row.member), nullptr) << document.dump();
    }
}

// A project file that no longer holds what the UDT manager does (a restore waiting for a
// restart) makes the routes' changes of it conflicts, not successes that the next start drops.
TEST_F(TagGroupsBesideUdts, ChangesTheProjectFileNoLongerHoldsAreConflicts) {
    test::spit(project, R"({"schemaVersion":5,"providers":[{"name":"default","tags":[]}]})");
    core::UdtManager udts(manager.get(), nullptr, project);
    udts.load();
    const TagApiContext context = contextWith(udts);
    ASSERT_EQ(udtCreateDefinition(context, caller, {{"name", "Pump"}}).status, 200);
    ASSERT_EQ(udtCreateInstance(context, caller, {{"path", "[DEFAULT]Line/P1"}, {"udtType", "Pump"}}).status, 200);
    // Replaces the file behind the manager's back. Pump and its instance are now just in memory,
    // Fan and Vent just in the file, and Vent's members are an object where an array is expected.
    test::spit(project, R"({"schemaVersion":5,"udtDefinitions":[{"name":"Fan"},{"name":"Vent","members":{}}]})");
    // The requests run as the table is filled, so the file has to be replaced before this point.
    const struct {
        TagApiReply reply;
        std::string error;
    } rows[] = {
        {udtUpdateDefinition(context, caller, "Pump", {{"description", "d"}}),
         "Definition 'Pump' is no longer in the project file; restart the gateway to take up the file as it is"},
        {udtUpdateOverrides(context, caller, "[DEFAULT]Line/P1", json::object()),
         "Instance '[DEFAULT]Line/P1' is no longer in the project file; restart the gateway to take up the file as it is"},
        {udtCreateDefinition(context, caller, {{"name", "Fan"}}),
         "Definition 'Fan' already exists in the project file; restart the gateway to take up the file as it is"},
        // A restart skips that entry again: only mending the file helps.
        {udtCreateDefinition(context, caller, {{"name", "Vent"}}),
         "Definition 'Vent' already exists in the project file as an entry the gateway cannot read (its 'members' "
         "is not an array); mend or remove that entry in the project file"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.reply.status, 409) << row.error;
        EXPECT_EQ(row.reply.body["error"], row.error);
    }
    // The refused update must not have changed the definition in memory either.
    EXPECT_EQ(udtGetDefinition(udts, "Pump").body["description"], "");
}

// An update based on the revision the client read is refused once another change was saved
// since, with the revision it is at now; the revision is the stored definition's, so a copy read
// before a restart still counts, and an update without one goes ahead as it always did.
TEST_F(TagGroupsBesideUdts, AnUpdateOfAnOlderCopyIsAConflict) {
    test::spit(project, R"({"schemaVersion":5,"providers":[{"name":"default","tags":[]}]})");
    // Kept outside the block so that it outlives the first manager, like a copy a client holds
    // across a restart.
    std::string read;
    {
        core::UdtManager udts(manager.get(), nullptr, project);
        udts.load();
        ASSERT_EQ(udtCreateDefinition(contextWith(udts), caller, {{"name", "Pump"}}).status, 200);
        read = udtGetDefinition(udts, "Pump").body.value("revision", "");
        ASSERT_FALSE(read.empty());
    }
    // A second manager over the same file stands for the restarted gateway: what it knows of Pump
    // comes from load().
    core::UdtManager udts(manager.get(), nullptr, project);
    udts.load();
    const TagApiContext context = contextWith(udts);
    EXPECT_EQ(udtGetDefinition(udts, "Pump").body["revision"], read);
    // The revision still matches, so the update goes through, and saving it gives the definition a
    // new one.
    ASSERT_EQ(udtUpdateDefinition(context, caller, "Pump", {{"description", "first"}, {"revision", read}}).status, 200);
    const json now = udtGetDefinition(udts, "Pump").body["revision"];
    EXPECT_NE(now, read);
    // The list must report the same revision as the single read, so that a client can base an
    // update on either.
    EXPECT_EQ(udtListDefinitions(udts).body["definitions"][0]["revision"], now);

    // Sends the first revision again although the definition has moved on. The reply has to carry
    // a code and the current revision, and "first" must still be the stored description.
    const auto stale = udtUpdateDefinition(context, caller, "Pump", {{"description", "second"}, {"revision", read}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["error"], "Definition 'Pump' was saved by someone else after this copy was read; reload it "
                                   "and apply the changes again");
    EXPECT_EQ(stale.body["code"], "UDT_CHANGED");
    EXPECT_EQ(stale.body["revision"], now);
    EXPECT_EQ(udtGetDefinition(udts, "Pump").body["description"], "first");
    EXPECT_EQ(udtUpdateDefinition(context, caller, "Pump", {{"revision", 7}}).body["error"],
              "Field 'revision' must be text");
    // An unknown name is answered as not found, not as a conflict, even with a revision in the
    // body.
    EXPECT_EQ(udtUpdateDefinition(context, caller, "Nope", {{"revision", read}}).status, 404);

    // Three bodies that count as giving no revision; they are accepted whatever revision is
    // stored.
    for (const json& unbased : {json{{"description", "third"}}, json{{"description", "third"}, {"revision", ""}},
                                json{{"description", "third"}, {"revision", nullptr}}})
        EXPECT_EQ(udtUpdateDefinition(context, caller, "Pump", unbased).status, 200) << unbased.dump();
    EXPECT_EQ(udtGetDefinition(udts, "Pump").body["description"], "third");
}

// A tag naming a group the list never held (hand-edited, or left from an older file) runs in
// "default" already: it must not make every save of the list an orphan refusal, nor be moved by
// a reassignment. Only a group the save drops orphans its tags.
TEST_F(TagGroupsBesideUdts, OnlyAGroupTheSaveDropsOrphansItsTags) {
    // A and B are in listed groups, C is in "ghost", which the list does not hold, and D is in
    // "default", which is not listed either and still must not count as an orphan.
    const json stored = {
        {"schemaVersion", 5},
        {"tagGroups", json::array({{{"name", "fast"}, {"rateMs", 100}}, {{"name", "slow"}, {"rateMs", 5000}}})},
        {"providers", json::array({{{"name", "default"},
                                    {"tags", json::array({{{"path", "A"}, {"tagGroup", "fast"}},
                                                          {{"path", "B"}, {"tagGroup", "slow"}},
                                                          {{"path", "C"}, {"tagGroup", "ghost"}},
                                                          {{"path", "D"}, {"tagGroup", "default"}}})}}})}};
    const json fast = {{"name", "fast"}, {"rateMs", 100}};
    const json slow = {{"name", "slow"}, {"rateMs", 5000}};
    // The body is either the bare list or an object with the list and the reassign flag. With just
    // "fast" sent, B is an orphan because "slow" was in the stored list; C is not, because "ghost"
    // was not.
    const struct {
        const char* change;
        json body;
        int status;
        json orphaned;                         // the 409's list
        std::vector<std::string> groupsAfter;  // of A, B, C and D
    } cases[] = {
        {"nothing dropped", json::array({fast, slow, {{"name", "extra"}, {"rateMs", 50}}}), 200, json(),
         {"fast", "slow", "ghost", "default"}},
        {"slow dropped", json::array({fast}), 409, json::array({"[DEFAULT]B"}), {"fast", "slow", "ghost", "default"}},
        {"slow dropped, reassigned", json{{"groups", json::array({fast})}, {"reassignOrphansToDefault", true}}, 200,
         json(), {"fast", "default", "ghost", "default"}},
        {"the unlisted group listed", json::array({fast, slow, {{"name", "ghost"}, {"rateMs", 10}}}), 200, json(),
         {"fast", "slow", "ghost", "default"}},
    };
    // Not loaded, as the file holds no UDT definitions and is written afresh for each case.
    core::UdtManager udts(manager.get(), nullptr, project);
    const TagApiContext context = contextWith(udts);
    for (const auto& c : cases) {
        // Put back before each case, so that a list saved by one does not decide what the next one
        // drops.
        test::spit(project, stored.dump());
        const auto reply = putTagGroups(context, caller, c.body);
        EXPECT_EQ(reply.status, c.status) << c.change << " " << reply.body.dump();
        if (c.status == 409) EXPECT_EQ(reply.body["orphanedTags"], c.orphaned) << c.change;
        // Read after refusals as well: a 409 must leave the tags in their groups.
        const json after = json::parse(test::slurp(project));
        std::vector<std::string> groups;
        for (const auto& tag : after["providers"][0]["tags"]) groups.push_back(tag.value("tagGroup", ""));
        EXPECT_EQ(groups, c.groupsAfter) << c.change;
    }
}

// A tag create that comes while an instance is saved, before its members are made, asks for the
// member's path only once they are: it must not make a memory tag there, nor write its entry.
TEST_F(TagGroupsBesideUdts, ATagCreatedWhileAnInstanceIsMadeNeverTakesAMembersPath) {
    test::spit(project, R"({"schemaVersion":5,"providers":[{"name":"default","tags":[]}]})");
    core::UdtManager udts(manager.get(), nullptr, project);
    udts.load();
    std::string error;
    ASSERT_TRUE(udts.createDefinition(pumpWithSpeed(7), error)) << error;
    const TagApiContext context = contextWith(udts);
    // Each round uses a new instance, P0 to P4, so the member's path has not been taken by an
    // earlier one.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string instance = "[DEFAULT]Line/P" + std::to_string(round), speed = instance + "/Speed";
        // Set up before the instance is made, so that the tag create comes in during the
        // placement. Its path is the one the Speed member is about to take.
        test::RequestDuringPlacement beside(udts, [&] {
            return createTag(context, caller,
                             {{"provider", "DEFAULT"},
                              {"path", "Line/P" + std::to_string(round) + "/Speed"},
                              {"dataType", "Double"},
                              {"initialValue", 1.5}});
        });
        ASSERT_TRUE(udts.createInstance(instance, "Pump", error)) << error;
        EXPECT_TRUE(beside.heldUntilTheRequestLooked());
        const auto reply = beside.reply();
        // The reply is optional and is read below, so the test stops here if there is none.
        ASSERT_TRUE(reply) << "the create never finished";
        EXPECT_EQ(reply->status, 409) << reply->body.dump();
        EXPECT_TRUE(udts.memberTagOwner(speed));
        const auto sample = manager->readTag(speed);
        ASSERT_TRUE(sample);
        // 7 is the definition's default and 1.5 the value in the refused request, so the number
        // shows whose tag stands at the path.
        EXPECT_EQ(sample->value, core::TagValue{7.0});
        json document = json::parse(test::slurp(project));
        EXPECT_EQ(core::findTagConfig(document, speed), nullptr) << document.dump();
    }
}

TEST(TransformPreview, ReplyReportsStepsFinalValueAndTheNoValueWarning) {
    using Step = core::TransformEvaluator::StepResult;
    // Without steps the input itself is the final value.
    auto reply = transformPreviewReply(Json::Value(5), {});
    EXPECT_EQ(reply["final"], Json::Value(5));
    EXPECT_TRUE(reply["ok"].asBool());
    EXPECT_TRUE(reply["steps"].empty());

    // The step succeeded but gave no value, so the final value is null and a warning is added. Its
    // code is blank, so the step has no "code" key at all.
    reply = transformPreviewReply(Json::Value(5), {Step{"script", Json::Value(), true, "", ""}});
    EXPECT_TRUE(reply["final"].isNull());
    EXPECT_TRUE(reply.isMember("warning"));
    EXPECT_FALSE(reply["steps"][0].isMember("code"));

    // The values are null here too, but the last step failed: "ok" turns false, the step carries
    // its code, and the warning about a missing value is left out.
    reply = transformPreviewReply(Json::Value(5), {Step{"map", Json::Value(), true, "", ""},
                                                   Step{"bogus", Json::Value(), false, "Unknown transform type: bogus",
                                                        "E_TRANSFORM"}});
    EXPECT_FALSE(reply["ok"].asBool());
    EXPECT_FALSE(reply.isMember("warning"));
    EXPECT_EQ(reply["steps"][1]["code"], Json::Value("E_TRANSFORM"));
}
