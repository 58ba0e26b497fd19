// The real gateway with a Modbus TCP device against a real Modbus server.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "DeviceGateway.h"
#include "ModbusServer.h"
#include "RtuPeer.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kLevel = "[DEFAULT]Tank/Level";
const std::string kValve = "[DEFAULT]Tank/Valve";
const std::string kConnected = "[SYSTEM]Devices/tank/Connected";
const std::string kLastError = "[SYSTEM]Devices/tank/LastError";

}  // namespace

TEST(DevicesProcess, AModbusDeviceFeedsTagsSurvivesItsServerAndStopsInSafeState) {
    ModbusServer server({{{"area", "hr"}, {"offset", 10}, {"type", "float32"}, {"value", 21.5}},
                         {{"area", "hr"}, {"offset", 20}, {"type", "int16"}, {"value", 7}}});
    ASSERT_TRUE(server.running());
    const json devices = json::array({
        {{"name", "tank"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()}, {"pollRateMs", 50},
         {"reconnectDelayMs", 100}, {"timeoutMs", 300}},
        // Malformed entries are refused one by one; the good device still runs.
        {{"name", "broken"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()}, {"pollRateMs", "fast"}},
        {{"name", 7}, {"driver", "modbus-tcp"}, {"security", {{"password", "pw"}}}},
        42,
    });
    const json tags = json::array({
        {{"path", "Tank/Level"}, {"type", "device"}, {"device", "tank"}, {"address", "HR10:float32"},
         {"dataType", "double"}},
        {{"path", "Tank/Valve"}, {"type", "device"}, {"device", "tank"}, {"address", "HR20:int16"},
         {"dataType", "int"}, {"safeState", 3}},
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    EXPECT_TRUE(gw.process->waitForOutput("[DeviceConnectionManager] Device 'broken': "));

    const std::vector<std::string> paths{kLevel, kValve, kConnected, kLastError};
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kLevel]["value"] == 21.5 && s[kLevel]["quality"] == "Good" && s[kValve]["value"] == 7 &&
               s[kConnected]["value"] == true;
    })) << gw.lastFrames;

    server.stop();
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kConnected]["value"] == false && s[kLastError]["value"].is_string() &&
               !s[kLastError]["value"].template get<std::string>().empty();
    })) << gw.lastFrames;
    EXPECT_TRUE(gw.process->waitForOutput("[PolledDeviceConnection] Device 'tank': connect attempt failed"));

    server.start();
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kConnected]["value"] == true && s[kLevel]["value"] == 21.5 && s[kLevel]["quality"] == "Good";
    })) << gw.lastFrames;

    // At shutdown the output goes to its safe state on the device itself, before the link closes.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0) << gw.lastFrames;
    ReferenceClient peer(server.port());
    ASSERT_TRUE(peer.connected());
    EXPECT_EQ(peer.holding(20, 1), std::vector<std::uint16_t>{3});
    EXPECT_NE(gw.process->out().find("[DeviceConnectionManager] Disconnecting 1 device(s) for shutdown."),
              std::string::npos);
}

// A write of a device tag is answered without waiting on the device: with the Modbus server
// stalled, writes on connections of their own are all answered before the first of them has
// failed at the device (its exchange waits out the time-out). (Each once waited for the device
// on the event loop that served it.)
TEST(DevicesProcess, WritesToAStalledModbusDeviceAreAnsweredWithoutWaitingForIt) {
    ModbusServer server({{{"area", "hr"}, {"offset", 20}, {"type", "int16"}, {"value", 7}}});
    ASSERT_TRUE(server.running());
    const json devices = json::array({{{"name", "tank"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()},
                                       {"pollRateMs", 50}, {"reconnectDelayMs", 100}, {"timeoutMs", 3000}}});
    const json tags = json::array({{{"path", "Tank/Valve"}, {"type", "device"}, {"device", "tank"},
                                    {"address", "HR20:int16"}, {"dataType", "int"}}});
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    ASSERT_TRUE(gw.eventually({kValve}, [](auto& s) { return s[kValve]["value"] == 7 && s[kValve]["quality"] == "Good"; }))
        << gw.lastFrames;

    server.signal(SIGSTOP);
    std::vector<HeldRequests::Request> writes;
    for (int i = 0; i < 8; ++i) writes.push_back({"POST", "/api/tags/%5BDEFAULT%5DTank%2FValve", json{{"value", 10 + i}}.dump()});
    HeldRequests held(gw.port, gw.token, writes);
    EXPECT_TRUE(held.answeredWithin(writes.size(), std::chrono::seconds(60)));
    EXPECT_EQ(gw.process->out().find("write to address 'HR20:int16' (tag '[DEFAULT]Tank/Valve') failed."),
              std::string::npos)
        << "a write waited for the device";
    for (const auto& reply : held.join()) EXPECT_EQ(reply.status, 200) << reply.text.substr(0, 300);

    server.signal(SIGCONT);
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
}

