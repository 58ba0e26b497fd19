/*
 * Drives the tag request functions (create, rename, delete, member write, folder promotion)
 * against a tag manager and a project file in the test's directory. A request is judged by its
 * reply and by what it leaves behind: the live tags, the file's text, device bindings,
 * expressions, access marks, log lines and audit rows. The request functions reach their
 * collaborators through raw pointers in one context, so a test that makes an engine, registry, UDT
 * manager or audit logger must keep it alive for as long as it sends requests. Overlapping
 * requests are staged from inside the save observer, or beside a UDT placement that is held until
 * the request has looked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "core/DeviceTagRegistry.h"
#include "core/TagConfigDocument.h"
#include "core/TagManagerFixture.h"
#include "expressions/ExpressionEngine.h"
#include "security/AuditLogger.h"
#include "support/HeldPlacement.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagChanges.h"
#include "tagapi/TagMemberWrite.h"
#include "tagapi/UdtRequests.h"
#include "udt/UdtManager.h"

using namespace ostrel;
using namespace ostrel::api;
using nlohmann::json;

namespace {

// The file and the live manager start with the same two tags, Dev and Folder/In. Tests read the
// file's entries by position, so Dev must stay at index 0 and Folder/In at index 1, and a first
// created tag is expected at index 2.
struct TagChangesTest : TagManagerFixture {
    std::string project = dir / "ostrel_project.json";
    // The engine, registry, UDT manager, audit logger and replaced-tags hook are not set here; a
    // test that needs one assigns it before its first request.
    TagApiContext context;
    TagCaller caller;
    int policyHookCalls = 0;

    // The file is written before the policy is loaded from it, and the live tags are added by hand
    // because writing the file makes none.
    TagChangesTest() {
        writeProject(json::array({{{"path", "Dev"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"},
                                   {"dataType", "int"}, {"publicWrite", true}},
                                  {{"path", "Folder/In"}, {"dataType", "double"}}}));
        context.tagManager = manager.get();
        context.configPath = project;
        // Counts the calls and ignores the document passed in, so tests can assert how often a
        // change announces new policy, not what it says.
        context.tagPolicyHook = [this](const json&) { ++policyHookCalls; };
        caller.claims.username = "designer";
        caller.claims.role = "Designer";
        addTag("Dev", std::int32_t(5));
        addTag("Folder/In", 1.0);
        // The access lookups take no context, so the policy is state outside the fixture. Loading
        // it here gives every test the same start: Dev is public-write.
        reloadTagAccessPolicy(json::parse(test::slurp(project)));
    }
    // Replaces the whole file. The provider is spelled "default" here while full paths read
    // [DEFAULT], so finding an entry from a request depends on provider names being matched
    // without regard to case.
    void writeProject(const json& tags) {
        test::spit(project, json{{"providers", json::array({{{"name", "default"}, {"tags", tags}}})}}.dump(2));
    }
};

}  // namespace

TEST_F(TagChangesTest, CreateWritesAMemoryEntryAndRefusalsLeaveTheFileAlone) {
    auto reply = createTag(context, caller,
                           {{"provider", "default"}, {"path", "New/Speed"}, {"dataType", "Float"}, {"initialValue", 0.1}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["fullPath"], "[DEFAULT]New/Speed");
    EXPECT_EQ(reply.body["persisted"], true);
    // The two seeded entries hold indexes 0 and 1, so the new one is appended at 2.
    const json entry = json::parse(test::slurp(project))["providers"][0]["tags"][2];
    EXPECT_EQ(entry["type"], "memory");
    EXPECT_EQ(entry["dataType"], "float");
    // The value goes through the tag's declared type before it is stored: 0.1 has no exact float
    // form, and the nearest float widened to double reads 0.10000000149011612. A stored 0.1 would
    // mean the file and the live float tag disagree.
    EXPECT_EQ(entry["initialValue"], 0.10000000149011612);

    // Taken after the successful create, so the comparison below covers the refusals alone.
    const std::string before = test::slurp(project);
    struct Case {
        json body;
        int status;
    };
    // Each body breaks one rule: a path held by a device tag (409), the path of an existing
    // folder, the System provider (403), a dot in the path, a provider that is not a string, a
    // persistent flag that is not a boolean, and a body that is not an object. The last is spelled
    // json::array() because empty braces would make a null value.
    const std::vector<Case> refusals = {
        {{{"provider", "DEFAULT"}, {"path", "Dev"}, {"dataType", "Integer"}}, 409},  // a device tag stays a device tag
        {{{"provider", "[default]"}, {"path", "Folder"}}, 400},
        {{{"provider", "System"}, {"path", "X"}}, 403},
        {{{"provider", "DEFAULT"}, {"path", "a.b"}}, 400},
        {{{"provider", 5}, {"path", "X"}}, 400},
        {{{"provider", "DEFAULT"}, {"path", "Y"}, {"persistent", "yes"}}, 400},
        {json::array(), 400},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(createTag(context, caller, c.body).status, c.status);
    }
    EXPECT_EQ(test::slurp(project), before);
    // The 409 must be decided before the live tag is touched: Dev keeps its integer 5 as well as
    // its file entry.
    EXPECT_EQ(manager->readTag("[DEFAULT]Dev")->value, core::TagValue(std::int32_t(5)));
}

TEST_F(TagChangesTest, ACreateThatCannotBePersistedTakesBackOnlyWhatItMade) {
    // SIDE exists in the manager but not in the file's provider list. The create can therefore
    // succeed live and then find no provider to save under, which is the failure this test needs.
    addProvider("SIDE");
    const std::string before = test::slurp(project);
    const auto reply = createTag(context, caller, {{"provider", "side"}, {"path", "Deep/Er/T"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_FALSE(manager->hasTag("[SIDE]Deep/Er/T"));
    // The create made the folders Deep and Deep/Er on the way to T. The prefix test catches either
    // one if the undo removes the tag alone.
    for (const auto& folder : manager->listAllFolders()) EXPECT_FALSE(folder.starts_with("[SIDE]Deep")) << folder;
    EXPECT_EQ(test::slurp(project), before);
}

TEST_F(TagChangesTest, DeleteAndRenameFollowTheNormalisedPath) {
    // The old path spells the provider in lower case and has to reach the same folder, live and in
    // the file.
    auto reply = renameTag(context, caller, {{"oldPath", "[default]Folder"}, {"newPath", "[DEFAULT]Moved"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["kind"], "folder");
    EXPECT_TRUE(manager->hasTag("[DEFAULT]Moved/In"));
    EXPECT_EQ(json::parse(test::slurp(project))["providers"][0]["tags"][1]["path"], "Moved/In");
    EXPECT_EQ(policyHookCalls, 1);

    // Dev's mark must have survived the policy reload of the unrelated rename. It also gives the
    // later check its meaning: the mark has to be there before the delete can be seen to take it.
    EXPECT_TRUE(isTagPublicWrite("[DEFAULT]Dev"));
    reply = deleteTag(context, caller, "[default]Dev");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["path"], "[DEFAULT]Dev");
    EXPECT_EQ(reply.body["persisted"], true);
    EXPECT_FALSE(manager->hasTag("[DEFAULT]Dev"));
    EXPECT_EQ(json::parse(test::slurp(project))["providers"][0]["tags"].size(), 1u);
    // The deleted tag's public-write mark does not pass to a new tag at that path.
    EXPECT_FALSE(isTagPublicWrite("[DEFAULT]Dev"));

    EXPECT_EQ(deleteTag(context, caller, "[system]Status").status, 403);
    // Deleting a path that holds nothing succeeds, and persisted tells the caller that the file
    // was not changed.
    reply = deleteTag(context, caller, "[DEFAULT]Nothing");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["persisted"], false);
}

// A folder replaced by a UDT instance loses what its tags held, as a delete takes it: the members
// made at the same paths are new tags, with no old binding, expression or write right.
TEST_F(TagChangesTest, AFolderReplacedByAnInstanceTakesItsTagsBindingsExpressionsAndMarksAlong) {
    writeProject(json::array({{{"path", "Dev"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"},
                               {"dataType", "int"}, {"publicWrite", true}},
                              {{"path", "Line1/Speed"}, {"type", "device"}, {"device", "plc"}, {"address", "HR7"},
                               {"dataType", "double"}, {"publicWrite", true}},
                              {{"path", "Line1/Motor/Calc"}, {"type", "expression"}, {"expression", "1 + 1"},
                               {"dataType", "double"}, {"writeAccess", "admin"}}}));
    // The fixture loaded the policy from the earlier file, so it has to be loaded again before the
    // new Line1 marks count.
    reloadTagAccessPolicy(json::parse(test::slurp(project)));
    core::ExpressionEngine expressions(*manager, *manager->eventBus());
    core::DeviceTagRegistry registry;
    core::UdtManager udts(manager.get(), &expressions, project);
    context.expressionEngine = &expressions;
    context.deviceTagRegistry = &registry;
    context.udtManager = &udts;
    addTag("Line1/Speed", 3.0);
    addTag("Line1/Motor/Calc", 0.0);
    // The registry is new and empty, and the project file does not fill it, so the bindings the
    // file describes are repeated by hand.
    registry.bind({"[DEFAULT]Dev", "plc", "HR1"});
    registry.bind({"[DEFAULT]Line1/Speed", "plc", "HR7"});
    expressions.registerExpression("[DEFAULT]Line1/Motor/Calc", "1 + 1");
    // Both marks have to be in force before the promotion, or their absence afterwards would prove
    // nothing.
    ASSERT_TRUE(isTagPublicWrite("[DEFAULT]Line1/Speed"));
    ASSERT_TRUE(tagWriteNeedsAdmin("[DEFAULT]Line1/Motor/Calc"));
    const int hookCallsBefore = policyHookCalls;

    // The subDefinitions entry turns the subfolder Motor into a nested definition, so
    // Line1/Motor/Calc comes back as a member at exactly its old path. That makes leftovers keyed
    // by path visible.
    const auto reply = udtPromoteFolder(context, caller,
                                        {{"folderPath", "[DEFAULT]Line1"},
                                         {"udtName", "Line"},
                                         {"subDefinitions", json::array({{{"subPath", "Motor"}, {"udtName", "Motor"}}})},
                                         {"replaceWithInstance", true}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The members must exist first: an empty device or a missing expression on a path without a
    // tag would pass for the wrong reason.
    ASSERT_TRUE(manager->hasTag("[DEFAULT]Line1/Speed"));
    ASSERT_TRUE(manager->hasTag("[DEFAULT]Line1/Motor/Calc"));
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Line1/Speed"), "");
    EXPECT_FALSE(expressions.definition("[DEFAULT]Line1/Motor/Calc"));
    EXPECT_FALSE(isTagPublicWrite("[DEFAULT]Line1/Speed"));
    EXPECT_FALSE(tagWriteNeedsAdmin("[DEFAULT]Line1/Motor/Calc"));
    // Two marks were lost, yet the request announces the new policy once.
    EXPECT_EQ(policyHookCalls, hookCallsBefore + 1);
    // What lies outside the folder stays.
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Dev"), "plc");
    EXPECT_TRUE(isTagPublicWrite("[DEFAULT]Dev"));
}

// Tag requests run side by side: one served while a delete writes the file may make a tag anew
// under the deleted folder. Its expression and binding are not the deleted tags' to take.
TEST_F(TagChangesTest, WhatIsMadeUnderAFolderWhileItsDeleteIsSavedStays) {
    core::ExpressionEngine expressions(*manager, *manager->eventBus());
    core::DeviceTagRegistry registry;
    context.expressionEngine = &expressions;
    context.deviceTagRegistry = &registry;
    addTag("Folder/Old", 0.0);
    registry.bind({"[DEFAULT]Folder/Old", "plc", "HR3"});
    expressions.registerExpression("[DEFAULT]Folder/In", "1 + 1");
    // The observer is set for the whole process and its lambda refers to this test's locals. The
    // destructor clears it even when an ASSERT leaves the test early, so no later save calls into
    // a dead frame.
    struct Restore {
        ~Restore() { config::setConfigSaveIntentObserver({}); }
    } restore;
    bool madeMeanwhile = false;
    config::setConfigSaveIntentObserver(
        [&](std::uint64_t, const std::filesystem::path&, std::string_view, const std::vector<config::TreeFile>*) {
            // Acts on the first save alone, so a further save cannot make the tags again and hide
            // a loss.
            if (madeMeanwhile) return;
            madeMeanwhile = true;
            // Folder/In returns under its old path with another expression, "2 * 2" where the
            // deleted one had "1 + 1", so the final check can tell which registration is left.
            // Folder/New covers a path the delete did not know when it began.
            addTag("Folder/In", 0.0);
            expressions.registerExpression("[DEFAULT]Folder/In", "2 * 2");
            addTag("Folder/New", 0);
            registry.bind({"[DEFAULT]Folder/New", "plc", "HR9"});
        });
    const auto reply = deleteTag(context, caller, "[DEFAULT]Folder");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(madeMeanwhile);
    EXPECT_EQ(reply.body["persisted"], true);
    // A lost definition compares as "(none)", which gives a readable failure instead of reading an
    // empty optional.
    const auto made = expressions.definition("[DEFAULT]Folder/In");
    EXPECT_EQ(made ? made->expression : "(none)", "2 * 2");
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Folder/New"), "plc");
    // What the deleted tags held goes.
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Folder/Old"), "");
}

// A delete takes the bindings its tags held, whatever becomes of the save, and no binding made
// since for a tag at the same path.
TEST_F(TagChangesTest, ADeleteTakesExactlyItsTagsBindingsWhateverTheSave) {
    // The folder and the two flags choose the path the delete takes through saving. The last three
    // fields are what must hold afterwards, where empty strings mean that no binding is left.
    struct Case {
        const char* name;
        std::string folder;
        bool projectFile;
        bool remakeWhileSaved;
        bool persisted;
        std::string deviceAfter;
        std::string addressAfter;
    };
    // In the first case Folder/In has a file entry, so the delete changes the file, the save runs
    // and the observer makes Old again. Runtime has no entry at all. The third case has an empty
    // config path, which is answered with 200 and persisted false, not as a failed save.
    const std::vector<Case> cases = {
        {"re-made and bound anew while the file is written", "Folder", true, true, true, "plc2", "HR9"},
        {"runtime tags only, so the file is unchanged", "Runtime", true, false, false, "", ""},
        {"no project file", "Folder", false, false, false, "", ""},
    };
    struct Restore {
        ~Restore() { config::setConfigSaveIntentObserver({}); }
    } restore;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh registry for each case keeps a binding left by one from passing as the result of
        // the next.
        core::DeviceTagRegistry registry;
        context.deviceTagRegistry = &registry;
        context.configPath = c.projectFile ? project : std::string();
        const std::string old = c.folder + "/Old";
        addTag(old, 0.0);
        registry.bind({"[DEFAULT]" + old, "plc", "HR3"});
        bool remade = false;
        config::setConfigSaveIntentObserver(
            [&](std::uint64_t, const std::filesystem::path&, std::string_view, const std::vector<config::TreeFile>*) {
                if (!c.remakeWhileSaved || remade) return;
                remade = true;
                addTag(old, 0.0);
                registry.bind({"[DEFAULT]" + old, "plc2", "HR9"});
            });
        const auto reply = deleteTag(context, caller, "[DEFAULT]" + c.folder);
        // Cleared here and not just by the guard, because the lambda refers to this round's
        // registry and flag, which end with the loop body.
        config::setConfigSaveIntentObserver({});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(remade, c.remakeWhileSaved);
        EXPECT_EQ(reply.body["persisted"], c.persisted);
        EXPECT_EQ(registry.deviceFor("[DEFAULT]" + old), c.deviceAfter);
        // The device name alone does not show which register is bound, so the binding itself is
        // fetched: HR9 is the one made during the save, HR3 the one the delete had to take.
        const auto left = registry.bindingsOf([&](const std::string& tag) { return tag == "[DEFAULT]" + old; });
        EXPECT_EQ(left.empty() ? std::string() : left.front().address, c.addressAfter);
        // The registry ends with this round, so the context must not keep its address. The cascade
        // then removes the tag that the first case made again, so the later cases start without
        // it.
        context.deviceTagRegistry = nullptr;
        manager->removeFolderCascade("[DEFAULT]" + c.folder);
    }
}

// The gateway lets a tag share its path with a folder. Renaming the tag moves the tag alone:
// the folder's tags keep their device bindings and expressions.
TEST_F(TagChangesTest, RenamingATagThatIsAlsoAFolderLeavesTheFolderAsItWas) {
    core::ExpressionEngine expressions(*manager, *manager->eventBus());
    core::DeviceTagRegistry registry;
    context.expressionEngine = &expressions;
    context.deviceTagRegistry = &registry;
    // Pump is both a tag and the parent of Mode and Calc. Matching by the prefix "[DEFAULT]Pump"
    // would sweep the children along with it.
    addTag("Pump", 1.0);
    addTag("Pump/Mode", std::int32_t(0));
    addTag("Pump/Calc", 0.0);
    registry.bind({"[DEFAULT]Pump", "plc", "HR1"});
    registry.bind({"[DEFAULT]Pump/Mode", "plc", "HR2"});
    expressions.registerExpression("[DEFAULT]Pump", "1 + 1");
    expressions.registerExpression("[DEFAULT]Pump/Calc", "2 * 2");

    const auto reply = renameTag(context, caller, {{"oldPath", "[DEFAULT]Pump"}, {"newPath", "[DEFAULT]Drive"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["kind"], "tag");
    // Two expressions lie at or below Pump, and only its own moves; a count of 2 would mean
    // Pump/Calc was taken too.
    EXPECT_EQ(reply.body["expressionsMoved"], 1);
    EXPECT_TRUE(manager->hasTag("[DEFAULT]Drive"));
    EXPECT_TRUE(manager->hasTag("[DEFAULT]Pump/Mode"));
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Drive"), "plc");
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Pump/Mode"), "plc");
    // Checked besides Pump/Mode itself, since a binding copied to the new path would leave the old
    // one in place and go unnoticed.
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Drive/Mode"), "");
    EXPECT_TRUE(expressions.definition("[DEFAULT]Drive"));
    EXPECT_TRUE(expressions.definition("[DEFAULT]Pump/Calc"));
    EXPECT_FALSE(expressions.definition("[DEFAULT]Drive/Calc"));
}

// Each change names the tags it took away or made, once; a refusal names none; a tag that
// is also a folder is renamed alone; a listener that throws leaves the change made.
TEST_F(TagChangesTest, ChangesAnnounceTheTagsTheyTookAwayOrMade) {
    // One inner list for each call of the hook, so a change announced in two parts differs from
    // the same paths announced at once.
    std::vector<std::vector<std::string>> told;
    context.tagsReplacedHook = [&](std::vector<std::string> paths) { told.push_back(std::move(paths)); };
    addTag("Pump", 1.0);
    addTag("Pump/Mode", std::int32_t(0));
    // This tag, like Pump and Pump/Mode, has no file entry. Its path is still expected in the
    // announcements, so the list has to come from the live tags and not from what the save
    // changed.
    addTag("Folder/Deep/T", 2.0);
    using Paths = std::vector<std::string>;
    // The cases build on each other and must run in this order: the second create is refused
    // because the first made New, and the delete of Box needs the folder move before it. A rename
    // names old and new paths, so moving a folder of two tags gives four.
    const struct {
        const char* what;
        std::function<TagApiReply()> change;
        // An empty outer list means the hook was not called at all, which is different from a call
        // with no paths.
        std::vector<Paths> told;
    } cases[] = {
        {"create", [&] { return createTag(context, caller, {{"provider", "default"}, {"path", "New"}}); },
         {{"[DEFAULT]New"}}},
        {"refused create", [&] { return createTag(context, caller, {{"provider", "default"}, {"path", "New"}}); }, {}},
        {"tag that is also a folder",
         [&] { return renameTag(context, caller, {{"oldPath", "[DEFAULT]Pump"}, {"newPath", "[DEFAULT]Drive"}}); },
         {{"[DEFAULT]Drive", "[DEFAULT]Pump"}}},
        {"folder move",
         [&] { return renameTag(context, caller, {{"oldPath", "[DEFAULT]Folder"}, {"newPath", "[DEFAULT]Box"}}); },
         {{"[DEFAULT]Box/Deep/T", "[DEFAULT]Box/In", "[DEFAULT]Folder/Deep/T", "[DEFAULT]Folder/In"}}},
        {"folder delete", [&] { return deleteTag(context, caller, "[DEFAULT]Box"); },
         {{"[DEFAULT]Box/Deep/T", "[DEFAULT]Box/In"}}},
        {"delete of nothing", [&] { return deleteTag(context, caller, "[DEFAULT]Nothing"); }, {}},
        {"refused delete", [&] { return deleteTag(context, caller, "[system]Status"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        c.change();
        // The order of a folder's tags is the store's; what matters is each one once.
        for (auto& paths : told) std::sort(paths.begin(), paths.end());
        EXPECT_EQ(told, c.told);
    }

    // By now the delete has been carried out, so an exception from the listener must not turn the
    // answer into an error. Drive exists because the table above renamed Pump to it.
    context.tagsReplacedHook = [](std::vector<std::string>) { throw std::runtime_error("listener gone"); };
    const auto reply = deleteTag(context, caller, "[DEFAULT]Drive");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_FALSE(manager->hasTag("[DEFAULT]Drive"));
}

// A provider whose store fails underneath, with a text that names its internals.
struct BrokenStoreProvider : core::InternalProvider {
    using InternalProvider::InternalProvider;
    // Reading is the one operation that fails. The create and the rename in the next test both
    // read on their way, and both meet this exception.
    std::optional<core::TagSample> readTag(const std::string&) override {
        throw std::runtime_error("disk I/O error in /var/lib/ostrel/broken.db");
    }
};

// The tag engine's refusals reach the caller with their text; any other failure answers the
// generic text, and only the log has the detail.
TEST_F(TagChangesTest, RefusalsKeepTheirTextAndOtherFailuresAnswerTheGenericOne) {
    manager->registerProvider("BROKEN", std::make_shared<BrokenStoreProvider>("BROKEN", dir / "broken.db"));
    // Must stand before the table, because the requests run while the table is being initialised.
    LogCapture log;
    struct Case {
        TagApiReply reply;
        int status;
        std::string error;
    };
    // The first three are refusals that a caller can act on, so their text is the answer. The last
    // two meet the broken store: the reply must not carry the file path from the exception.
    const Case cases[] = {
        {createTag(context, caller, {{"provider", "nope"}, {"path", "X"}}), 400,
         "registerTagInProvider: unknown provider: NOPE"},
        {renameTag(context, caller, {{"oldPath", "[DEFAULT]Dev"}, {"newPath", "[OTHER]Dev"}}), 400,
         "renameTag: cannot move a tag between providers"},
        {deleteTag(context, caller, "Dev"), 400, "Invalid tag path - must start with [Provider]: Dev"},
        {createTag(context, caller, {{"provider", "broken"}, {"path", "X"}}), 500, "Internal error"},
        {renameTag(context, caller, {{"oldPath", "[BROKEN]A"}, {"newPath", "[BROKEN]B"}}), 500, "Internal error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
        EXPECT_EQ(c.reply.body.value("error", ""), c.error) << c.reply.body;
    }
    // The request said "broken", and the log names the tag as [BROKEN]X, after the provider was
    // normalised. One entry for each failure holds the detail kept out of the reply.
    EXPECT_EQ(log.count("error [TagController] Create of '[BROKEN]X' failed: disk I/O error in "
                        "/var/lib/ostrel/broken.db"),
              1);
    EXPECT_EQ(log.count("error [TagController] Rename of '[BROKEN]A' failed: disk I/O error in "
                        "/var/lib/ostrel/broken.db"),
              1);
}

TEST_F(TagChangesTest, PolicyHookFailuresReachTheLogEscaped) {
    // The line break in the text would start a second line that looks like a log entry of its own.
    // In the raw strings below, \n is a backslash and an n, the escaped form expected in the log.
    context.tagPolicyHook = [](const json&) { throw std::runtime_error("bad\n[error] forged"); };
    LogCapture log;
    struct Case {
        TagApiReply reply;
        std::string line;
    };
    const Case cases[] = {
        {renameTag(context, caller, {{"oldPath", "[DEFAULT]Folder"}, {"newPath", "[DEFAULT]Moved"}}),
         R"(error [TagController] Tag policy hot-reload hook threw after rename: bad\n[error] forged)"},
        {deleteTag(context, caller, "[DEFAULT]Dev"),
         R"(error [TagController] Tag policy hot-reload hook threw after delete: bad\n[error] forged)"},
    };
    for (const auto& c : cases) {
        // The hook runs after the change is made, so its failure is logged and the request still
        // succeeds.
        EXPECT_EQ(c.reply.status, 200) << c.reply.body;
        EXPECT_EQ(log.count(c.line), 1) << c.line;
    }
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(TagChangesTest, MemberWritesAreCheckedAppliedAndPersisted) {
    // The flag says whether the member is custom. Built-in members have their own rules: the
    // derived name cannot be written and Enabled needs KestorConfig, while the custom member
    // Location needs DesignerAccess.
    EXPECT_EQ(memberWriteCapability("name", false).error(), "Member 'name' is read-only — it is derived from the tag");
    EXPECT_EQ(memberWriteCapability("Enabled", false).value(), Capability::KestorConfig);
    EXPECT_EQ(memberWriteCapability("Location", true).value(), Capability::DesignerAccess);

    // The member is found without regard to case and reported as EngHigh. The string "100" is
    // refused, not converted, while the number 100 in the next request is accepted.
    auto reply = writeTagMember(context, caller, "[DEFAULT]Folder/In", "enghigh", false, {{"value", "100"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body["error"], "Value does not match the declared type of member 'EngHigh'");
    reply = writeTagMember(context, caller, "[DEFAULT]Folder/In", "enghigh", false, {{"value", 100}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["member"], "EngHigh");
    EXPECT_EQ(reply.body["persisted"], true);
    // Folder/In sits at index 1, and the file's key is engHigh, neither the request's spelling nor
    // the reply's. The JSON library compares integers and floats by value, so 100 and 100.0 both
    // match.
    EXPECT_EQ(json::parse(test::slurp(project))["providers"][0]["tags"][1]["engHigh"], 100.0);

    // Scaling applies to device tags only; the canonical spelling is stored.
    reply = writeTagMember(context, caller, "[DEFAULT]Folder/In", "ScaleMode", false, {{"value", "linear"}});
    EXPECT_EQ(reply.status, 422);
    reply = writeTagMember(context, caller, "[DEFAULT]Dev", "ScaleMode", false, {{"value", "linear"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(test::slurp(project))["providers"][0]["tags"][0]["scaleMode"], "Linear");

    // Two separate writes have to end up in one custom object: the second adds Location and must
    // keep Site.
    writeTagMember(context, caller, "[DEFAULT]Dev", "Site", true, {{"value", "north"}});
    writeTagMember(context, caller, "[DEFAULT]Dev", "Location", true, {{"value", "A1"}});
    EXPECT_EQ(json::parse(test::slurp(project))["providers"][0]["tags"][0]["custom"],
              (json{{"Site", "north"}, {"Location", "A1"}}));
}

namespace {

// Area/L1, an instance of Line: a Count of its own and a nested Motor with a Speed.
struct UdtInstanceAtArea {
    core::UdtManager udts;
    // Puts its manager into the test's context, so the object has to stay alive while requests are
    // sent. It checks with EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    explicit UdtInstanceAtArea(TagChangesTest& test) : udts(test.manager.get(), nullptr, test.project) {
        test.context.udtManager = &udts;
        udts.load();
        std::string error;
        // Motor is defined first because Line refers to it by name. The instance then yields two
        // member tags, Area/L1/Count and Area/L1/Motor/Speed.
        core::UdtDefinition motor{"Motor", "", {{"Speed", "double"}}};
        core::UdtDefinition line{"Line", "", {{"Count", "int32"}, {"Motor", "udt", "Motor"}}};
        EXPECT_TRUE(udts.createDefinition(motor, error)) << error;
        EXPECT_TRUE(udts.createDefinition(line, error)) << error;
        // Stored without its provider, as a hand-written project may have it.
        EXPECT_TRUE(udts.createInstance("Area/L1", "Line", error)) << error;
    }
};

}  // namespace

// A property write on a UDT member is refused, live and in the file: an entry of its own would
// stand as a memory tag once the instance is deleted or moved.
TEST_F(TagChangesTest, PropertyWritesOnAUdtMemberAreRefused) {
    UdtInstanceAtArea area(*this);
    const std::string speed = "[DEFAULT]Area/L1/Motor/Speed";
    ASSERT_TRUE(manager->hasTag(speed));
    const std::string before = test::slurp(project);
    struct Case {
        const char* member;
        bool custom;
        json value;
    };
    // A built-in text member, a built-in number and a custom member, so each kind of write has to
    // meet the refusal. The values have fitting types, which leaves the ownership of the tag as
    // the reason.
    const Case cases[] = {{"EngUnit", false, "rpm"}, {"Deadband", false, 0.5}, {"Site", true, "north"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // Read before the request and compared after it: a write that was applied first and
        // refused later would show here even with the file unchanged.
        const auto live = manager->getTagProperty(speed, c.member);
        const auto reply = writeTagMember(context, caller, speed, c.member, c.custom, {{"value", c.value}});
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.body.value("error", ""),
                  "Tag belongs to a UDT instance — edit the definition or the instance's overrides");
        EXPECT_EQ(manager->getTagProperty(speed, c.member), live);
    }
    EXPECT_EQ(test::slurp(project), before);
    std::string error;
    // With the instance gone its members are no longer covered by it, so any entry a refused write
    // had left would now stand by itself in the file.
    ASSERT_TRUE(area.udts.deleteInstance("Area/L1", error)) << error;
    json document = json::parse(test::slurp(project));
    EXPECT_EQ(core::findTagConfig(document, speed), nullptr) << document.dump();
}

// A property write that comes while a folder is made an instance (after the instance's save,
// before its members are made) finds the member once it is made: it writes no entry for it.
TEST_F(TagChangesTest, APropertyWriteWhileAFolderBecomesAnInstanceLeavesTheMemberAlone) {
    core::UdtManager udts(manager.get(), nullptr, project);
    context.udtManager = &udts;
    udts.load();
    // Repeated because two threads of work overlap here. Each round has its own folder and
    // definition name, since the round before leaves its own in place.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string folder = "Line" + std::to_string(round), speed = "[DEFAULT]" + folder + "/Speed";
        // Read again in each round: the previous promotion saved the file, and writing back an
        // older copy would undo it.
        json document = json::parse(test::slurp(project));
        document["providers"][0]["tags"].push_back({{"path", folder + "/Speed"}, {"dataType", "double"}});
        test::spit(project, document.dump(2));
        addTag(folder + "/Speed", 2.0);
        // Set up before the promotion starts, so that the write is sent while the placement is
        // under way.
        test::RequestDuringPlacement beside(
            udts, [&] { return writeTagMember(context, caller, speed, "EngUnit", false, {{"value", "rpm"}}); });
        std::string error;
        ASSERT_TRUE(udts.promoteFolder("[DEFAULT]" + folder, "Kind" + std::to_string(round), {}, true, error)) << error;
        // Proves that the two really overlapped. Without it a write that ran after the promotion
        // would get the same 400 and the test would show nothing about the gap.
        EXPECT_TRUE(beside.heldUntilTheRequestLooked());
        const auto reply = beside.reply();
        ASSERT_TRUE(reply) << "the write never finished";
        EXPECT_EQ(reply->status, 400) << reply->body.dump();
        EXPECT_TRUE(udts.memberTagOwner(speed));
        document = json::parse(test::slurp(project));
        // This covers the folder's own entry as well: the one pushed into the file above has to go
        // when the instance takes the path.
        EXPECT_EQ(core::findTagConfig(document, speed), nullptr) << document.dump();
    }
}

// Deleting what an instance defines, a member or a nested member's folder, is refused and leaves
// the instance whole: it would go on claiming the paths and bring the tags back. The instance
// itself is deleted, members and all.
TEST_F(TagChangesTest, DeletesOfWhatAUdtInstanceDefinesAreRefused) {
    UdtInstanceAtArea area(*this);
    const std::vector<std::string> members = {"[DEFAULT]Area/L1/Count", "[DEFAULT]Area/L1/Motor/Speed"};
    const std::string before = test::slurp(project);
    // A member, the folder of a nested member with the provider in lower case, and the member
    // inside that folder. The middle one is not itself a member tag, so comparing against member
    // paths alone would let it through.
    for (const std::string path : {"[DEFAULT]Area/L1/Count", "[default]Area/L1/Motor", "[DEFAULT]Area/L1/Motor/Speed"}) {
        SCOPED_TRACE(path);
        const auto reply = deleteTag(context, caller, path);
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.body.value("error", ""),
                  "Tag belongs to a UDT instance — delete the instance or edit the definition");
        // Both members are checked after each refusal, so a delete that removed some tags before
        // noticing the instance is caught.
        for (const auto& member : members) EXPECT_TRUE(manager->hasTag(member)) << member;
    }
    EXPECT_EQ(test::slurp(project), before);
    EXPECT_EQ(area.udts.listInstances().size(), 1u);

    const auto reply = deleteTag(context, caller, "[DEFAULT]Area/L1");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(area.udts.listInstances().empty());
    for (const auto& member : members) {
        EXPECT_FALSE(manager->hasTag(member)) << member;
        // The claim on the paths must go along with the tags, or later requests there would still
        // be refused in the name of an instance that is gone.
        EXPECT_FALSE(area.udts.memberTagOwner(member)) << member;
    }
}

// Nothing moves or is made inside an instance, at a member's path or below: the instance's
// delete would take it, or a member made there later would take it over.
TEST_F(TagChangesTest, RenamesAndFoldersIntoAUdtInstanceAreRefused) {
    UdtInstanceAtArea area(*this);
    const std::string before = test::slurp(project);
    const std::string intoInstance = "New path belongs to a UDT instance — rename the instance or edit the definition";
    const std::string folderInside = "Folder belongs to a UDT instance — edit the definition";
    // The inner lambda copies from and to because it runs later from the table, when the
    // parameters of this call no longer exist.
    const auto rename = [&](const char* from, const char* to) {
        return [=, this] { return renameTag(context, caller, {{"oldPath", from}, {"newPath", to}}); };
    };
    const auto folder = [&](const char* path) {
        return [=, this] {
            return createTag(context, caller, {{"provider", "default"}, {"path", path}, {"dataType", "Folder"}});
        };
    };
    struct Case {
        const char* what;
        std::function<TagApiReply()> change;
        // Refers to one of the two texts above, which outlive the table.
        const std::string& error;
        // A path that must hold no tag after the refusal. Empty where that cannot be asked:
        // Area/L1/Count is a member and exists anyway, and the folder cases are checked through
        // the folder list.
        std::string unmade;
    };
    const Case cases[] = {
        {"tag onto a member", rename("[DEFAULT]Dev", "[DEFAULT]Area/L1/Count"), intoInstance, ""},
        {"tag into the instance", rename("[DEFAULT]Dev", "[DEFAULT]Area/L1/Extra"), intoInstance,
         "[DEFAULT]Area/L1/Extra"},
        {"tag onto a nested member's folder", rename("[DEFAULT]Dev", "[default]Area/L1/Motor"), intoInstance,
         "[DEFAULT]Area/L1/Motor"},
        {"tag onto the instance", rename("[DEFAULT]Dev", "[DEFAULT]Area/L1"), intoInstance, "[DEFAULT]Area/L1"},
        {"folder into the instance", rename("[DEFAULT]Folder", "[DEFAULT]Area/L1/Box"), intoInstance,
         "[DEFAULT]Area/L1/Box/In"},
        {"folder create inside the instance", folder("Area/L1/Box"), folderInside, ""},
        {"folder create at a member", folder("Area/L1/Motor/Speed"), folderInside, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = c.change();
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.body.value("error", ""), c.error);
        // The refusal has to come before the move begins, so both sources are still at their old
        // paths.
        EXPECT_TRUE(manager->hasTag("[DEFAULT]Dev"));
        EXPECT_TRUE(manager->hasTag("[DEFAULT]Folder/In"));
        if (!c.unmade.empty()) EXPECT_FALSE(manager->hasTag(c.unmade));
        // Creating a folder leaves no tag to look for, so the folder list is searched. Motor/Speed
        // may exist as a tag but must not be listed as a folder too.
        const auto folders = manager->listAllFolders();
        for (const char* made : {"[DEFAULT]Area/L1/Box", "[DEFAULT]Area/L1/Motor/Speed"})
            EXPECT_EQ(std::count(folders.begin(), folders.end(), made), 0) << made;
    }
    EXPECT_EQ(test::slurp(project), before);
    EXPECT_EQ(area.udts.listInstances().size(), 1u);
    EXPECT_TRUE(area.udts.memberTagOwner("[DEFAULT]Area/L1/Count"));
    // Beside the instance all of this still works.
    EXPECT_EQ(rename("[DEFAULT]Dev", "[DEFAULT]Area/Dev")().status, 200);
    // The parent folder Area is shared with the instance, so success here shows that the refusal
    // ends at Area/L1 and does not cover its neighbours.
    EXPECT_EQ(folder("Area/Box")().status, 200);
}

// A tag create inside an instance where no member stands is refused: a member the definition
// gains there later would otherwise take the memory tag over, its entry left in the file.
TEST_F(TagChangesTest, TagCreatesInsideAUdtInstanceAreRefused) {
    UdtInstanceAtArea area(*this);
    const std::string before = test::slurp(project);
    struct Case {
        const char* what;
        const char* provider;
        const char* path;
    };
    // None of these paths is a member yet, so a check that looks up existing member tags would not
    // find them; the refusal has to follow from lying below the instance.
    const Case cases[] = {
        {"below the instance", "DEFAULT", "Area/L1/Extra"},
        {"in a nested member's folder", "DEFAULT", "Area/L1/Motor/Extra"},
        {"provider spelled otherwise", "default", "Area/L1/Extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = createTag(context, caller,
                                     {{"provider", c.provider}, {"path", c.path}, {"dataType", "Float"}});
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.body.value("error", ""), "Tag belongs to a UDT instance — edit the definition");
        EXPECT_FALSE(manager->hasTag(std::string("[DEFAULT]") + c.path));
    }
    EXPECT_EQ(test::slurp(project), before);
    // The members the definitions gain there are theirs alone.
    std::string error;
    // Motor and Line now gain Extra at the very two paths that were refused above, one nested and
    // one directly below the instance.
    ASSERT_TRUE(area.udts.updateDefinition("Motor", {"Motor", "", {{"Speed", "double"}, {"Extra", "int32"}}}, error))
        << error;
    ASSERT_TRUE(area.udts.updateDefinition(
        "Line", {"Line", "", {{"Count", "int32"}, {"Motor", "udt", "Motor"}, {"Extra", "int32"}}}, error))
        << error;
    json saved = json::parse(test::slurp(project));
    // Each new member is claimed by the instance and live, and has no tag entry of its own, which
    // is how a member differs from a memory tag left at the same path.
    for (const char* member : {"[DEFAULT]Area/L1/Extra", "[DEFAULT]Area/L1/Motor/Extra"}) {
        EXPECT_TRUE(area.udts.memberTagOwner(member)) << member;
        EXPECT_TRUE(manager->hasTag(member)) << member;
        EXPECT_EQ(core::findTagConfig(saved, member), nullptr) << member;
    }
    // Beside the instance a create still works.
    EXPECT_EQ(createTag(context, caller, {{"provider", "DEFAULT"}, {"path", "Area/Extra"}, {"dataType", "Float"}})
                  .status,
              200);
}

// A folder delete that comes while an instance is being placed below the folder (saved, not yet
// made) takes it whole once it is made: never its members without its record.
TEST_F(TagChangesTest, AFolderDeleteWhileAnInstanceIsPlacedBelowItTakesItWhole) {
    core::UdtManager udts(manager.get(), nullptr, project);
    context.udtManager = &udts;
    udts.load();
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double"}}}, error)) << error;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string box = "[DEFAULT]Box" + std::to_string(round), late = box + "/Late";
        // Early makes the folder exist before the delete arrives and gives it an instance to take
        // besides the one still being placed.
        ASSERT_TRUE(udts.createInstance(box + "/Early", "Motor", error)) << error;
        test::RequestDuringPlacement beside(udts, [&] { return deleteTag(context, caller, box); });
        ASSERT_TRUE(udts.createInstance(late, "Motor", error)) << error;
        // Without the overlap the delete could simply run after a finished placement, and the gap
        // between save and members would go untested.
        EXPECT_TRUE(beside.heldUntilTheRequestLooked());
        const auto reply = beside.reply();
        ASSERT_TRUE(reply) << "the delete never finished";
        EXPECT_EQ(reply->status, 200) << reply->body.dump();
        EXPECT_FALSE(udts.hasInstance(box + "/Early"));
        EXPECT_FALSE(udts.hasInstance(late));
        EXPECT_FALSE(manager->hasTag(late + "/Speed"));
        // The instance record, the member tag and the claim on its path are checked one by one,
        // because removing some and leaving others is the state this test guards against.
        EXPECT_FALSE(udts.memberTagOwner(late + "/Speed"));
        // Searches the raw text, so the path is found in whichever section of the file it might
        // remain.
        EXPECT_EQ(test::slurp(project).find(late), std::string::npos);
    }
}

// A delete or rename whose save fails is made live and undone at the next start: its audit row
// says so, and is written only once the save's fate is known.
TEST_F(TagChangesTest, ChangesThatCannotBeSavedAreAuditedUnpersisted) {
    security::AuditLogger audit(dir / "audit.db");
    context.auditLogger = &audit;
    addTag("Spare", 1.0);
    struct Case {
        const char* what;
        std::function<TagApiReply()> change;
        // Action and target as one text; the result is appended when the row is compared. Tag and
        // folder renames are told apart by their action even though both go through renameTag.
        std::string row;
    };
    const Case cases[] = {
        {"delete", [&] { return deleteTag(context, caller, "[DEFAULT]Dev"); }, "TAG_DELETE [DEFAULT]Dev"},
        {"tag rename",
         [&] { return renameTag(context, caller, {{"oldPath", "[DEFAULT]Spare"}, {"newPath", "[DEFAULT]Kept"}}); },
         "TAG_RENAME [DEFAULT]Spare -> [DEFAULT]Kept"},
        {"folder rename",
         [&] { return renameTag(context, caller, {{"oldPath", "[DEFAULT]Folder"}, {"newPath", "[DEFAULT]Box"}}); },
         "FOLDER_RENAME [DEFAULT]Folder -> [DEFAULT]Box"},
    };
    for (const bool saved : {true, false}) {
        // A path that is set but names no file is a failed save, answered with 500. That differs
        // from an empty path, where there is nothing to save to and a delete answers 200.
        context.configPath = saved ? project : dir / "gone.json";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (saved ? " saved" : " not saved"));
            const auto reply = c.change();
            EXPECT_EQ(reply.status, saved ? 200 : 500) << reply.body;
            // The limit of 1 has to return the row of the change just made; an older row would
            // differ in its target or its result.
            const auto rows = audit.query("", "", "", 1);
            ASSERT_EQ(rows.size(), 1u);
            // The status 500 does not mean that nothing happened: the row still begins with
            // success, and its suffix records that the live change did not reach the file.
            EXPECT_EQ(rows[0].action + " " + rows[0].target + " " + rows[0].result,
                      c.row + (saved ? " success" : " success-unpersisted"));
        }
        // Back as they were for the second round.
        addTag("Dev", std::int32_t(5));
        addTag("Spare", 1.0);
        // Only the live tags are put back. The file keeps the first round's changes, which does
        // not matter because the second round points at a missing file.
        manager->renameFolder("[DEFAULT]Box", "[DEFAULT]Folder");
        manager->removeTag("[DEFAULT]Kept");
    }
}

// The project file's name reaches the log escaped, as any outside text does.
TEST_F(TagChangesTest, AMissingProjectFileIsLoggedEscaped) {
    // The file is not created. The delete fails on opening it, and the line break in its name is
    // what has to come out escaped.
    context.configPath = dir / "gone\n[error] forged.json";
    LogCapture log;
    EXPECT_EQ(deleteTag(context, caller, "[DEFAULT]Dev").status, 500);
    // The expected text joins the directory and "gone" with a raw string, in which \n stands for
    // the two characters that replace the line break.
    EXPECT_EQ(log.count("error [TagController] Cannot open config '" + dir / "gone" +
                        R"(\n[error] forged.json' to persist a tag change)"),
              1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}
