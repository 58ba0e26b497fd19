// The real gateway with Siemens S7 devices against libsnap7's server in this process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/s7/ConnectsUnderWay.h"
#include "drivers/s7/S7Server.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kWord = "[DEFAULT]Plc/Word";
const std::string kReal = "[DEFAULT]Plc/Real";
const std::string kBit = "[DEFAULT]Plc/Bit";
const std::string kMarker = "[DEFAULT]Plc/Marker";
const std::string kInput = "[DEFAULT]Plc/Input";
const std::string kOutput = "[DEFAULT]Plc/Output";
const std::string kMissing = "[DEFAULT]Plc/Missing";
const std::string kWide = "[DEFAULT]Plc/Wide";
const std::string kS7Connected = "[SYSTEM]Devices/plc/Connected";
const std::string kS7LastError = "[SYSTEM]Devices/plc/LastError";

json deviceTag(const std::string& name, const std::string& address, const std::string& type) {
    return {{"path", "Plc/" + name}, {"type", "device"}, {"device", "plc"}, {"address", address}, {"dataType", type}};
}

bool good(std::map<std::string, json>& s, const std::string& path) { return s[path]["quality"] == "Good"; }

// Bad from the failed reads; the quality monitor may call it Stale later on a loaded host.
bool notGood(std::map<std::string, json>& s, const std::string& path) {
    return s[path]["quality"].is_string() && s[path]["quality"] != "Good";
}

}  // namespace

TEST(S7Process, AnS7DeviceFeedsTagsRidesOutItsServerAndStopsInSafeState) {
    S7Server server;
    ASSERT_TRUE(server.running());
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    const json devices = json::array({
        {{"name", "plc"}, {"driver", "siemens-s7"}, {"host", "127.0.0.1"}, {"port", server.port()},
         {"family", "s7-300"}, {"pollRateMs", 50}, {"reconnectDelayMs", 100}, {"timeoutMs", 500}},
        {{"name", "farrack"}, {"driver", "siemens-s7"}, {"host", "127.0.0.1"}, {"rack", 9}},
    });
    json safe = deviceTag("Safe", "DB10.DBW0", "int");
    safe["safeState"] = 42;
    json tooBig = deviceTag("TooBig", "DB10.DBW2", "int");
    tooBig["safeState"] = 70000;
    json text = deviceTag("Text", "DB10.DBW4", "string");
    text["safeState"] = "hello";
    const json tags = json::array({
        deviceTag("Word", "DB1.DBW0", "int"), deviceTag("Real", "DB1.DBD2", "double"),
        deviceTag("Bit", "DB1.DBX6.3", "bool"), deviceTag("Marker", "MW2", "int"), deviceTag("Input", "I0.0", "bool"),
        deviceTag("Output", "Q1.7", "bool"), deviceTag("Missing", "DB99.DBW0", "int"),
        deviceTag("Wide", "DB70000.DBW0", "int"), safe, tooBig, text,
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    EXPECT_TRUE(gw.process->waitForOutput(
        "[DeviceConnectionManager] siemens-s7 rack 9 out of range [0,7] — skipping device."));
    EXPECT_TRUE(gw.process->waitForOutput("[S7Driver] Connected to '" + where +
                                          "' (rack=0, slot=2, negotiated PDU size 960)"));

    const std::vector<std::string> paths{kWord,  kReal,    kBit,  kMarker,    kInput,
                                         kOutput, kMissing, kWide, kS7Connected, kS7LastError};
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kWord]["value"] == 1234 && good(s, kWord) && s[kReal]["value"] == 1.5 && good(s, kReal) &&
               s[kBit]["value"] == true && good(s, kBit) && s[kMarker]["value"] == 0x1234 && good(s, kMarker) &&
               s[kInput]["value"] == true && good(s, kInput) && s[kOutput]["value"] == true && good(s, kOutput) &&
               notGood(s, kMissing) && notGood(s, kWide) && s[kS7Connected]["value"] == true;
    })) << gw.lastFrames;
    EXPECT_TRUE(gw.process->waitForOutput("[S7Driver] readTags() item 'DB99.DBW0' failed — Object does not exist"));
    EXPECT_TRUE(gw.process->waitForOutput(
        "[S7Address] Rejected 'DB70000.DBW0' — DB number out of range (0-65535)"));

    server.stop();
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        return s[kS7Connected]["value"] == false &&
               s[kS7LastError]["value"] == "TCP connect refused or timed out at '" + where + "'";
    })) << gw.lastFrames;

    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kS7Connected]["value"] == true && s[kWord]["value"] == 1234 && good(s, kWord) && good(s, kBit);
    })) << gw.lastFrames;

    // At shutdown the safe state lands in the controller's data block; values a DBW cannot hold
    // are refused before they reach the wire.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0) << gw.lastFrames;
    EXPECT_EQ(server.db(10, 0, 6), (std::vector<std::uint8_t>{0x00, 42, 0x00, 0x00, 0x00, 0x00}));
    const std::string out = gw.process->out();
    EXPECT_NE(out.find("[S7Protocol] Refusing to write a value that does not fit an S7 INT/WORD (out of range, "
                       "fractional, or not finite)"),
              std::string::npos);
    EXPECT_NE(out.find("[S7Driver] writeTag('DB10.DBW2') rejected — value not representable for this type"),
              std::string::npos);
    EXPECT_NE(out.find("[S7Protocol] Cannot write a string value to an S7 address"), std::string::npos);
    EXPECT_NE(out.find("[S7Driver] writeTag('DB10.DBW4') rejected — value not representable for this type"),
              std::string::npos);
}

TEST(S7Process, AConnectHangingOnAFullBacklogEndsAtSigterm) {
    // A listener that never accepts, its queue full: the gateway's connect hangs in SYN retries.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    const std::uint16_t port = ntohs(a.sin_port);
    const int fillersWaiting = connectsUnderWayTo(port);
    const json devices = json::array({{{"name", "plc"}, {"driver", "siemens-s7"}, {"host", "127.0.0.1"},
                                       {"port", port}, {"timeoutMs", 120000}}});
    {
        DeviceGateway gw(devices, json::array({deviceTag("Word", "DB1.DBW0", "int")}));
        EXPECT_TRUE(gw.process->waitForOutput("[DeviceConnectionManager] Started device 'plc'"));
        // The stop comes once the gateway's connect hangs.
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (connectsUnderWayTo(port) <= fillersWaiting && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(connectsUnderWayTo(port), fillersWaiting);
        const auto start = std::chrono::steady_clock::now();
        gw.process->signal(SIGTERM);
        EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // far from the connect's 120 s
        EXPECT_NE(gw.process->out().find("[S7Driver] TCP connect aborted (stopping)"), std::string::npos)
            << gw.process->out();
    }
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}
