/*
 * Drives the first-run state and the scan start and stop of DeviceDiscovery, which is set up
 * through static calls, so what one test configures would carry over to the next. A project path
 * given to configure decides where the state file lies: beside the project file, under a fixed
 * name. Asking or dismissing then goes through that file, and the tests read it back from disk to
 * see what was recorded. The tests that call configure finish by giving it an empty project path,
 * which leaves no file behind the static state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "discovery/DeviceDiscovery.h"
#include "discovery/DiscoveryRun.h"
#include "discovery/DiscoveryTransports.h"
#include "support/AnswerInChild.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::drivers::discovery;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

// The steps build on each other: each one starts from the state file or the project that the step
// before it left on disk.
TEST(FirstRunState, PendingUntilDismissedAndTheFileSaysWhy) {
    TempDir dir;
    const std::string project = dir / "ostrel_project.json";
    std::ofstream(project) << R"({"deviceConnections":[]})";
    DeviceDiscovery::configure(nullptr, nullptr, project);
    EXPECT_TRUE(DeviceDiscovery::isFirstRunPending());
    EXPECT_FALSE(fs::exists(dir / "device_discovery_state.json"));  // asking writes nothing

    DeviceDiscovery::dismissFirstRun("alice");
    EXPECT_FALSE(DeviceDiscovery::isFirstRunPending());
    const auto state = nlohmann::json::parse(ostrel::test::slurp(dir / "device_discovery_state.json"));
    EXPECT_EQ(state["by"], "alice");
    EXPECT_EQ(state["how"], "dismissed");
    EXPECT_TRUE(state["firstRunHandled"]);
    EXPECT_FALSE(fs::exists(dir / "device_discovery_state.json.tmp"));

    // A file that is not JSON, or whose flag is text, counts as not handled.
    for (const char* text : {"nonsense", R"({"firstRunHandled":"true"})"}) {
        ostrel::test::spit(dir / "device_discovery_state.json", text);
        // This asks the reader directly and passes the project path, not the state path: the
        // reader finds the file beside the project by itself.
        EXPECT_FALSE(readFirstRunHandled(project)) << text;
    }
    // A project with devices settles it the first time it is asked.
    std::ofstream(project) << R"({"deviceConnections":[{"name":"a"}]})";
    // The loop left a state file that counts as not handled, so the false here comes from the
    // device in the project. Asking also writes the file, in contrast to the first question above,
    // which found an empty device list.
    EXPECT_FALSE(DeviceDiscovery::isFirstRunPending());
    EXPECT_EQ(nlohmann::json::parse(ostrel::test::slurp(dir / "device_discovery_state.json"))["how"], "hasDevices");

    // A project path without a folder gives a state path without one. An empty project path gives
    // an empty state path, and then no first run is pending.
    EXPECT_EQ(firstRunStatePath("ostrel_project.json"), fs::path("device_discovery_state.json"));
    EXPECT_TRUE(firstRunStatePath("").empty());
    DeviceDiscovery::configure(nullptr, nullptr, "");
    EXPECT_FALSE(DeviceDiscovery::isFirstRunPending());
}

// The state is written to a fresh file of its own and renamed into place: whatever someone left
// under the old fixed temporary name is neither written through nor in the way.
TEST(FirstRunState, TheStateIsWrittenWholeWhateverStandsBesideIt) {
    // The plant function gets the old temporary name and a bystander file whose text has to
    // survive.
    struct Case {
        const char* name;
        std::function<void(const fs::path& beside, const fs::path& elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const fs::path& beside, const fs::path& elsewhere) { fs::create_symlink(elsewhere, beside); }},
        {"a folder with a file in it",
         [](const fs::path& beside, const fs::path&) {
             // The file inside matters: a folder with content cannot be replaced by renaming a
             // file over it, nor deleted by a plain remove.
             fs::create_directory(beside);
             ostrel::test::spit(beside / "x", "x");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string project = dir / "ostrel_project.json";
        std::ofstream(project) << R"({"deviceConnections":[]})";
        const fs::path elsewhere = dir / "elsewhere.txt";
        ostrel::test::spit(elsewhere, "kept");
        c.plant(dir / "device_discovery_state.json.tmp", elsewhere);
        DeviceDiscovery::configure(nullptr, nullptr, project);
        DeviceDiscovery::dismissFirstRun("alice");
        EXPECT_FALSE(DeviceDiscovery::isFirstRunPending());
        const fs::path state = dir / "device_discovery_state.json";
        // symlink_status does not follow links, so a planted link that had been renamed into the
        // state's place would fail here even if its target were a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
        EXPECT_EQ(nlohmann::json::parse(ostrel::test::slurp(state), nullptr, false).value("by", ""), "alice");
        EXPECT_EQ(ostrel::test::slurp(elsewhere), "kept");
        // Names with ".tmp-" are looked for, with the dash. The planted name ends in ".tmp" and
        // may stay.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        DeviceDiscovery::configure(nullptr, nullptr, "");
    }
}

// Whatever stands in the state file's place is read within bounds: what is refused counts as
// not handled, with its path escaped in the warning, and never holds the reader.
TEST(FirstRunState, AStateFileThatIsNoFileWithinBoundsIsNotHandled) {
    using ostrel::test::InPlaceOfAFile;
    TempDir dir;
    // The line break in the folder name gives the warning something to escape: the log has to show
    // a backslash and an n.
    const fs::path folder = dir / "fi\nrst";
    fs::create_directories(folder);
    const std::string project = folder / "ostrel_project.json";
    const fs::path state = folder / "device_discovery_state.json";
    const std::string handled = R"({"firstRunHandled":true})";
    struct Case {
        const char* name;
        std::function<void()> plant;
        // How often the "cannot read" warning is due. The deeply nested file is 0 because it can
        // be read and fails later, yet it still counts as not handled.
        int warnings;
    };
    const Case cases[] = {
        {"a pipe", [&] { ostrel::test::putInPlaceOfAFile(InPlaceOfAFile::Pipe, state, handled); }, 1},
        {"a link to a device", [&] { ostrel::test::putInPlaceOfAFile(InPlaceOfAFile::LinkToADevice, state, handled); }, 1},
        {"a file past the cap", [&] { ostrel::test::putInPlaceOfAFile(InPlaceOfAFile::PastTheCap, state, handled); }, 1},
        {"a file nested too deep",
         [&] {
             // The flag stands before the 100000 brackets and is true, so a result of not handled
             // means the whole document was rejected.
             ostrel::test::spit(state, R"({"firstRunHandled":true,"x":)" + std::string(100000, '[') +
                                           std::string(100000, ']') + "}");
         },
         0},
    };
    for (const auto& c : cases) {
        fs::remove(state);
        c.plant();
        // Flag and warning count come back as one text: a refused pipe answers "0 1", the nested
        // file "0 0".
        EXPECT_EQ(ostrel::test::answerInChild([&] {
                      LogCapture log;
                      const bool read = readFirstRunHandled(project);
                      return std::to_string(read) + " " +
                             std::to_string(log.countContaining(
                                 "[DeviceDiscovery] The first-run state is taken as not handled: cannot read '" +
                                 (dir / "fi\\nrst/device_discovery_state.json") + "'"));
                  }),
                  "0 " + std::to_string(c.warnings))
            << c.name;
    }
    // The counterpart: the same text in a regular file is accepted, so the refusals above are due
    // to what stood there and not to the text.
    fs::remove(state);
    ostrel::test::spit(state, handled);
    EXPECT_TRUE(readFirstRunHandled(project));
}

TEST(FirstRunState, StopRefusesNewScansAndJoinsRunningOnes) {
    DeviceDiscovery::configure(nullptr, nullptr, "");
    DiscoveryTransports slow;
    slow.udpExchange = udpBroadcastTransport();
    DeviceDiscovery::setTransports(slow);
    DiscoveryRequest request;
    request.protocols = {DiscoveryProtocol::EtherNetIp};
    request.broadcast = "127.0.0.255";
    // Longer than the 4 seconds allowed for stop below, so a stop that waited for the listens to
    // run out would fail the test.
    request.timeoutMs = 5000;
    std::atomic<int> replies{0};
    const auto reply = [&](int, const nlohmann::json&) { ++replies; };
    ASSERT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Started);
    ASSERT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Started);
    // Two scans are running, and a third is turned away by its return value.
    EXPECT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Busy);
    const auto start = std::chrono::steady_clock::now();
    DeviceDiscovery::stop(std::chrono::milliseconds(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // the listens ended early
    const int afterStop = replies.load();
    // At most one reply for each of the two started scans; a refused one adds none.
    EXPECT_LE(afterStop, 2);
    // Busy has another cause here: no scan is running any more, but stop has been called.
    EXPECT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Busy);
    EXPECT_EQ(replies.load(), afterStop);  // every scan thread was joined: nothing answers later
    DeviceDiscovery::configure(nullptr, nullptr, "");
}
