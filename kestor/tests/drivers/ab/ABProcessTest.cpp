// The real gateway with an Allen-Bradley device against the Logix controller fixture.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/TsharkCapture.h"
#include "drivers/ab/LogixController.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Builds the configuration of one tag on the device named "plc". The test later looks the tag up
// as "[DEFAULT]Plc/" plus the name, so a changed prefix here has to be changed in `paths` too.
json abTag(const std::string& name, const std::string& address, const std::string& type) {
    return {{"path", "Plc/" + name}, {"type", "device"}, {"device", "plc"}, {"address", address}, {"dataType", type}};
}

}  // namespace

TEST(ABProcess, AnAbDeviceFeedsEveryKindOfTagAndStopsInSafeState) {
    TempDir captures;
    LogixController plc(captures.path() + "/gateway.pcap");
    // "plc" leaves out the type and path, so the log line expected below shows the defaults in
    // use. "bent" has a plcType that carries an extra "&path=9" and must be refused as a whole.
    // The working device beside it shows that one refused entry does not keep the others from
    // running.
    const json devices = json::array({
        {{"name", "plc"}, {"driver", "ab-eip"}, {"gateway", plc.gateway()}, {"pollRateMs", 50},
         {"reconnectDelayMs", 100}, {"timeoutMs", 2000}},
        {{"name", "bent"}, {"driver", "ab-eip"}, {"gateway", "127.0.0.1"}, {"plcType", "controllogix&path=9"}},
    });
    // Setpoint is left out of the polled values below. Its 77 matters only at shutdown, when it is
    // looked for in the controller.
    json safe = abTag("Setpoint", "Setpoint", "int");
    safe["safeState"] = 77;
    const json tags = json::array({
        abTag("Dint", "MyDint", "int"), abTag("Counter", "Program:MainProgram.Counter", "int"),
        abTag("Speed", "Motor.Speed", "int"), abTag("Element", "Counts[7]", "int"), abTag("Bit", "Status.3", "bool"),
        abTag("Text", "MyString", "string"), safe,
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    EXPECT_TRUE(gw.process->waitForOutput("[DeviceConnectionManager] ab-eip device at '" + plc.gateway() +
                                          "': plcType 'controllogix', path '1,0', maxConcurrentReads 200."));
    EXPECT_TRUE(gw.process->waitForOutput("[DeviceConnectionManager] ab-eip plcType 'controllogix&path=9' is not a "
                                          "Logix or Micro800 controller — skipping device."));

    const std::vector<std::string> paths{"[DEFAULT]Plc/Dint", "[DEFAULT]Plc/Counter", "[DEFAULT]Plc/Speed",
                                         "[DEFAULT]Plc/Element", "[DEFAULT]Plc/Bit", "[DEFAULT]Plc/Text"};
    // Matched to `paths` by index, so both lists have to keep the same order and length.
    const std::vector<json> expected{42, 7, 1500, 70, true, "hello"};
    // All six tags have to hold the right value with Good quality in the same check. One late tag
    // makes the whole condition false, and it is tried again.
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (s[paths[i]]["value"] != expected[i] || s[paths[i]]["quality"] != "Good") return false;
        return true;
    })) << gw.lastFrames;

    const auto list = httpRequest(gw.url("/api/devices"), {"-H", "Authorization: Bearer " + gw.token});
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_NE(list.body.find("\"pollDiagnostics\""), std::string::npos) << list.body;
    // The device list keeps the status object's order on the wire.
    std::size_t at = 0;
    // Each search starts where the previous key was found, so a key that occurs only earlier in
    // the body counts as missing. A miss leaves `at` where it was, and the remaining keys are
    // still checked.
    for (const char* key : {"\"name\"", "\"driver\"", "\"pollDiagnostics\"", "\"lastCycleDurationMs\"",
                            "\"avgCycleDurationMs\"", "\"cipRequestsLastCycle\"", "\"maxRequestMs\"",
                            "\"slowestLastCycle\"", "\"pollStats\""}) {
        const auto found = list.body.find(key, at);
        EXPECT_NE(found, std::string::npos) << key << " after " << at << " in " << list.body;
        if (found != std::string::npos) at = found;
    }

    const std::vector<std::string> auth{"-H", "Authorization: Bearer " + gw.token};
    const auto root = httpRequest(gw.url("/api/devices/plc/browse"), auth);
    ASSERT_EQ(root.status, 200) << root.body;
    const auto nodes = json::parse(root.body)["nodes"];
    // A fatal check, because the lines below index into the array.
    ASSERT_EQ(nodes.size(), 3u) << root.body;
    EXPECT_EQ(nodes[0]["path"], "<Controller>");
    EXPECT_EQ(nodes[1]["path"], "<Programs>");
    const auto counts = httpRequest(gw.url("/api/devices/plc/browse?path=Counts"), auth);
    ASSERT_EQ(counts.status, 200) << counts.body;
    // The array has 1000 elements, but the browse answer stops at 256 and the log has to say so.
    EXPECT_EQ(json::parse(counts.body)["nodes"].size(), 256u);
    EXPECT_TRUE(gw.process->waitForOutput("[ABDriver] browseLevel: 'Counts' has 1000 elements — truncated to the first "
                                          "256 (kBrowseArrayCap)."));

    // The order matters from here on: the process must have exited before the controller value and
    // the capture are examined, since the safe state is expected as part of stopping.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0) << gw.lastFrames;
    EXPECT_EQ(plc.dint("Setpoint"), 77);
    // Looks at the traffic as well as the end value: service 0x4d has to occur among the CIP
    // services in the capture.
    const auto services = tsharkCleanFields(plc.capturePath(), "cip.sc");
    EXPECT_NE(std::find(services.begin(), services.end(), "0x4d"), services.end());
}
