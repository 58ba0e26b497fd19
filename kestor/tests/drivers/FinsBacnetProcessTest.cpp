// The real gateway with FINS (TCP and UDP) and BACnet/IP devices against fixtures in this process.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/TsharkCapture.h"
#include "drivers/bacnet/BacnetDevice.h"
#include "drivers/fins/FinsPlc.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Leaves out safeState; the tags that need one add it to the returned object.
json plantTag(const std::string& path, const std::string& device, const std::string& address, const std::string& type) {
    return {{"path", path}, {"type", "device"}, {"device", device}, {"address", address}, {"dataType", type}};
}

}  // namespace

// Follows both protocols through one gateway run: start-up with good and refused entries, first
// values, silence and recovery, then safe-state writes at shutdown. The last part compares what
// the fixtures recorded with what tshark decodes from their captures.
TEST(FinsBacnetProcess, FinsAndBacnetDevicesFeedTagsRideOutSilenceAndStopInSafeState) {
    TempDir dir;
    // Held by pointer so the fixtures can be destroyed before the end of the test, ahead of the
    // decoding of their captures.
    auto plc = std::make_unique<FinsPlc>(dir / "fins.pcap");
    auto bms = std::make_unique<BacnetDevice>(dir / "bacnet.pcap");
    plc->setWord(0, 100, 42);
    plc->setWord(0, 101, 43);
    // A float32 spans two words, low word first: 21.5 is 0x41AC0000, so D200 gets 0x0000 and D201
    // gets 0x41AC. The wrong word order would not read back as 21.5.
    const auto f = std::bit_cast<std::uint32_t>(21.5f);
    plc->setWord(0, 200, static_cast<std::uint16_t>(f));
    plc->setWord(0, 201, static_cast<std::uint16_t>(f >> 16));
    // Sets bit 5 alone, the one the tag at CIO0.5 reads.
    plc->setWord(1, 0, 1 << 5);
    // Puts D5000 in the failing range while D100, D200 and D300 stay below it, so one bad address
    // can be shown not to spoil its neighbours.
    plc->failReadsFrom(0, 5000, 0x1103);
    bms->setAnalog(2, 3, 19.5f);
    bms->setBinary(3, 0, true);
    bms->setAnalog(1, 2, 0.0f);
    bms->setAnalog(0, 1, 5.0f);
    bms->setAnalog(2, 9, 1.0f);
    // The object has a value but is left out of replies, so the driver must notice the gap for AV9
    // and still deliver AV3 and BI0.
    bms->omit(2, 9);

    // The last two entries are each out of range in one field, 17 against a limit of 16 and 300
    // against 255. They must be skipped without keeping the three good devices from running.
    const json devices = json::array({
        {{"name", "press"}, {"driver", "omron-fins"}, {"host", "127.0.0.1"}, {"port", plc->tcpPort()},
         {"pollRateMs", 100}, {"reconnectDelayMs", 300}, {"timeoutMs", 1000}},
        {{"name", "pressudp"}, {"driver", "omron-fins-udp"}, {"host", "127.0.0.1"}, {"port", plc->udpPort()},
         {"pollRateMs", 100}, {"reconnectDelayMs", 300}},
        {{"name", "ahu"}, {"driver", "bacnet-ip"}, {"host", "127.0.0.1"}, {"port", bms->port()}, {"pollRateMs", 100},
         {"reconnectDelayMs", 1500}, {"writePriority", 9}},
        {{"name", "badpriority"}, {"driver", "bacnet-ip"}, {"host", "127.0.0.1"}, {"writePriority", 17}},
        {{"name", "badnode"}, {"driver", "omron-fins-udp"}, {"host", "127.0.0.1"}, {"localNode", 300}},
    });
    // D300 is never set by the test, so the 9 found there after shutdown can only have come from
    // the gateway.
    json setpoint = plantTag("Press/Setpoint", "press", "D300", "int");
    setpoint["safeState"] = 9;
    json damper = plantTag("Ahu/Damper", "ahu", "AO2", "double");
    damper["safeState"] = 12.5;
    // AI1 is an input object, so its safe state is a write the driver has to refuse.
    json sensor = plantTag("Ahu/Sensor", "ahu", "AI1", "double");
    sensor["safeState"] = 1.0;
    const json tags = json::array({
        setpoint, damper, sensor, plantTag("Press/Count", "press", "D100", "int"),
        plantTag("Press/Speed", "press", "D200:float32", "double"), plantTag("Press/Run", "press", "CIO0.5", "bool"),
        plantTag("Press/Far", "press", "D5000", "int"), plantTag("Press/Beyond", "press", "D70000", "int"),
        plantTag("PressUdp/Count", "pressudp", "D101", "int"), plantTag("Ahu/Temp", "ahu", "AV3", "double"),
        plantTag("Ahu/Fan", "ahu", "BI0", "bool"), plantTag("Ahu/Missing", "ahu", "AV9", "double"),
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    EXPECT_TRUE(gw.process->waitForOutput("[OmronDriver] Connected to '127.0.0.1:" + std::to_string(plc->tcpPort()) +
                                          "' via TCP (local node 11, remote node 1)"));
    EXPECT_TRUE(gw.process->waitForOutput("[OmronDriver] No remoteNode configured for FINS/UDP — derived node 1"));
    EXPECT_TRUE(gw.process->waitForOutput("[BacnetIpDriver] UDP peer set to '127.0.0.1:" + std::to_string(bms->port()) +
                                          "' "));
    // Each refusal must be logged in its own words; D70000 is checked here alone, as its tag is
    // not among the subscribed paths.
    for (const char* line : {"[DeviceConnectionManager] bacnet-ip writePriority 17 out of range [1,16] — skipping "
                             "device.",
                             "[DeviceConnectionManager] omron-fins-udp localNode 300 out of range [0,255] — skipping "
                             "device.",
                             "[OmronAddress] Rejected 'D70000' — word offset beyond the FINS word range (0-65535)",
                             "FINS end code 0x1103 (address range exceeded)",
                             "[BacnetIpDriver] readTags() object for 'AV9' missing from the reply"})
        EXPECT_TRUE(gw.process->waitForOutput(line)) << line;

    const std::string count = "[DEFAULT]Press/Count", speed = "[DEFAULT]Press/Speed", run = "[DEFAULT]Press/Run",
                      far = "[DEFAULT]Press/Far", udpCount = "[DEFAULT]PressUdp/Count", temp = "[DEFAULT]Ahu/Temp",
                      fan = "[DEFAULT]Ahu/Fan", missing = "[DEFAULT]Ahu/Missing",
                      pressUp = "[SYSTEM]Devices/press/Connected", ahuUp = "[SYSTEM]Devices/ahu/Connected";
    const std::vector<std::string> paths{count, speed, run, far, udpCount, temp, fan, missing, pressUp, ahuUp};
    // Takes the snapshot by non-const reference because indexing a missing path inserts a null,
    // which is not "Good".
    auto good = [](auto& s, const std::string& p) { return s[p]["quality"] == "Good"; };
    // For the two failing tags the quality must be a string as well as not good: a path that had
    // sent no update would otherwise pass as bad.
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        return s[count]["value"] == 42 && good(s, count) && s[speed]["value"] == 21.5 && good(s, speed) &&
               s[run]["value"] == true && good(s, run) && s[udpCount]["value"] == 43 && good(s, udpCount) &&
               s[temp]["value"] == 19.5 && good(s, temp) && s[fan]["value"] == true && good(s, fan) &&
               s[far]["quality"].is_string() && !good(s, far) && s[missing]["quality"].is_string() &&
               !good(s, missing) && s[pressUp]["value"] == true && s[ahuUp]["value"] == true;
    })) << gw.lastFrames;

    // Silence: both links are given up; answering again brings them back.
    plc->setSilent(true);
    // Both fixtures fall silent together, but each link is awaited in a check of its own, so the
    // two need not be seen down in the same snapshot.
    bms->setMode(BacnetDevice::Mode::Silent);
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) { return s[pressUp]["value"] == false; }, std::chrono::seconds(30)))
        << gw.lastFrames;
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) { return s[ahuUp]["value"] == false; }, std::chrono::seconds(30)))
        << gw.lastFrames;
    plc->setSilent(false);
    bms->setMode(BacnetDevice::Mode::Normal);
    // Changed from 42 so that the recovery check needs a fresh read: a value kept from before the
    // silence would not satisfy it.
    plc->setWord(0, 100, 44);
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        return s[pressUp]["value"] == true && s[count]["value"] == 44 && good(s, count) && s[ahuUp]["value"] == true &&
               good(s, temp);
    }, std::chrono::seconds(30))) << gw.lastFrames;

    // At shutdown the outputs go to their safe states; an input object is refused.
    gw.process->signal(SIGTERM);
    // The exit is awaited before the fixtures are examined, as the safe-state writes are made
    // during shutdown.
    EXPECT_EQ(gw.process->wait(), 0) << gw.process->out();
    EXPECT_EQ(plc->word(0, 300), 9);
    const auto writes = bms->writes();
    // Fatal, because the lines below index the first element. One write means that only the
    // damper's reached the device and the sensor's was stopped in the driver.
    ASSERT_EQ(writes.size(), 1u) << gw.process->out();
    EXPECT_EQ(writes[0].type, 1u);
    EXPECT_EQ(writes[0].instance, 2u);
    // The priority from the device entry, carried through to the write on the wire.
    EXPECT_EQ(writes[0].priority, 9u);
    EXPECT_EQ(bms->analog(1, 2), 12.5f);
    EXPECT_NE(gw.process->out().find("[BacnetIpDriver] writeTag('AI1') rejected — input objects have no priority "
                                     "array and are not writable"),
              std::string::npos);

    // Copied out now, since the resets below destroy the fixtures that hold these records.
    const auto commands = plc->commands();
    const auto services = bms->services();
    plc.reset();
    bms.reset();
    const auto finsDecoded = tsharkCleanFields(dir / "fins.pcap", "omron.command");
    EXPECT_NE(std::ranges::find(finsDecoded, "0x0102"), finsDecoded.end());
    // A lower bound for FINS, where the capture may decode to more entries than the commands
    // recorded; the BACnet count below must match exactly.
    EXPECT_GE(finsDecoded.size(), commands.size());
    const auto bacnetDecoded = tsharkCleanFields(dir / "bacnet.pcap", "bacapp.confirmed_service");
    EXPECT_EQ(bacnetDecoded.size(), services.size());
}
