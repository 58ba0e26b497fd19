/*
 * Runs the real UDP and TCP discovery transports against sockets on loopback addresses, and has
 * tshark decode the frames that the probes send. answerFrom plays the devices on a thread of its
 * own: it waits for one request on a listener and replies from several source addresses. The stop
 * flag set by requestDiscoveryStop is shared by the tests, so they clear it before work that must
 * run to its end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "discovery/BacnetIpProbe.h"
#include "discovery/DiscoveryTransports.h"
#include "discovery/EtherNetIpProbe.h"
#include "discovery/ModbusTcpProbe.h"
#include "drivers/modbus/ModbusFrames.h"
#include "support/Process.h"

using namespace ostrel::drivers::discovery;
using ostrel::test::runProcess;
using ostrel::test::TempDir;

namespace {

// Port 0 lets the kernel choose one, which portOf then reads back. A failed bind is reported but
// the descriptor is still returned, and the caller closes it.
int boundUdp(const char* address, std::uint16_t port = 0) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Waits for the request, then answers from each (address, size) in turn.
std::thread answerFrom(int listener, std::vector<std::pair<const char*, std::size_t>> replies) {
    // The thread blocks until a request arrives, so the exchange has to send to the listener
    // before the test joins. The listener stays the caller's and must be open until then.
    return std::thread([listener, replies] {
        std::uint8_t buffer[256];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        if (::recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n) <= 0) return;
        for (const auto& [address, size] : replies) {
            const int fd = boundUdp(address);
            const std::vector<std::uint8_t> payload(size, 0x42);
            ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
            ::close(fd);
        }
    });
}

}  // namespace

TEST(DiscoveryTransports, UdpExchangeDropsOversizeAndOutOfRangeReplies) {
    clearDiscoveryStop();
    const int listener = boundUdp("127.0.0.255");
    auto responder = answerFrom(listener, {{"127.0.0.20", 3000}, {"127.0.1.5", 10}, {"127.0.0.21", 10}, {"127.0.0.22", 0}});
    // The host name is not an IPv4 address; it has to be passed over without keeping the second
    // target from being sent to.
    const auto replies = udpBroadcastTransport()({"plc1.local", "127.0.0.255"}, portOf(listener), {1, 2, 3},
                                                 std::chrono::milliseconds(1500));
    responder.join();
    ::close(listener);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].sourceAddress, "127.0.0.21");
    EXPECT_EQ(replies[0].bytes.size(), 10u);

    EXPECT_TRUE(replyFromProbedRange(0xC0A801FF, 0xC0A80107));
    EXPECT_FALSE(replyFromProbedRange(0xC0A801FF, 0xC0A80207));
    EXPECT_TRUE(replyFromProbedRange(0xFFFFFFFF, 0x0A000001));
    std::vector<std::string> targets;
    addBroadcastTarget(targets, 0xC0A8010A, 0xFFFFFF00);
    addBroadcastTarget(targets, 0xC0A80114, 0xFFFFFF00);
    addBroadcastTarget(targets, 0x0A000005, 0xFFFFFFFE);
    addBroadcastTarget(targets, 0xA9FE0304, 0xFFFF0000);
    addBroadcastTarget(targets, 0x7F000001, 0xFF000000);
    EXPECT_EQ(targets, std::vector<std::string>{"192.168.1.255"});
}

TEST(DiscoveryTransports, StopFlagEndsListenAndModbusProbeSeesAnOpenPort) {
    // The flag is set before the exchange starts, so the 3000 ms listen has to end early; the 2500
    // ms bound leaves room for a slow machine yet still tells the two apart.
    requestDiscoveryStop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(udpBroadcastTransport()({"127.0.0.1"}, 9, {1}, std::chrono::milliseconds(3000)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // Cleared here so that the Modbus probe below does not run with the stop still set.
    clearDiscoveryStop();

    // A TCP peer that accepts and never answers.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    const auto port = portOf(server);
    // The kernel completes the connection from the listen queue though accept is not called, so
    // the probe connects, gets no answer within its time limits and must report an open port.
    const auto result = probeModbusHost("127.0.0.1", port, 300, tcpModbusConnector());
    EXPECT_EQ(result.answer, ModbusHostAnswer::PortOpen);
    EXPECT_FALSE(tcpModbusConnector()("plc1.local", port, std::chrono::milliseconds(300)));
    ::close(server);
}

// The frames the probes send, read back by Wireshark's own dissectors.
TEST(DiscoveryTransports, ProbeFramesDissectCleanlyInTshark) {
    if (::access("/usr/bin/tshark", X_OK) != 0 || ::access("/usr/bin/text2pcap", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    TempDir dir;
    struct Frame {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string transport;  // text2pcap's -u or -T
        std::string expect;
    };
    // Function 0x2B with MEI type 0x0E, asking for the basic identification from object 0.
    const std::uint8_t mei[] = {0x2B, 0x0E, 0x01, 0x00};
    // The ports in the transport option matter: tshark picks its dissector by the well-known
    // destination port.
    const std::vector<Frame> frames = {
        {"eip", listIdentityRequest(), "-u50000,44818", "List Identity"},
        {"bacnet", bacnetWhoIsDatagram(), "-u50000,47808", "who-Is"},
        {"modbus-id", ostrel::drivers::buildMbapAdu(1, 1, mei), "-T50000,502", "Read Device Identification"},
        {"modbus-hr", ostrel::drivers::buildMbapAdu(2, 1, ostrel::drivers::buildRequestPdu(3, 0, 1)), "-T50000,502",
         "Read Holding Registers"},
    };
    for (const auto& f : frames) {
        std::string hex = "0000";
        // Room for a space, two hex digits and the terminating zero.
        char byte[4];
        for (auto b : f.bytes) {
            std::snprintf(byte, sizeof byte, " %02x", b);
            hex += byte;
        }
        std::ofstream(dir / (f.name + ".txt")) << hex << "\n";
        const auto pcap = dir / (f.name + ".pcap");
        auto made = runProcess({"/usr/bin/text2pcap", "-q", "-4", "127.0.0.1,127.0.0.2", f.transport,
                                dir / (f.name + ".txt"), pcap});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // HOME points at the temporary directory so that a user's own tshark settings do not
        // change the output.
        auto shown = runProcess({"/usr/bin/tshark", "-r", pcap, "-V"}, {{"HOME", dir.path()}});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        // Both checks are needed, since a dissector can name a frame and still mark part of it as
        // malformed.
        EXPECT_NE(shown.out.find(f.expect), std::string::npos) << f.name << "\n" << shown.out;
        EXPECT_EQ(shown.out.find("Malformed"), std::string::npos) << f.name << "\n" << shown.out;
    }
}
