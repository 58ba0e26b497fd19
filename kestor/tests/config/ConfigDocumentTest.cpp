/*
 * Checks how the project file and the project tree beside it are saved, read back, migrated and
 * recovered, using real files in temporary folders. A save may pass through an intent, then a
 * written or a failed notice, and the tests follow it through observers. Those observers, the save
 * counter and the stop flag are shared by the whole process, so a test that sets an observer or
 * the flag puts it back before it ends. Tests of odd files and of --validate-config do their
 * reading in a child process or the gateway binary.
 */
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "config/ConfigMigration.h"
#include "config/ProjectConfig.h"
#include "config/StagedFiles.h"
#include "support/AnswerInChild.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
using nlohmann::json;
using ostrel::test::errorOf;
using ostrel::test::slurp;
using ostrel::test::spit;
namespace fs = std::filesystem;

namespace {
const std::string kBin = ostrel::test::kestorBinary();
using ostrel::test::answerInChild;
using ostrel::test::InPlaceOfAFile;
using ostrel::test::putInPlaceOfAFile;

}  // namespace

TEST(ConfigDocument, SaveWritesCanonicalOwnerAwareFilesAndLoadJoinsThem) {
    ostrel::test::TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "ostrel_project.json";
    struct Case {
        std::string doc;
        std::string root;  // the project file's exact text
        unsigned mode;
    };
    // The project file is owner-only whether or not it holds a credential in clear.
    const unsigned plain = 0600u;
    // The stored text has sorted keys, two-space indents and no final newline. A missing
    // schemaVersion becomes 5, and "5" and 5.0 become the integer 5, but the older 3 is kept as it
    // is, so a save does not pass off an old document as migrated.
    const Case cases[] = {
        {R"({"a":1})", "{\n  \"a\": 1,\n  \"schemaVersion\": 5\n}", plain},
        {R"({"schemaVersion":"5"})", "{\n  \"schemaVersion\": 5\n}", plain},
        {R"({"schemaVersion":5.0})", "{\n  \"schemaVersion\": 5\n}", plain},
        {R"({"schemaVersion":3})", "{\n  \"schemaVersion\": 3\n}", plain},
        {R"({"schemaVersion":5,"smtp":{"password":"clear"}})",
         "{\n  \"schemaVersion\": 5,\n  \"smtp\": {\n    \"password\": \"clear\"\n  }\n}", 0600u},
        {R"({"schemaVersion":5,"smtp":{"password":{"secret":"s"}}})",
         "{\n  \"schemaVersion\": 5,\n  \"smtp\": {\n    \"password\": {\n      \"secret\": \"s\"\n    }\n  }\n}", plain},
    };
    // The same path is saved over in each pass, so a key left from the case before would show. The
    // load is compared with the stored text and not with the input: {"a":1} comes back with its
    // schemaVersion.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        saveConfigDocument(file, json::parse(c.doc));
        EXPECT_EQ(slurp(file), c.root);
        EXPECT_EQ(ostrel::test::modeOf(file), c.mode);
        EXPECT_EQ(loadConfigDocument(file), json::parse(c.root));
    }

    // The extra braces make "projects" an array holding one object.
    const json withProjects = {{"schemaVersion", 5}, {"projects", {{{"name", "P"}, {"screens", json::array()}}}}};
    std::vector<std::pair<std::string, bool>> told;
    setConfigWriteObserver(
        [&](const fs::path& p, bool treeChanged, std::uint64_t) { told.emplace_back(p.string(), treeChanged); });
    const auto generation = configWriteGeneration();
    saveConfigDocument(file, withProjects);
    // Saving the same document again still takes a number and is still told to the observer, but
    // with treeChanged false because the project tree already matches.
    saveConfigDocument(file, withProjects);
    EXPECT_EQ(configWriteGeneration(), generation + 2);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{file.string(), true}, {file.string(), false}}));
    EXPECT_EQ(loadConfigDocument(file), withProjects);

    // An exception from the write observer must not reach the caller: the document is already
    // stored, and an error would report a good save as failed.
    setConfigWriteObserver([](const fs::path&, bool, std::uint64_t) { throw std::runtime_error("repository gone"); });
    EXPECT_EQ(errorOf([&] { saveConfigDocument(file, withProjects); }), "(no error)");
    setConfigWriteObserver({});

    const auto before = configWriteGeneration();
    EXPECT_EQ(errorOf([&] { saveConfigDocument(file, json::array()); }), "config document is not a JSON object");
    // A refused save uses up a number as well, so the numbers told to observers can have gaps.
    EXPECT_EQ(configWriteGeneration(), before + 1);
}

