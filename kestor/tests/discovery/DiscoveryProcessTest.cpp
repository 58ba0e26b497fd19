// Device discovery on the real gateway against devices on loopback addresses:
// pymodbus servers on a /29 and UDP responders for List Identity and Who-Is.
// The gateway's scans broadcast on every interface, so the test runs in a
// network namespace of its own that has only loopback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discovery/DiscoveryTransports.h"
#include "platform/PortProbe.h"
#include "support/BuildPaths.h"
#include "support/HeldRequests.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::test::Process;
using ostrel::test::runProcess;

const std::string kPeers = ostrel::test::sourceDir() + "/kestor/tests/discovery/discovery_peers.py";

// True when the caller goes on with the test here; otherwise the test ran in
// a child inside a fresh network namespace and its outcome was reported.
bool inLoopbackOnlyNetwork() {
    if (std::getenv("OSTREL_TEST_NETNS") || ostrel::drivers::discovery::interfaceBroadcastLister()().empty())
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto r = runProcess({"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                         "ip link set lo up && OSTREL_TEST_NETNS=1 exec \"$0\" \"$1\"", self, filter});
    if (r.exitCode != 0 && r.err.find("Operation not permitted") != std::string::npos)
        ADD_FAILURE() << "no network namespace could be made (needs root): " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    return false;
}

std::uint16_t freeUdpPort() {
    return ostrel::platform::pickFreeLoopbackPort();
}

struct Peers {
    std::uint16_t modbus = ostrel::platform::pickFreeLoopbackPort();
    std::uint16_t eip = freeUdpPort();
    std::uint16_t bacnet = freeUdpPort();
    std::unique_ptr<Process> process;
    Peers() {
        process = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", kPeers, "--modbus-port", std::to_string(modbus), "--modbus-hosts",
            "127.0.0.9,127.0.0.10,127.0.0.12", "--identified", "127.0.0.10", "--eip-port", std::to_string(eip),
            "--eip-hosts", "127.0.0.20,127.0.0.21", "--bacnet-port", std::to_string(bacnet), "--bacnet-hosts",
            "127.0.0.30"});
        EXPECT_TRUE(process->waitForOutput("ready")) << process->err();
    }
    json scanBody(int timeoutMs = 1000) const {
        return {{"protocols", {"ab-eip", "bacnet-ip", "modbus-tcp"}},
                {"cidr", "127.0.0.8/29"},
                {"broadcast", "127.0.0.255"},
                {"timeoutMs", timeoutMs},
                {"ports", {{"ab-eip", eip}, {"bacnet-ip", bacnet}, {"modbus-tcp", modbus}}}};
    }
    // The first request of the kind the peers received, as hex.
    std::string received(const std::string& kind) const {
        std::istringstream lines(process->out());
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("got " + kind + " ")) return line.substr(5 + kind.size());
        return {};
    }
};

json project(const Peers& peers) {
    return {{"deviceConnections",
             json::array({{{"name", "Line9"}, {"driver", "modbus-tcp"}, {"protocol", "Modbus TCP"},
                           {"endpoint", "modbus-tcp://127.0.0.9:" + std::to_string(peers.modbus)}}})}};
}

}  // namespace

