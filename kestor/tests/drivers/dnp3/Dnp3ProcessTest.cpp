// The real gateway with DNP3 devices against outstation fixtures in this process.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/dnp3/Dnp3Capture.h"
#include "drivers/dnp3/Dnp3Outstation.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

json dnp3Tag(const std::string& path, const std::string& device, const std::string& address, const std::string& type) {
    return {{"path", path}, {"type", "device"}, {"device", device}, {"address", address}, {"dataType", type}};
}

// Each value encodes its index, so a read that lands on the wrong point shows up: BI1 is the one
// true binary input, counter i holds 1000 + i and analog input i holds i * 10. Hence CT2 must read
// 1002 and AI2 must read 20.
void stockOutstation(Dnp3Outstation& station) {
    station.configure([](Dnp3Outstation::Behaviour& b) {
        for (int i = 0; i < 4; ++i) b.binaryInputs.push_back({i == 1, true});
        for (int i = 0; i < 2; ++i) b.binaryOutputs.push_back({false, true});
        for (std::uint32_t i = 0; i < 3; ++i) b.counters.push_back({1000 + i, true});
        // AI3 is not in Class 0: it reports by event only.
        for (int i = 0; i < 3; ++i) b.analogInputs.push_back({i * 10, true});
    });
}

}  // namespace

