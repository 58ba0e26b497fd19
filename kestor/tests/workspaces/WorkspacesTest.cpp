/*
 * Checks how the set of withheld workspaces is worked out at start, how the install-state file is
 * written, and how the gate answers. Each test lays out a temporary root with marker files and
 * perhaps a state file, then resolves it into a set and a list of warnings. A usable state file
 * decides alone; otherwise the markers do. The gate's set is static and shared by the whole
 * process, so the test that changes it has to clear it again.
 */
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/AnswerInChild.h"
#include "support/TestFiles.h"
#include "workspaces/Workspaces.h"

namespace ostrel::workspaces {
namespace {

namespace fs = std::filesystem;

// The order of the fields matters: root is initialised from dir, so dir must be declared first.
struct Folder {
    test::TempDir dir;
    fs::path root = dir.path();
    // An empty file named after the id marks a workspace as installed. The sentinel file tells a
    // finished set of markers from a directory that says nothing.
    void markers(std::initializer_list<const char*> installed, bool sentinel = true) {
        fs::create_directories(root / "workspaces");
        if (sentinel) test::spit(root / "workspaces" / "workspaces.installed", "");
        for (const auto* id : installed) test::spit(root / "workspaces" / (std::string(id) + ".workspace"), "");
    }
    void state(const std::string& text) { test::spit(installStatePath(root), text); }
    WithheldSet resolve(std::vector<std::string>& warnings) { return resolveWithheldWorkspaces(root, warnings); }
};

// With the same two markers in every row, the result shows which source decided. An empty
// "workspaces" object withholds nothing, whereas version 2 or a document that is no object falls
// back to the markers and withholds three.
TEST(Workspaces, AValidInstallStateFileDecidesEvenWhenItWithholdsNothing) {
    struct Case {
        const char* state;  // nullptr: no file
        WithheldSet withheld;
        std::string warning;
    };
    // The installer put in only the HMI runtime and reporting.
    const std::vector<Case> cases = {
        {nullptr, {"alarm-pipeline", "named-queries", "twilio"}, ""},
        {R"({"version":1,"workspaces":{}})", {}, ""},
        {R"({"version":0,"workspaces":{"twilio":false,"hallix":true}})", {"twilio"}, ""},
        {R"({"version":2,"workspaces":{}})", {"alarm-pipeline", "named-queries", "twilio"},
         "install-state document is version 2 but this build understands 1; assuming every workspace installed"},
        {R"({"version":1,"workspaces":{"scripting":false}})", {},
         "workspace 'scripting' is core and cannot be deselected; treating it as installed"},
        {R"({"version":1,"workspaces":{"nope":false,"other":true}})", {},
         "unknown workspace 'nope' in install state; ignored"},
        {"[1]", {"alarm-pipeline", "named-queries", "twilio"},
         "install-state document is not an object; assuming every workspace installed"},
    };
    for (const auto& c : cases) {
        // A new root for each row, so no state file is carried over to the next.
        Folder f;
        f.markers({"hallix", "reporting"});
        if (c.state) f.state(c.state);
        std::vector<std::string> warnings;
        EXPECT_EQ(f.resolve(warnings), c.withheld) << (c.state ? c.state : "(no file)");
        EXPECT_EQ(warnings.empty() ? "" : warnings.front(), c.warning) << (c.state ? c.state : "(no file)");
    }
    // Without the sentinel, absent markers are not read as "nothing is installed": nothing is
    // withheld and a warning says why.
    Folder noSentinel;
    noSentinel.markers({}, false);
    std::vector<std::string> warnings;
    EXPECT_TRUE(noSentinel.resolve(warnings).empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("workspace marker directory has no 'workspaces.installed' sentinel"));
}

// Anyone who can write beside the project file may put a pipe or a device link there: the
// start reads past it (the installer's markers decide) instead of waiting on it for ever.
TEST(Workspaces, AnInstallStateThatIsNoFileLeavesTheMarkersToDecide) {
    for (const auto what : {test::InPlaceOfAFile::Pipe, test::InPlaceOfAFile::LinkToADevice}) {
        Folder f;
        f.markers({"hallix", "reporting"});
        test::putInPlaceOfAFile(what, installStatePath(f.root));
        // Run in a child process, because opening a pipe that has no writer can block and would
        // hang the whole test run. The answer comes back as one string, so the set and the first
        // warning are joined with "|".
        const std::string answer = test::answerInChild([&] {
            std::vector<std::string> warnings;
            std::string out;
            for (const auto& id : f.resolve(warnings)) out += id + " ";
            return out + "| " + (warnings.empty() ? "" : warnings.front());
        });
        EXPECT_EQ(answer, "alarm-pipeline named-queries twilio | cannot open install-state file '" +
                              installStatePath(f.root).string() + "'; assuming every workspace installed")
            << static_cast<int>(what);
    }
}

TEST(Workspaces, WritesAreWholeAndSerialised) {
    Folder f;
    const auto path = installStatePath(f.root);
    std::string error;
    ASSERT_TRUE(writeInstallState(path, {}, false, error)) << error;
    // Parsing and dumping again gives the exact layout expected: sorted keys, an indent of four
    // and a final newline. The core workspace "scripting" is not listed.
    EXPECT_EQ(test::slurp(path), nlohmann::json::parse(R"({"version":1,"workspaces":{"alarm-pipeline":true,
        "hallix":true,"named-queries":true,"reporting":true,"twilio":true}})").dump(4) + "\n");

    // Four threads write 25 times each, every thread deselecting a different workspace, so that
    // the writes overlap.
    std::vector<std::thread> writers;
    for (const char* id : {"twilio", "reporting", "hallix", "named-queries"})
        writers.emplace_back([&, id] {
            std::string e;
            for (int i = 0; i < 25; ++i) EXPECT_TRUE(writeInstallState(path, {id}, false, e)) << e;
        });
    for (auto& w : writers) w.join();
    std::vector<std::string> warnings;
    const auto read = readInstallState(path, warnings);
    ASSERT_TRUE(read.has_value());
    // Whichever writer came last, its file must be there whole: one deselected id. Merged writes
    // would show more, and a torn file would not read back without a warning.
    EXPECT_EQ(read->size(), 1u);
    EXPECT_TRUE(warnings.empty());

    // With true as the third argument the file is removed, and removing it a second time still
    // succeeds.
    ASSERT_TRUE(writeInstallState(path, {}, true, error)) << error;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(writeInstallState(path, {}, true, error));
    EXPECT_FALSE(writeInstallState({}, {}, false, error));
    EXPECT_EQ(error, "no install-state path configured");

    WorkspaceGate::setWithheld({"twilio"});
    EXPECT_TRUE(WorkspaceGate::refuses("twilio"));
    // Ids that are not in the withheld set are let through, even one that names no workspace.
    EXPECT_FALSE(WorkspaceGate::refuses("scripting"));
    EXPECT_FALSE(WorkspaceGate::refuses("reporting"));
    EXPECT_FALSE(WorkspaceGate::refuses("unknown"));
    // Cleared so that tests run later in this process do not find "twilio" refused.
    WorkspaceGate::setWithheld({});
}

}  // namespace
}  // namespace ostrel::workspaces
