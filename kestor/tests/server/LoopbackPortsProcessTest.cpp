// The gateway's relays pick loopback ports for the web server behind them: never the gateway's
// own ports, and held until the web server has bound them. Each test runs in a network
// namespace of its own whose ephemeral range is 32 ports, so the kernel's picks land on the
// gateway's ports (taken from that range) often.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Process.h"

using namespace ostrel::test;

namespace {

constexpr int kRangeLow = 40000, kRangeHigh = 40031;
// Odd, as the kernel's own picks for a bind to port 0 are.
constexpr int kPort = 40001, kHttpsPort = 40003;
const char* const kOwnPortLine = "Bind address failed";

// Needs root (as the suite runs in CI).
void enterNarrowNetwork() {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "a network namespace of the test's own needs root";
    const auto up = runProcess({"/usr/sbin/ip", "link", "set", "lo", "up"});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    std::ofstream("/proc/sys/net/ipv4/ip_local_port_range")
        << std::to_string(kRangeLow) << " " << std::to_string(kRangeHigh);
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    range >> low >> high;
    ASSERT_EQ(low, kRangeLow);
    ASSERT_EQ(high, kRangeHigh);
}

// A data directory whose gateway listens on 127.0.0.1 with plain HTTP beside HTTPS.
void writeProject(const TempDir& dir) {
    const nlohmann::json project = {
        {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", kPort}, {"httpsPort", kHttpsPort}}}};
    std::ofstream(dir / "ostrel_project.json") << project.dump(2);
}

std::unique_ptr<Process> startGateway(const TempDir& dir) {
    return std::make_unique<Process>(
        std::vector<std::string>{kestorBinary(), "--data-dir", dir.path()},
        std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                           {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
}

}  // namespace

TEST(LoopbackPortsProcess, GatewayPortsFromTheEphemeralRangeNeverMeetTheRelaysPorts) {
    enterNarrowNetwork();
    if (HasFatalFailure()) return;
    TempDir dir;
    writeProject(dir);
    for (int start = 0; start < 40; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto gw = startGateway(dir);
        const bool open = gw->waitForOutput("gate OPEN", std::chrono::seconds(60));
        const std::string log = gw->out() + gw->err();
        EXPECT_EQ(log.find(kOwnPortLine), std::string::npos) << log;
        ASSERT_TRUE(open) << log;
        gw->signal(SIGTERM);
        ASSERT_EQ(gw->wait(), 0) << gw->out() << gw->err();
    }
}

TEST(LoopbackPortsProcess, WithEveryOtherPortTakenTheStartFailsWithItsOwnLine) {
    enterNarrowNetwork();
    if (HasFatalFailure()) return;
    // Another program holds every port of the range but the gateway's own two.
    std::vector<int> held;
    for (int port = kRangeLow; port <= kRangeHigh; ++port) {
        if (port == kPort || port == kHttpsPort) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
        ASSERT_EQ(::listen(fd, 1), 0);
        held.push_back(fd);
    }
    TempDir dir;
    writeProject(dir);
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto gw = startGateway(dir);
        EXPECT_NE(gw->wait(), 0);
        const std::string log = gw->out() + gw->err();
        EXPECT_NE(log.find("[RestServer] No free loopback port for the HTTPS relay."), std::string::npos) << log;
        EXPECT_EQ(log.find(kOwnPortLine), std::string::npos) << log;
    }
    for (int fd : held) ::close(fd);
}