// The stages share one gateway run and must stay in this order, since later ones lean on earlier
// ones: the flow of 555 expected after the silence was set in the event stage, and the shutdown
// checks need the rtu link up again.
TEST(Dnp3Process, ADnp3DeviceFeedsTagsTakesEventsAndRidesOutSilence) {
    TempDir dir;
    Dnp3Outstation rtu(dir / "rtu.pcap");
    Dnp3Outstation nacking(dir / "nacking.pcap");
    Dnp3Outstation slow(dir / "slow.pcap");
    for (auto* s : {&rtu, &nacking, &slow}) stockOutstation(*s);
    nacking.configure([](auto& b) { b.resetReply = Dnp3Outstation::ResetReply::Nack; });
    // The 150 ms delay must stay above the device's selectTimeoutMs of 100, or the select would
    // come back in time and the valve would be operated at shutdown.
    slow.configure([](auto& b) { b.selectDelayMs = 150; });

    // The outstations are constructed first because their ports go into this configuration.
    // "nacked" gives its address under "endpoint" where the others use "host", so both keys are
    // exercised. "sideways" is skipped for its controlMode, so it can name slow's port without
    // disturbing the request counts checked there.
    const json devices = json::array({
        {{"name", "rtu"}, {"driver", "dnp3"}, {"host", "127.0.0.1"}, {"port", rtu.port()}, {"pollRateMs", 100},
         {"reconnectDelayMs", 200}, {"timeoutMs", 1000}},
        {{"name", "nacked"}, {"driver", "dnp3"}, {"endpoint", "127.0.0.1"}, {"port", nacking.port()},
         {"reconnectDelayMs", 200}, {"timeoutMs", 1000}},
        {{"name", "slow"}, {"driver", "dnp3"}, {"host", "127.0.0.1"}, {"port", slow.port()}, {"pollRateMs", 200},
         {"selectTimeoutMs", 100}},
        {{"name", "sideways"}, {"driver", "dnp3"}, {"host", "127.0.0.1"}, {"port", slow.port()},
         {"controlMode", "sideways"}},
    });
    // The safe state is true while every binary output starts false, so the shutdown write asks
    // for a real change.
    json valve = dnp3Tag("Rtu/Valve", "rtu", "BO1", "bool");
    valve["safeState"] = true;
    json slowValve = dnp3Tag("Slow/Valve", "slow", "BO0", "bool");
    slowValve["safeState"] = true;
    const json tags = json::array({
        valve, slowValve, dnp3Tag("Rtu/Pump", "rtu", "BI1", "bool"), dnp3Tag("Rtu/Count", "rtu", "CT2", "int"),
        dnp3Tag("Rtu/Flow", "rtu", "AI2", "int"), dnp3Tag("Rtu/Level", "rtu", "ai3", "int"),
        dnp3Tag("Rtu/Wide", "rtu", "BI256", "bool"), dnp3Tag("Nacked/Pump", "nacked", "BI1", "bool"),
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    const std::string where = "127.0.0.1:" + std::to_string(rtu.port());
    EXPECT_TRUE(gw.process->waitForOutput("[Dnp3Driver] Connected to '" + where +
                                          "' (master=1, outstation=10) — link reset acknowledged"));
    EXPECT_TRUE(gw.process->waitForOutput(
        "[DeviceConnectionManager] dnp3 controlMode 'sideways' unrecognized (expected \"select-before-operate\" or "
        "\"direct-operate\") — skipping device."));
    EXPECT_TRUE(gw.process->waitForOutput(
        "[Dnp3Address] Index 256 in 'BI256' exceeds the 8-bit maximum this driver encodes (255)"));

    const std::string pump = "[DEFAULT]Rtu/Pump", count = "[DEFAULT]Rtu/Count", flow = "[DEFAULT]Rtu/Flow",
                      level = "[DEFAULT]Rtu/Level", wide = "[DEFAULT]Rtu/Wide",
                      connected = "[SYSTEM]Devices/rtu/Connected", nackError = "[SYSTEM]Devices/nacked/LastError";
    const std::vector<std::string> paths{pump, count, flow, level, wide, connected, nackError};
    auto isGood = [](auto& s, const std::string& p) { return s[p]["quality"] == "Good"; };
    // All conditions sit in one predicate, so they must hold together. The is_string check on the
    // BI256 tag matters: a tag that has not reported has a null quality, which would also pass as
    // "not Good".
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        return s[pump]["value"] == true && isGood(s, pump) && s[count]["value"] == 1002 && isGood(s, count) &&
               s[flow]["value"] == 20 && isGood(s, flow) && s[wide]["quality"].is_string() && !isGood(s, wide) &&
               s[connected]["value"] == true &&
               s[nackError]["value"] == "outstation did not ACK the link-layer reset (prm=0, function=1)";
    })) << gw.lastFrames;

    // An event replaces the value and stamps it with the outstation's time; the point's
    // current value follows, as on a real outstation.
    const std::int64_t eventTime = 1'700'000'000'000;
    // The third field is the point index, so this event belongs to AI2, the point behind the flow
    // tag.
    rtu.pushEvent({32, 3, 2, 555, true, static_cast<std::uint64_t>(eventTime)});
    // Without this step a later read of the current value would bring back 20, and the 555
    // expected after the reconnect would fail.
    rtu.configure([](auto& b) { b.analogInputs[2].value = 555; });
    // The value alone could come from the changed current value; the matching timestamp proves
    // that the event itself was taken.
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) { return s[flow]["value"] == 555 && s[flow]["timestamp"] == eventTime; }))
        << gw.lastFrames;

    // An unsolicited change of AI3 reaches the tag bound as "ai3" and is confirmed.
    rtu.sendUnsolicited(Dnp3Outstation::analogEventObjects({{32, 3, 3, 333, true, 1'700'000'100'000}}));
    // 0xD0 sets the first, final and unsolicited bits with sequence 0, and 0x00 is the confirm
    // function. A confirm of a solicited response lacks the unsolicited bit and does not match.
    EXPECT_TRUE(rtu.waitFor([](auto& s) {
        for (const auto& r : s.requestsOf(0))
            if (r.fragment == std::vector<std::uint8_t>{0xD0, 0x00}) return true;
        return false;
    }));
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) { return s[level]["value"] == 333; })) << gw.lastFrames;

    // Silence: the link is given up; answering again brings it back.
    rtu.configure([](auto& b) { b.silent = true; });
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) { return s[connected]["value"] == false; },
                              std::chrono::seconds(30)))
        << gw.lastFrames;
    rtu.configure([](auto& b) { b.silent = false; });
    // Connected alone would not prove that data flows again, so the pump's quality must also
    // return to Good.
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        return s[connected]["value"] == true && isGood(s, pump) && s[flow]["value"] == 555;
    }, std::chrono::seconds(30))) << gw.lastFrames;

    // At shutdown the valves go to their safe state: SELECT then OPERATE; the slow outstation's
    // select comes back stale and is never operated.
    const auto selectsBefore = rtu.requestsOf(3).size();
    gw.process->signal(SIGTERM);
    // Waiting for the exit before reading the requests means that no shutdown write is still under
    // way when they are counted.
    EXPECT_EQ(gw.process->wait(), 0) << gw.process->out();
    const auto selects = rtu.requestsOf(3);
    const auto operates = rtu.requestsOf(4);
    // These two stop the test on a mismatch because back() on an empty list below would be
    // undefined.
    ASSERT_EQ(selects.size(), selectsBefore + 1) << gw.process->out();
    ASSERT_EQ(operates.size(), 1u);
    EXPECT_LT(selects.back().at, operates.back().at);
    for (const auto& r : {selects.back(), operates.back()}) {
        // Two octets of control and function, five of object header, count and index, and an
        // eleven-octet control block make 18. The index is therefore at offset 6 and the control
        // code at offset 7.
        ASSERT_EQ(r.fragment.size(), 18u);
        EXPECT_EQ(r.fragment[6], 1);  // BO1
        EXPECT_EQ(r.fragment[7], 3);  // LATCH_ON
    }
    EXPECT_EQ(slow.requestsOf(3).size(), 1u);
    EXPECT_TRUE(slow.requestsOf(4).empty());
    // The measured time varies from run to run, so the search text stops just before it.
    EXPECT_NE(gw.process->out().find("[Dnp3Driver] writeTag(BO0) SELECT took "), std::string::npos);
    EXPECT_NE(gw.process->out().find("exceeding the configured select timeout of 100 ms — refusing to OPERATE on a "
                                     "stale select"),
              std::string::npos);

    for (auto* s : {&rtu, &nacking, &slow}) expectCleanDnp3Capture(*s);
}