// At shutdown every output goes to its safe state on the device, one write after another. A
// device gone quiet (its line open, nothing answered) is waited on once, not for each of them in
// turn; the writes left are told and marked as refused ones are.
TEST(DevicesProcess, AShutdownWaitsOnAQuietModbusDeviceOnceNotForEverySafeState) {
    constexpr int kOutputs = 60;
    json points = json::array();
    json tags = json::array();
    for (int i = 0; i < kOutputs; ++i) {
        const std::string address = "HR" + std::to_string(100 + i) + ":int16";
        points.push_back({{"area", "hr"}, {"offset", 100 + i}, {"type", "int16"}, {"value", 0}});
        tags.push_back({{"path", "Line/Out" + std::to_string(i)}, {"type", "device"}, {"device", "line"},
                        {"address", address}, {"dataType", "int"}, {"safeState", i + 1}});
    }
    RtuPeer peer(points);
    ASSERT_TRUE(peer.ready()) << peer.log();
    const json devices = json::array({{{"name", "line"}, {"driver", "modbus-rtu"},
                                       {"endpoint", "modbus-rtu://" + peer.device()}, {"pollRateMs", 50},
                                       {"reconnectDelayMs", 100}}});
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    const std::string first = "[DEFAULT]Line/Out0";
    ASSERT_TRUE(gw.eventually({first}, [&](auto& s) { return s[first]["quality"] == "Good"; }))
        << gw.lastFrames << peer.log();

    peer.signal(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(4 * kOutputs)), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    peer.signal(SIGCONT);
    const std::string out = gw.process->out();
    // Told once, by the stop or, when the stop came later than the first write's time-out, by the running rule.
    EXPECT_NE(out.find("[PolledDeviceConnection] Device 'line' does not answer; the writes "), std::string::npos);
    for (int i = 0; i < kOutputs; ++i)
        EXPECT_NE(out.find("write to address 'HR" + std::to_string(100 + i) + ":int16' (tag '[DEFAULT]Line/Out" +
                           std::to_string(i) + "') failed."),
                  std::string::npos)
            << i;
    // Each write once waited out its time-out in turn: a second or more apiece.
    EXPECT_LT(took, std::chrono::seconds(kOutputs / 2));
}

// A write is a command of its moment. Writes made while a Modbus device is quiet (its line open,
// nothing answered) are refused once one of them goes unanswered: each is no longer sent after
// the one before has waited out its time-out, the last reaching the device minutes after it was
// made, when the device comes back. Once it answers again, writes go out.
TEST(DevicesProcess, WritesMadeWhileAModbusDeviceIsQuietAreRefusedNotSentWhenItComesBack) {
    constexpr int kWrites = 40;
    RtuPeer peer(json::array({{{"area", "hr"}, {"offset", 20}, {"type", "int16"}, {"value", 7}}}));
    ASSERT_TRUE(peer.ready()) << peer.log();
    const json devices = json::array({{{"name", "tank"}, {"driver", "modbus-rtu"},
                                       {"endpoint", "modbus-rtu://" + peer.device()}, {"pollRateMs", 50},
                                       {"reconnectDelayMs", 100}}});
    const json tags = json::array({{{"path", "Tank/Valve"}, {"type", "device"}, {"device", "tank"},
                                    {"address", "HR20:int16"}, {"dataType", "int"}}});
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    ASSERT_TRUE(gw.eventually({kValve}, [](auto& s) { return s[kValve]["value"] == 7 && s[kValve]["quality"] == "Good"; }))
        << gw.lastFrames << peer.log();

    const std::string failed = "write to address 'HR20:int16' (tag '[DEFAULT]Tank/Valve') failed.";
    const auto failures = [&] {
        const std::string out = gw.process->out();
        int n = 0;
        for (auto at = out.find(failed); at != std::string::npos; at = out.find(failed, at + 1)) ++n;
        return n;
    };
    peer.signal(SIGSTOP);
    for (int i = 0; i < kWrites; ++i) {
        const auto r = gw.post("/api/tags/%5BDEFAULT%5DTank%2FValve", {{"value", 10 + i}},
                               {"-H", "Authorization: Bearer " + gw.token});
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // Sent one after another, each waited out its time-out (2 s): 80 s for them all.
    EXPECT_TRUE(eventually([&] { return failures() == kWrites; }, std::chrono::seconds(kWrites)))
        << failures() << " of " << kWrites << " refused";
    peer.signal(SIGCONT);

    ASSERT_TRUE(gw.eventually({kValve}, [](auto& s) { return s[kValve]["quality"] == "Good"; }, std::chrono::seconds(30)))
        << gw.lastFrames << peer.log();
    const auto r = gw.post("/api/tags/%5BDEFAULT%5DTank%2FValve", {{"value", 99}},
                           {"-H", "Authorization: Bearer " + gw.token});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(gw.eventually({kValve}, [](auto& s) { return s[kValve]["value"] == 99 && s[kValve]["quality"] == "Good"; }))
        << gw.lastFrames;
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
    EXPECT_EQ(failures(), kWrites) << "refused: the writes made while the device was quiet, and only those";
}