TEST(DiscoveryProcess, ScanFindsLoopbackDevicesAndMarksConfiguredOnes) {
    if (!inLoopbackOnlyNetwork()) return;
    Peers peers;
    ostrel::test::SignedInGateway gw(project(peers));

    EXPECT_EQ(gw.send("POST", "/api/config/device-discovery",
                      json{{"protocols", {"modbus-tcp"}}, {"cidr", "127.0.0.0/23"}}.dump())
                  .body,
              R"({"error":"A Modbus scan covers at most a /24 (254 addresses). Use /24 to /32, for example 192.168.1.0/24."})");
    auto slow = peers.scanBody();
    slow["timeoutMs"] = 100;
    const auto refused = gw.send("POST", "/api/config/device-discovery", slow.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"timeoutMs must be 200-5000."})");
    EXPECT_EQ(gw.send("POST", "/api/config/device-discovery", "[]").body, R"({"error":"Body must be a JSON object"})");

    const auto r = gw.send("POST", "/api/config/device-discovery", peers.scanBody().dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json result = json::parse(r.body);
    EXPECT_EQ(result["broadcastTargets"], json::array({"127.0.0.255"}));
    EXPECT_EQ(result["hostsScanned"], 6);
    EXPECT_FALSE(result["truncated"]);
    std::map<std::string, json> byAddress;
    for (const auto& d : result["devices"]) byAddress[d["protocol"].get<std::string>() + "@" + d["address"].get<std::string>()] = d;
    ASSERT_EQ(byAddress.size(), 6u) << result.dump(2);
    EXPECT_TRUE(byAddress["modbus-tcp@127.0.0.9"]["alreadyConfigured"]);
    EXPECT_TRUE(byAddress["modbus-tcp@127.0.0.9"]["recommended"]);
    EXPECT_FALSE(byAddress["modbus-tcp@127.0.0.12"]["alreadyConfigured"]);
    EXPECT_EQ(byAddress["modbus-tcp@127.0.0.10"]["suggestedName"], "Acme_Controls_10");
    EXPECT_EQ(byAddress["modbus-tcp@127.0.0.10"]["identity"]["productCode"], "X-100");
    EXPECT_EQ(byAddress["ab-eip@127.0.0.20"]["suggestedName"], "1756-L83E_B_20");
    EXPECT_EQ(byAddress["ab-eip@127.0.0.21"]["device"]["plcType"], "controllogix");
    EXPECT_EQ(byAddress["bacnet-ip@127.0.0.30"]["suggestedName"], "BACnet_1234");
    EXPECT_EQ(byAddress["bacnet-ip@127.0.0.30"]["device"]["port"], peers.bacnet);
    EXPECT_EQ(r.headers.at("cache-control"), "no-store");

    // The frames the gateway sent, read by Wireshark's dissectors.
    if (::access("/usr/bin/tshark", X_OK) == 0) {
        ostrel::test::TempDir dir;
        // Written to the protocols' own ports, where the dissectors look for them.
        for (const auto& [kind, port, expect] : std::vector<std::tuple<std::string, int, std::string>>{
                 {"eip", 44818, "List Identity"}, {"bacnet", 47808, "who-Is"}}) {
            std::string hex = peers.received(kind);
            ASSERT_FALSE(hex.empty()) << peers.process->out();
            std::string dump = "0000";
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) dump += " " + hex.substr(i, 2);
            std::ofstream(dir / (kind + ".txt")) << dump << "\n";
            ASSERT_EQ(runProcess({"/usr/bin/text2pcap", "-q", "-4", "127.0.0.1,127.0.0.255",
                                  "-u50000," + std::to_string(port), dir / (kind + ".txt"), dir / (kind + ".pcap")})
                          .exitCode,
                      0);
            auto shown = runProcess({"/usr/bin/tshark", "-r", dir / (kind + ".pcap"), "-V"},
                                    {{"HOME", dir.path()}});
            EXPECT_NE(shown.out.find(expect), std::string::npos) << shown.out << shown.err;
            EXPECT_EQ(shown.out.find("Malformed"), std::string::npos) << shown.out;
        }
    }

    // The project has a device connection, so the first-run prompt is settled.
    EXPECT_EQ(gw.send("GET", "/api/config/device-discovery/state").body, R"({"firstRunPending":false})");
    EXPECT_EQ(gw.send("PUT", "/api/config/device-discovery/state", R"({"dismissed":"yes"})").body,
              R"({"error":"Body must be {\"dismissed\": true}"})");
}

TEST(DiscoveryProcess, AScanRunningAtShutdownEndsWithTheGateway) {
    if (!inLoopbackOnlyNetwork()) return;
    Peers peers;
    ostrel::test::SignedInGateway gw(project(peers));
    // A long listen, still running when the gateway is told to stop.
    Process scan({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H",
                  "Authorization: Bearer " + gw.token, "-H", "Content-Type: application/json", "-d",
                  peers.scanBody(5000).dump(), gw.url("/api/config/device-discovery")});
    ASSERT_TRUE(peers.process->waitForOutput("got bacnet")) << peers.process->out();
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(30)), 0) << gw.process->err();
    // Answered with what was found before the stop, or cut off with the server: either way it ends.
    EXPECT_NE(scan.wait(std::chrono::seconds(30)), -1);
}

// A pipe in the state file's place, held open by the test and given nothing, would hold a reader
// that waits for its data for good: state reads sent on many connections (the front end does not
// spread them evenly; enough reach each of the web server's four loops) are all answered while it
// is held, as not handled, and /health is answered meanwhile.
TEST(DiscoveryProcess, APipeInPlaceOfTheStateFileHoldsNoStateRead) {
    ostrel::test::SignedInGateway gw;
    const fs::path state = gw.dir / "device_discovery_state.json";
    fs::remove(state);
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    // Read and written here: a blocking open of it returns at once and a read waits for data.
    const int holder = ::open(state.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct LetGo {
        int holder;
        ~LetGo() { ::close(holder); }
    } letGo{holder};
    const ostrel::test::HeldRequests::Request read{"GET", "/api/config/device-discovery/state", ""};
    ostrel::test::HeldRequests reads(gw.port, gw.token, std::vector(32, read));
    ASSERT_TRUE(reads.allSent(std::chrono::seconds(60)));
    {
        ostrel::test::HealthProbe health(gw.port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << "a state read held an event loop";
    }
    // Each waits for its answer (a held one until the socket's own time-out), the pipe still held.
    for (const auto& r : reads.join()) {
        EXPECT_EQ(r.status, 200) << r.text;
        EXPECT_TRUE(r.text.ends_with(R"({"firstRunPending":true})")) << r.text;
    }
}