// The gateway's own settings print indented too: a deeply nested value of under a megabyte
// would make a project file past what a load reads, and every later load (the start too) fail.
TEST(ConfigDocument, SettingsPastWhatALoadReadsBackAreRefusedAndNothingWritten) {
    // The compact text is about 600,000 bytes, two for each zero. Indented, a zero sits 112 levels
    // deep, so its line takes 224 spaces, "0," and a newline, 227 bytes. 300,000 such lines make
    // about 68.1 million bytes, past the limit of 67,108,864. The nesting stays well under the 512
    // levels a load accepts, so size alone decides.
    json deep = json::array();
    for (int i = 0; i < 300000; ++i) deep.push_back(0);
    for (int level = 0; level < 110; ++level) deep = json::array({std::move(deep)});
    json document = {{"schemaVersion", 5}, {"notes", std::move(deep)}, {"projects", {{{"name", "P"}, {"screens", json::array()}}}}};
    ASSERT_LT(document.dump().size(), 1024u * 1024);
    // With the project tree new and with it already stored as the document has it.
    for (const bool intentObserved : {false, true}) {
        for (const bool treeStored : {false, true}) {
            SCOPED_TRACE(std::string(intentObserved ? "observed" : "not observed") + (treeStored ? ", tree stored" : ""));
            ostrel::test::TempDir tmp;
            const fs::path file = fs::path(tmp.path()) / "ostrel_project.json";
            // Without the notes the document is small enough to store and leaves the same project
            // tree, so the large save that follows has only the settings left to write.
            json small = document;
            small.erase("notes");
            if (treeStored) saveConfigDocument(file, small);
            const std::string before = treeStored ? slurp(file) : std::string();
            int told = 0;
            if (intentObserved)
                setConfigSaveIntentObserver([&](std::uint64_t, const fs::path&, std::string_view, const auto*) { ++told; });
            EXPECT_THROW(saveConfigDocument(file, document), UnstorableProjects);
            // The first attempt checks the exception's type and this second one its text. The same
            // answer twice also shows that the first refusal changed nothing.
            EXPECT_EQ(errorOf([&] { saveConfigDocument(file, document); }),
                      "the projects cannot be stored:\n  - the gateway's settings would be stored as a file of more "
                      "than 67108864 bytes, which the gateway cannot read back");
            // The observer holds a reference to a counter that ends with this pass, so it must be
            // cleared before the next save.
            setConfigSaveIntentObserver({});
            EXPECT_EQ(told, 0);
            EXPECT_EQ(fs::exists(file), treeStored);
            if (treeStored) EXPECT_EQ(slurp(file), before);
            // A refusal must come before the tree is written too: a tree without its project file
            // would be half a save.
            EXPECT_EQ(fs::exists(fs::path(tmp.path()) / "projects"), treeStored);
        }
    }
}

// Every save checks the members of the projects it writes, whether or not anyone is told of it.
TEST(ConfigDocument, ASaveWithoutObserversStillRefusesProjectsTheStartCannotTake) {
    ostrel::test::TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "ostrel_project.json";
    // Only requireAuth, a text where a yes-or-no value belongs, sets this apart from the documents
    // the other tests store.
    const json document = {{"schemaVersion", 5},
                           {"projects", {{{"name", "P"}, {"requireAuth", "yes"}, {"screens", json::array()}}}}};
    EXPECT_THROW(saveConfigDocument(file, document), UnstorableProjects);
    EXPECT_FALSE(fs::exists(file));
}

