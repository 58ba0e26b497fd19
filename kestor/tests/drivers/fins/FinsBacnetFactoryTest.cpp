/*
 * Checks how createDriver turns JSON device entries into FINS and BACnet drivers, without opening
 * a connection in the test itself. Bad entries must give a null driver and exactly one error line;
 * good ones are cast to their concrete driver so that the resulting configuration can be read
 * back. Both tests build most entries on one minimal valid entry, so a result can be traced to the
 * settings added to it. Log capture has to start before the call whose lines are checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drivers/DriverFactory.h"
#include "drivers/bacnet/BacnetIpDriver.h"
#include "drivers/fins/OmronDriver.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using nlohmann::json;

namespace {

// An extra of {} arrives as JSON null, not as an empty object, and update() throws on null; hence
// the is_object check. Keys in extra replace those of the base entry.
json withHost(const char* driver, json extra) {
    json entry = {{"driver", driver}, {"host", "10.0.0.9"}};
    if (extra.is_object()) entry.update(extra);
    return entry;
}

}  // namespace

TEST(FinsBacnetFactory, RefusesEachBadSettingWithItsLine) {
    const std::string skip = " — skipping device.";
    // The values sit at or beyond the edges: writePriority 0 and 17 straddle [1,16], and port
    // 18446744073709551615 is the largest unsigned 64-bit number, which would turn into -1 if read
    // as signed. An empty host and a numeric endpoint both count as no address. That entry has no
    // "driver" field, so the name in its message must come from the key.
    const struct {
        const char* key;
        json entry;
        std::string why;
    } cases[] = {
        {"omron-fins", {{"driver", "omron-fins"}},
         "omron-fins device has no host address (set \"host\" or \"endpoint\")"},
        {"omron-fins-udp", {{"host", ""}, {"endpoint", 3}},
         "omron-fins-udp device has no host address (set \"host\" or \"endpoint\")"},
        {"omron-fins", withHost("omron-fins", {{"port", 0}}), "omron-fins port 0 out of range [1,65535]"},
        {"omron-fins", withHost("omron-fins", {{"timeoutMs", 0}}), "omron-fins timeoutMs 0 must be positive"},
        {"omron-fins-udp", withHost("omron-fins-udp", {{"localNode", 300}}),
         "omron-fins-udp localNode 300 out of range [0,255]"},
        {"omron-fins", withHost("omron-fins", {{"remoteNode", -1}}), "omron-fins remoteNode -1 out of range [0,255]"},
        {"omron-fins", withHost("omron-fins", {{"maxWordsPerRead", 0}}), "omron-fins maxWordsPerRead 0 must be positive"},
        {"omron-fins", withHost("omron-fins", {{"port", 18446744073709551615ull}}),
         "omron-fins port 18446744073709551615 out of range [1,65535]"},
        {"bacnet-ip", {{"endpoint", ""}},
         "bacnet-ip device has no host address (set \"host\" or \"endpoint\")"},
        {"bacnet-ip", withHost("bacnet-ip", {{"port", 70000}}), "bacnet-ip port 70000 out of range [1,65535]"},
        {"bacnet-ip", withHost("bacnet-ip", {{"timeoutMs", -3}}), "bacnet-ip timeoutMs -3 must be positive"},
        {"bacnet-ip", withHost("bacnet-ip", {{"maxObjectsPerRequest", 0}}),
         "bacnet-ip maxObjectsPerRequest 0 must be positive"},
        {"bacnet-ip", withHost("bacnet-ip", {{"writePriority", 17}}), "bacnet-ip writePriority 17 out of range [1,16]"},
        {"bacnet-ip", withHost("bacnet-ip", {{"writePriority", 0}}), "bacnet-ip writePriority 0 out of range [1,16]"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps a line logged by an earlier entry from satisfying
        // this one.
        LogCapture log;
        EXPECT_EQ(createDriver(c.key, c.entry), nullptr) << c.entry.dump();
        EXPECT_TRUE(log.has("error [DeviceConnectionManager] " + c.why + skip)) << c.entry.dump();
        // One line in total means that the first problem ends the attempt and nothing else is
        // reported beside it.
        EXPECT_EQ(log.lines().size(), 1u) << c.entry.dump();
    }
}

TEST(FinsBacnetFactory, BuildsConfigsWithDefaultsAndClampsWordsPerRead) {
    auto tcp = createDriver("omron-fins", withHost("omron-fins", {}));
    ASSERT_NE(tcp, nullptr);
    // The cast to a reference throws if the factory built another driver type, so the test fails
    // here instead of reading a wrong object.
    const auto& t = dynamic_cast<OmronDriver&>(*tcp).config();
    EXPECT_EQ(t.transport, FinsTransport::Tcp);
    EXPECT_EQ(t.host, "10.0.0.9");
    EXPECT_EQ(t.port, 9600);
    EXPECT_EQ(t.timeoutMs, 2000);
    // As input, -1 is refused for remoteNode, so as a default it cannot be confused with a
    // configured node from 0 to 255.
    EXPECT_EQ(t.localNode, -1);
    EXPECT_EQ(t.remoteNode, -1);
    EXPECT_EQ(t.maxWordsPerRead, 990);
    EXPECT_EQ(tcp->driverType(), "omron-fins");

    LogCapture log;
    // Nodes 0 and 255 are the two ends of the accepted range and must pass unchanged. Too many
    // words per read is softer than the other bad settings: 2000 is cut to 990 with a warning and
    // the driver is still built.
    auto udp = createDriver("omron-fins-udp", {{"endpoint", "plc.local"}, {"port", 9601}, {"localNode", 0},
                                               {"remoteNode", 255}, {"maxWordsPerRead", 2000}, {"timeoutMs", 50}});
    ASSERT_NE(udp, nullptr);
    EXPECT_TRUE(log.has("warning [DeviceConnectionManager] omron-fins-udp maxWordsPerRead 2000 exceeds the FINS limit "
                        "— clamped to 990."));
    const auto& u = dynamic_cast<OmronDriver&>(*udp).config();
    EXPECT_EQ(u.transport, FinsTransport::Udp);
    EXPECT_EQ(u.host, "plc.local");
    EXPECT_EQ(u.port, 9601);
    EXPECT_EQ(u.localNode, 0);
    EXPECT_EQ(u.remoteNode, 255);
    EXPECT_EQ(u.maxWordsPerRead, 990);
    EXPECT_EQ(u.timeoutMs, 50);
    // The driver type is the same for both transports; only the transport in the configuration
    // tells them apart.
    EXPECT_EQ(udp->driverType(), "omron-fins");

    auto plain = createDriver("bacnet-ip", withHost("bacnet-ip", {}));
    ASSERT_NE(plain, nullptr);
    const auto& b = dynamic_cast<BacnetIpDriver&>(*plain).config();
    EXPECT_EQ(b.port, 47808);
    EXPECT_EQ(b.timeoutMs, 3000);
    EXPECT_EQ(b.maxObjectsPerRequest, 20u);
    EXPECT_EQ(b.writePriority, 16);
    // Priority 1 is the lower end of its range. The string "7" shows that a wrongly typed timeout
    // does not refuse the device, whereas the integer -3 does.
    auto set = createDriver("bacnet-ip", withHost("bacnet-ip", {{"port", 47809}, {"maxObjectsPerRequest", 5},
                                                                {"writePriority", 1}, {"timeoutMs", "7"}}));
    ASSERT_NE(set, nullptr);
    const auto& s = dynamic_cast<BacnetIpDriver&>(*set).config();
    EXPECT_EQ(s.port, 47809);
    EXPECT_EQ(s.maxObjectsPerRequest, 5u);
    EXPECT_EQ(s.writePriority, 1);
    EXPECT_EQ(s.timeoutMs, 3000);  // not an integer: the default stays
    EXPECT_EQ(plain->driverType(), "bacnet-ip");
}
