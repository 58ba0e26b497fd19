/*
 * Checks how a JSON device entry becomes a DNP3 driver or is refused. Bad settings must yield a
 * null driver and one log line naming the first fault in a fixed order. Good entries are read back
 * through the driver's config(), first with defaults, then with settings given, then with values
 * of the wrong JSON type. The drivers are built but not connected, so no outstation is needed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drivers/DriverFactory.h"
#include "drivers/dnp3/Dnp3Driver.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using nlohmann::json;

namespace {

// Lays extra over a minimal valid entry, replacing keys of the same name. An argument of {}
// arrives as JSON null, and update() throws on that, hence the is_object() test.
json dnp3Entry(json extra) {
    json entry = {{"driver", "dnp3"}, {"host", "10.0.0.8"}};
    if (extra.is_object()) entry.update(extra);
    return entry;
}

}  // namespace

TEST(Dnp3DriverFactory, RefusesEachBadSettingInOrder) {
    // Rows with two faults fix the order: port before masterAddress, outstationAddress before
    // timeoutMs, controlMode before eventPollEveryNCycles. An empty host and a numeric endpoint
    // both count as no address. 4294967297 is 2^32 + 1 and would otherwise wrap to port 1.
    const std::pair<json, std::string> cases[] = {
        {{{"driver", "dnp3"}}, "dnp3 device has no host address (set \"host\" or \"endpoint\")"},
        {{{"driver", "dnp3"}, {"host", ""}, {"endpoint", 5}}, "dnp3 device has no host address (set \"host\" or \"endpoint\")"},
        {dnp3Entry({{"port", 0}, {"masterAddress", -1}}), "dnp3 port 0 out of range [1,65535]"},
        {dnp3Entry({{"port", 65536}}), "dnp3 port 65536 out of range [1,65535]"},
        // A value that would wrap into range as a 32-bit integer is refused as given.
        {dnp3Entry({{"port", 4294967297ULL}}), "dnp3 port 4294967297 out of range [1,65535]"},
        {dnp3Entry({{"masterAddress", -1}}), "dnp3 masterAddress -1 out of range [0,65535]"},
        {dnp3Entry({{"outstationAddress", 65536}, {"timeoutMs", 0}}), "dnp3 outstationAddress 65536 out of range [0,65535]"},
        {dnp3Entry({{"timeoutMs", 0}}), "dnp3 timeoutMs 0 must be positive"},
        {dnp3Entry({{"timeoutMs", -4294967296LL}}), "dnp3 timeoutMs -4294967296 must be positive"},
        {dnp3Entry({{"selectTimeoutMs", -5}, {"controlMode", "sideways"}}), "dnp3 selectTimeoutMs -5 must be positive"},
        {dnp3Entry({{"controlMode", "sideways"}, {"eventPollEveryNCycles", 0}}),
         "dnp3 controlMode 'sideways' unrecognized (expected \"select-before-operate\" or \"direct-operate\")"},
        {dnp3Entry({{"controlMode", "Direct-Operate"}}),
         "dnp3 controlMode 'Direct-Operate' unrecognized (expected \"select-before-operate\" or \"direct-operate\")"},
        {dnp3Entry({{"eventPollEveryNCycles", 0}}), "dnp3 eventPollEveryNCycles 0 must be >= 1"},
    };
    for (const auto& [entry, why] : cases) {
        LogCapture log;
        EXPECT_EQ(createDriver("dnp3", entry), nullptr) << entry.dump();
        EXPECT_TRUE(log.has("error [DeviceConnectionManager] " + why + " — skipping device.")) << entry.dump();
        // One line even when two settings are bad, as checking stops at the first.
        EXPECT_EQ(log.lines().size(), 1u) << entry.dump();
    }
}

TEST(Dnp3DriverFactory, BuildsTheConfigWithItsDefaults) {
    auto plain = createDriver("dnp3", dnp3Entry({}));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->driverType(), "dnp3");
    EXPECT_FALSE(plain->isConnected());
    // Casting to a reference throws if the factory built another type. The config belongs to the
    // driver, so plain has to outlive c.
    const auto& c = dynamic_cast<Dnp3Driver&>(*plain).config();
    EXPECT_EQ(c.host, "10.0.0.8");
    EXPECT_EQ(c.port, 20000);
    EXPECT_EQ(c.masterAddress, 1);
    EXPECT_EQ(c.outstationAddress, 10);
    EXPECT_EQ(c.timeoutMs, 3000);
    EXPECT_EQ(c.selectTimeoutMs, 5000);
    EXPECT_EQ(c.controlMode, Dnp3ControlMode::SelectBeforeOperate);
    EXPECT_TRUE(c.pollClass1Events && c.pollClass2Events && c.pollClass3Events);
    EXPECT_EQ(c.eventPollEveryNCycles, 1);

    // Addresses 0 and 65535 are the accepted ends of the range. pollClass2Events is left out to
    // show that it stays true between two neighbours set to false.
    auto full = createDriver("dnp3", {{"endpoint", "rtu7.local"}, {"port", 20001}, {"masterAddress", 0},
                                      {"outstationAddress", 65535}, {"timeoutMs", 250}, {"selectTimeoutMs", 100},
                                      {"controlMode", "direct-operate"}, {"pollClass1Events", false},
                                      {"pollClass3Events", false}, {"eventPollEveryNCycles", 5}});
    ASSERT_NE(full, nullptr);
    const auto& f = dynamic_cast<Dnp3Driver&>(*full).config();
    EXPECT_EQ(f.host, "rtu7.local");
    EXPECT_EQ(f.port, 20001);
    EXPECT_EQ(f.masterAddress, 0);
    EXPECT_EQ(f.outstationAddress, 65535);
    EXPECT_EQ(f.timeoutMs, 250);
    EXPECT_EQ(f.selectTimeoutMs, 100);
    EXPECT_EQ(f.controlMode, Dnp3ControlMode::DirectOperate);
    EXPECT_FALSE(f.pollClass1Events);
    EXPECT_TRUE(f.pollClass2Events);
    EXPECT_FALSE(f.pollClass3Events);
    EXPECT_EQ(f.eventPollEveryNCycles, 5);

    // "host" wins; settings of another JSON type keep their defaults; huge values saturate.
    auto mixed = createDriver("dnp3", {{"host", "a"}, {"endpoint", "b"}, {"port", "20001"}, {"masterAddress", 2.0},
                                       {"pollClass2Events", 0}, {"controlMode", 1}, {"timeoutMs", 5000000000LL}});
    ASSERT_NE(mixed, nullptr);
    const auto& m = dynamic_cast<Dnp3Driver&>(*mixed).config();
    EXPECT_EQ(m.host, "a");
    // The string "20001" isn't converted to a number.
    EXPECT_EQ(m.port, 20000);
    // 2.0 is a floating-point value in JSON, so it isn't taken as an integer.
    EXPECT_EQ(m.masterAddress, 1);
    // 0 is a number and not a boolean, so it doesn't switch the poll off.
    EXPECT_TRUE(m.pollClass2Events);
    EXPECT_EQ(m.controlMode, Dnp3ControlMode::SelectBeforeOperate);
    // 5000000000 is clamped to the 32-bit maximum, whereas a port that is too large is refused.
    EXPECT_EQ(m.timeoutMs, 2147483647);
}