// Each save is told to the observers under one number of its own; a save that
// fails once its intent was told is told as failed, and never as written.
TEST(ConfigDocument, ObserversHearEachSaveUnderItsOwnNumber) {
    ostrel::test::TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "ostrel_project.json";
    // The three observers write into one list, so the order between the kinds of notice is checked
    // along with the numbers.
    std::vector<std::pair<std::string, std::uint64_t>> told;
    setConfigSaveIntentObserver([&](std::uint64_t save, const fs::path&, std::string_view, const std::vector<TreeFile>*) {
        told.emplace_back("intent", save);
    });
    setConfigSaveFailedObserver([&](std::uint64_t save, const fs::path&) { told.emplace_back("failed", save); });
    setConfigWriteObserver([&](const fs::path&, bool, std::uint64_t save) { told.emplace_back("written", save); });
    const json document = {{"schemaVersion", 5}, {"projects", {{{"name", "P"}, {"screens", json::array()}}}}};
    saveConfigDocument(file, document);
    // The tree is written, then the project file cannot be: a directory stands in its place.
    const fs::path blocked = fs::path(tmp.path()) / "blocked.json";
    fs::create_directory(blocked);
    EXPECT_NE(errorOf([&] { saveConfigDocument(blocked, document); }), "(no error)");
    // Refused before anything is written: no intent, so nothing failed to tell.
    EXPECT_NE(errorOf([&] { saveConfigDocument(file, json::array()); }), "(no error)");
    saveConfigDocument(file, document);
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
    // observers refer to its local list.
    setConfigSaveIntentObserver({});
    setConfigSaveFailedObserver({});
    setConfigWriteObserver({});

    ASSERT_EQ(told.size(), 6u);
    // The counter runs on from earlier tests, so the numbers are compared relative to the first.
    // The save of the array took first + 2 without being told, which is why the last save has
    // first + 3.
    const std::uint64_t first = told[0].second;
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::uint64_t>>{{"intent", first},
                                                                        {"written", first},
                                                                        {"intent", first + 1},
                                                                        {"failed", first + 1},
                                                                        {"intent", first + 3},
                                                                        {"written", first + 3}}));
}

// At the gateway's stop a load waiting out a save gives up at once, and once the gateway starts
// again loads wait as before.
TEST(ConfigDocument, ALoadWaitingOutASaveEndsAtTheStop) {
    ostrel::test::TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "ostrel_project.json";
    const json document = {{"schemaVersion", 5}, {"projects", {{{"name", "P"}, {"screens", json::array()}}}}};
    saveConfigDocument(file, document);
    // Puts the shared state back on any way out of the test, including a failed ASSERT. A stop
    // flag left on would make loads in later tests give up.
    struct Restore {
        ~Restore() {
            setConfigSaveIntentObserver({});
            setConfigFileWaitsStopped(false);
        }
    } restore;
    std::promise<std::string> loaded;
    auto answer = loaded.get_future();
    std::thread loader;
    bool ended = false;
    // The observer runs inside the save, once its intent is told and before it is finished, so a
    // load started from here meets a save in progress. The save cannot go on until the observer
    // returns. A load that waited for it would therefore use up the whole 30 seconds and leave
    // "ended" false.
    setConfigSaveIntentObserver([&](std::uint64_t, const fs::path&, std::string_view, const std::vector<TreeFile>*) {
        // Assigning to a std::thread that is still joinable ends the process, so only the first
        // call starts a loader.
        if (loader.joinable()) return;
        setConfigFileWaitsStopped(true);
        loader = std::thread([&] { loaded.set_value(errorOf([&] { (void)loadConfigDocument(file); })); });
        // Well short of the minute a load would otherwise wait.
        ended = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    });
    saveConfigDocument(file, document);
    setConfigSaveIntentObserver({});
    // Joined only after the save has returned: a loader that did wait for the save can then
    // finish, so a failure shows as a failed check and not as a hang.
    loader.join();
    ASSERT_TRUE(ended);
    EXPECT_NE(answer.get().find("stopping"), std::string::npos);
    setConfigFileWaitsStopped(false);
    // With the flag off again the same load succeeds, so the stop leaves nothing behind.
    EXPECT_EQ(loadConfigDocument(file)["schemaVersion"], 5);
}

