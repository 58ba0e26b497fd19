#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "discovery/DeviceDiscovery.h"
#include "discovery/DiscoveryRun.h"
#include "discovery/DiscoveryTransports.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::drivers::discovery;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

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
        EXPECT_FALSE(readFirstRunHandled(project)) << text;
    }
    // A project with devices settles it the first time it is asked.
    std::ofstream(project) << R"({"deviceConnections":[{"name":"a"}]})";
    EXPECT_FALSE(DeviceDiscovery::isFirstRunPending());
    EXPECT_EQ(nlohmann::json::parse(ostrel::test::slurp(dir / "device_discovery_state.json"))["how"], "hasDevices");

    EXPECT_EQ(firstRunStatePath("ostrel_project.json"), fs::path("device_discovery_state.json"));
    EXPECT_TRUE(firstRunStatePath("").empty());
    DeviceDiscovery::configure(nullptr, nullptr, "");
    EXPECT_FALSE(DeviceDiscovery::isFirstRunPending());
}

// The state is written to a fresh file of its own and renamed into place: whatever someone left
// under the old fixed temporary name is neither written through nor in the way.
TEST(FirstRunState, TheStateIsWrittenWholeWhateverStandsBesideIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& beside, const fs::path& elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const fs::path& beside, const fs::path& elsewhere) { fs::create_symlink(elsewhere, beside); }},
        {"a folder with a file in it",
         [](const fs::path& beside, const fs::path&) {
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
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
        EXPECT_EQ(nlohmann::json::parse(ostrel::test::slurp(state), nullptr, false).value("by", ""), "alice");
        EXPECT_EQ(ostrel::test::slurp(elsewhere), "kept");
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        DeviceDiscovery::configure(nullptr, nullptr, "");
    }
}

TEST(FirstRunState, StopRefusesNewScansAndJoinsRunningOnes) {
    DeviceDiscovery::configure(nullptr, nullptr, "");
    DiscoveryTransports slow;
    slow.udpExchange = udpBroadcastTransport();
    DeviceDiscovery::setTransports(slow);
    DiscoveryRequest request;
    request.protocols = {DiscoveryProtocol::EtherNetIp};
    request.broadcast = "127.0.0.255";
    request.timeoutMs = 5000;
    std::atomic<int> replies{0};
    const auto reply = [&](int, const nlohmann::json&) { ++replies; };
    ASSERT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Started);
    ASSERT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Started);
    EXPECT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Busy);
    const auto start = std::chrono::steady_clock::now();
    DeviceDiscovery::stop(std::chrono::milliseconds(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // the listens ended early
    const int afterStop = replies.load();
    EXPECT_LE(afterStop, 2);
    EXPECT_EQ(DeviceDiscovery::startScan(request, {"t", "Admin", "127.0.0.1"}, reply), ScanStart::Busy);
    EXPECT_EQ(replies.load(), afterStop);  // every scan thread was joined: nothing answers later
    DeviceDiscovery::configure(nullptr, nullptr, "");
}
