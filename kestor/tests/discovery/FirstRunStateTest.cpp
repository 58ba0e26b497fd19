#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