// Two savers of the project file at once, each save followed by what the next
// start does: finish staged saves, then read the document.
TEST(ConfigDocument, OverlappingSavesLeaveAFileTheNextStartReads) {
    // In memory where there is one: the race is in the renames and staging, and a thousand
    // rounds of disk syncs took minutes on a busy disk.
    ostrel::test::TempDir tmp;
    char inMemory[] = "/dev/shm/ostrel-test-XXXXXX";
    // mkdtemp writes the chosen name into the array it is given and returns null on failure, for
    // instance where /dev/shm does not exist. The test then runs in the ordinary temporary folder.
    const char* made = ::mkdtemp(inMemory);
    const fs::path dir = made ? fs::path(made) : fs::path(tmp.path());
    // Removes the in-memory folder only. For the ordinary one the path is empty, since TempDir
    // looks after it. The error code overload keeps a failed removal from throwing out of a
    // destructor.
    struct RemoveAfter {
        fs::path path;
        ~RemoveAfter() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } removeAfter{made ? dir : fs::path()};
    const fs::path file = dir / "ostrel_project.json";
    // The saver's number stands both in the settings and in the project's name, and the round in
    // the project. A project file from one saver joined with the tree of the other, such as saver
    // 1 with project "P2", therefore equals neither document.
    auto docOf = [](int saver, int round) {
        return json{{"schemaVersion", 5},
                    {"saver", saver},
                    {"projects", {{{"name", "P" + std::to_string(saver)}, {"round", round}}}}};
    };
    // Saver 2 edits the stored document and may be the first to run, so there has to be one before
    // the threads start.
    saveConfigDocument(file, docOf(0, 0));
    constexpr int kRounds = 1000;
    // The barrier is passed three times a round: to start both saves together, to wait until both
    // are done, and to hold saver 2 back while saver 1 checks the result.
    std::barrier sync(2);
    std::atomic<bool> failed{false};
    auto saver = [&](int id) {
        for (int round = 1; round <= kRounds; ++round) {
            sync.arrive_and_wait();
            try {
                if (id == 1) {
                    saveConfigDocument(file, docOf(id, round));
                } else {
                    // The edit replaces both members that depend on the saver, so whichever save
                    // comes last leaves one complete document of this round.
                    editConfigDocument(file, [&](json& doc) {
                        doc["saver"] = id;
                        doc["projects"] = docOf(id, round)["projects"];
                    });
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << "round " << round << ": " << e.what();
                failed = true;
            }
            sync.arrive_and_wait();
            if (id == 1) {
                // Both saves have returned, so nothing may be left in staging. Even a save that
                // recovery could finish counts as a failure here.
                const auto report = recoverStagedSaves(dir);
                if (!report.failures.empty() || !report.finished.empty()) {
                    ADD_FAILURE() << "round " << round << ": a staged save was left for the next start: "
                                  << (report.failures.empty() ? report.finished.front() : report.failures.front());
                    failed = true;
                }
                const json loaded = loadConfigDocument(file);
                // Either saver may win, but the document must be the winner's whole one and from
                // this round. The default of 0 matches neither saver.
                const int who = loaded.value("saver", 0);
                if ((who != 1 && who != 2) || loaded != docOf(who, round)) {
                    ADD_FAILURE() << "round " << round << ": " << loaded.dump();
                    failed = true;
                }
            }
            sync.arrive_and_wait();
            // The flag is set only before the last barrier, so both threads see the same value
            // here and leave in the same round. If one left alone, the other would wait at the
            // barrier for good.
            if (failed) return;
        }
    };
    std::thread a(saver, 1), b(saver, 2);
    a.join();
    b.join();
}

TEST(ConfigDocument, LoadFailuresAreOneSentence) {
    ostrel::test::TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "p.json";
    EXPECT_EQ(errorOf([&] { loadConfigDocument(file); }), "Cannot open config file: " + file.string());
    // The line break in the name is shown as a backslash and an n, which keeps the message on one
    // line.
    const fs::path odd = fs::path(tmp.path()) / "line\nbreak.json";
    EXPECT_EQ(errorOf([&] { loadConfigDocument(odd); }), "Cannot open config file: " + (tmp.path() + "/line\\nbreak.json"));
    spit(file, "[]");
    EXPECT_EQ(errorOf([&] { loadConfigDocument(file); }), "the gateway config is not a JSON object");
    // Comments are not accepted in the file. Searching backwards from position 0 makes this a test
    // of how the message starts, since the rest is the parser's own wording.
    spit(file, "{ // no comments\n}");
    EXPECT_EQ(errorOf([&] { loadConfigDocument(file); }).rfind("cannot read the gateway config: [json.exception.parse_error", 0), 0u);
    fs::permissions(file, fs::perms::none);
    // Root can read a file whatever its permissions, so the refusal can only be checked as another
    // user.
    if (::geteuid() != 0)
        EXPECT_EQ(errorOf([&] { loadConfigDocument(file); }),
                  "cannot read the gateway config: Cannot open config file: " + file.string());
}

// The folder's name is the operator's: a project file nested too deep is named escaped and cut short.
TEST(ConfigDocument, TooDeepAProjectFileIsNamedEscapedAndCut) {
    ostrel::test::TempDir tmp;
    // The object and its 1000 nested arrays are valid JSON, so only the depth limit can refuse
    // them.
    const std::string deep = R"({"a":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
    const std::string tail = " nests arrays and objects deeper than 512 levels";
    const std::string longName(150, 'f');
    struct Case {
        fs::path folder;
        std::string shown;  // the file's name in the answer, "<dir>" standing for the test's folder
    };
    // The first name is short enough to be shown whole. The second has two folders of 150
    // characters, so it must be cut, and its empty expected text selects the checks for a cut
    // name.
    const Case cases[] = {
        {fs::path(tmp.path()) / "plant\nsite\r", "<dir>/plant\\nsite\\r/p.json"},
        {fs::path(tmp.path()) / "plant\nsite" / longName / longName, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        fs::create_directories(c.folder);
        const fs::path file = c.folder / "p.json";
        spit(file, deep);
        const std::string error = errorOf([&] { loadConfigDocument(file); });
        ASSERT_TRUE(error.ends_with(tail)) << error;
        const std::string prefix = "cannot read the gateway config: Config file ";
        ASSERT_TRUE(error.starts_with(prefix)) << error;
        // Takes out the name between the fixed start and end of the message. The two assertions
        // above must hold first, or the subtraction would cut in the wrong place.
        const std::string shown = error.substr(prefix.size(), error.size() - prefix.size() - tail.size());
        EXPECT_EQ(shown.find('\n'), std::string::npos);
        EXPECT_EQ(shown.find('\r'), std::string::npos);
        if (!c.shown.empty()) {
            std::string expected = c.shown;
            expected.replace(0, 5, tmp.path());
            EXPECT_EQ(shown, expected);
        } else {
            // That is room for 200 bytes and the three dots.
            EXPECT_LE(shown.size(), 203u);
            EXPECT_TRUE(shown.ends_with("...")) << shown;
        }
    }
}

// Anyone who can write beside the project file may put anything in a file's place: the start's
// migration and every load take only a regular file within the cap, and count anything else
// as a file they cannot open, the name escaped.
TEST(ConfigDocument, TheLoadReadsOnlyRegularProjectFilesWithinTheCap) {
    const std::uintmax_t pastTheCap = ostrel::platform::kMaxProjectFileReadBytes + 1;
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& tree)> make;
        std::string answer;  // "<load> / <migration>", "<dir>" standing for the folder
    };
    // The load reports by throwing and the migration by returning an error, so each case expects
    // both answers in one text. When only the tree is bad the migration still answers "current".
    const std::string refused = "threw: cannot read the gateway config: Cannot open config file: <dir>/p.json"
                                " / could not open '<dir>/p.json'";
    const Case cases[] = {
        {"a pipe as the project file",
         [](const fs::path& file, const fs::path&) { putInPlaceOfAFile(InPlaceOfAFile::Pipe, file); }, refused},
        {"a link to a device as the project file",
         [](const fs::path& file, const fs::path&) { putInPlaceOfAFile(InPlaceOfAFile::LinkToADevice, file); },
         refused},
        {"a project file past the cap",
         [](const fs::path& file, const fs::path&) { putInPlaceOfAFile(InPlaceOfAFile::PastTheCap, file); }, refused},
        {"a tree file past the cap",
         [&](const fs::path&, const fs::path& tree) {
             spit(tree / "big\n.json", "{}");
             // One byte past the cap, reached by setting the file's length, so the test does not
             // have to write that much data.
             fs::resize_file(tree / "big\n.json", pastTheCap);
         },
         "threw: cannot read the project tree: cannot open '<dir>/projects/big\\n.json' / current"},
        {"a pipe in the tree", [](const fs::path&, const fs::path& tree) { ::mkfifo((tree / "pi\npe.json").c_str(), 0600); },
         "threw: cannot read the project tree: 'pi\\npe.json' is not a regular file / current"},
        {"a good tree beside the project file", [](const fs::path&, const fs::path&) {},
         R"({"projects":[],"schemaVersion":5} / current)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::test::TempDir tmp;
        const fs::path dir = tmp.path();
        const fs::path file = dir / "p.json";
        // An empty order list makes a consistent tree without projects, so what a case adds is the
        // only thing wrong.
        fs::create_directory(dir / "projects");
        spit(dir / "projects/$order.json", "[]");
        c.make(file, dir / "projects");
        // Looks at the entry itself without following a link, so what the case put there stays.
        // Cases that touch only the tree get a good project file.
        if (!fs::exists(fs::symlink_status(file))) spit(file, R"({"schemaVersion":5})");
        // An ordinary open of a pipe that has no writer blocks, so the reading is kept out of the
        // test's own process. The result comes back as a string, which is why a thrown error is
        // turned into text inside.
        const std::string answer = answerInChild([&] {
            std::string loaded;
            try {
                loaded = loadConfigDocument(file).dump();
            } catch (const std::exception& e) {
                loaded = std::string("threw: ") + e.what();
            }
            const auto migrated = migrateConfigFile(file, nullptr);
            return loaded + " / " + (migrated ? "current" : migrated.error());
        });
        std::string expected = c.answer;
        // Repeated because one answer can name the folder twice, once for the load and once for
        // the migration.
        for (auto at = expected.find("<dir>"); at != std::string::npos; at = expected.find("<dir>"))
            expected.replace(at, 5, dir.string());
        EXPECT_EQ(answer, expected);
    }
}

// --validate-config reads the project file the way the loader does and never
// changes it.
TEST(ConfigDocument, ValidateConfigExitCodesLeaveTheFileAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::function<void(const fs::path& dir)> extra;
        int exitCode;
        std::string logged;
    };
    // Exit code 0 says only that the file can be read: schema 9 passes although saves write 5. A
    // missing file, a broken one and an inconsistent tree all give 2, so the logged text tells
    // them apart.
    const Case cases[] = {
        {"valid", R"({"schemaVersion": 5})", nullptr, 0, "' parsed OK."},
        {"newer schema is still parseable", R"({"schemaVersion": 9})", nullptr, 0, "' parsed OK."},
        {"missing", std::nullopt, nullptr, 2, "' is missing."},
        {"unparseable", "{ nope", nullptr, 2, "' is unparseable: cannot read the gateway config: "},
        {"stray file in the tree", "{}",
         [](const fs::path& dir) {
             fs::create_directories(dir / "projects");
             spit(dir / "projects/README.txt", "x");
         },
         2, "is unparseable: the project tree is not consistent: files under 'projects/' but no 'projects/$order.json'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::test::TempDir dir;
        const fs::path file = fs::path(dir.path()) / "ostrel_project.json";
        if (c.file) spit(file, *c.file);
        // A null entry makes an empty std::function, and calling that would throw.
        if (c.extra) c.extra(dir.path());
        // Both variables are passed empty, so values from the surrounding environment do not reach
        // this run.
        const auto r = ostrel::test::runProcess({kBin, "--data-dir", dir.path(), "--validate-config"},
                                                {{"OSTREL_PROJECT", ""}, {"OSTREL_LOG_PATH", ""}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.logged), std::string::npos) << r.out << r.err;
        // The valid files are not in the form a save writes, which is indented, so even a save of
        // the same content would show as a change.
        if (c.file) EXPECT_EQ(slurp(file), *c.file);
        else EXPECT_FALSE(fs::exists(file));
        // No staging folder either, so the check did not so much as begin a save.
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / ".ostrel-staging"));
    }
}
