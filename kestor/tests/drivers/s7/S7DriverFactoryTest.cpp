/*
 * Gives JSON device entries to createDriver and checks either the refusal or the configuration
 * that the new S7Driver holds. A bad entry must yield a null driver and one error line; a good one
 * is cast back to S7Driver so that config() can be read. No test here connects, so the hosts need
 * not exist.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drivers/DriverFactory.h"
#include "drivers/s7/S7Driver.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using nlohmann::json;

namespace {

// Lays the extra settings over a minimal valid entry, replacing keys that are already there.
// s7({}) arrives as a JSON null, not as an empty object, and update() would throw on it; hence the
// check.
json s7(json extra) {
    json entry = {{"driver", "siemens-s7"}, {"host", "10.0.0.7"}};
    if (extra.is_object()) entry.update(extra);
    return entry;
}

}  // namespace

TEST(S7DriverFactory, RefusesEachBadSettingInOrder) {
    const std::string skip = " — skipping device.";
    // Rows with two faults fix the order of the checks: port, rack, family, slot, timeoutMs,
    // pduSize. Port 65536 with rack 9, for example, reports just the port. An empty host and a
    // numeric endpoint count as absent. The largest unsigned 64-bit port must appear in full and
    // not wrapped to -1.
    const std::pair<json, std::string> cases[] = {
        {{{"driver", "siemens-s7"}},
         "siemens-s7 device has no host address (set \"host\" or \"endpoint\")"},
        {{{"driver", "siemens-s7"}, {"host", ""}, {"endpoint", 7}},
         "siemens-s7 device has no host address (set \"host\" or \"endpoint\")"},
        {s7({{"port", 0}}), "siemens-s7 port 0 out of range [1,65535]"},
        {s7({{"port", 65536}, {"rack", 9}}), "siemens-s7 port 65536 out of range [1,65535]"},
        {s7({{"rack", 9}}), "siemens-s7 rack 9 out of range [0,7]"},
        {s7({{"rack", -1}, {"family", "s7-200"}}), "siemens-s7 rack -1 out of range [0,7]"},
        {s7({{"family", "S7-200"}, {"slot", 40}}),
         "siemens-s7 unknown family 'S7-200' (expected s7-1200/s7-1500/s7-300/s7-400)"},
        {s7({{"plcType", "logo"}}), "siemens-s7 unknown family 'logo' (expected s7-1200/s7-1500/s7-300/s7-400)"},
        {s7({{"slot", 32}, {"timeoutMs", 0}}), "siemens-s7 slot 32 out of range [0,31]"},
        {s7({{"slot", -1}}), "siemens-s7 slot -1 out of range [0,31]"},
        {s7({{"timeoutMs", 0}, {"pduSize", 0}}), "siemens-s7 timeoutMs 0 must be positive"},
        {s7({{"timeoutMs", -5}}), "siemens-s7 timeoutMs -5 must be positive"},
        {s7({{"pduSize", 0}}), "siemens-s7 pduSize 0 out of range [1,65535]"},
        {s7({{"pduSize", 65536}}), "siemens-s7 pduSize 65536 out of range [1,65535]"},
        {s7({{"port", 18446744073709551615ull}}), "siemens-s7 port 18446744073709551615 out of range [1,65535]"},
    };
    for (const auto& [entry, why] : cases) {
        LogCapture log;
        EXPECT_EQ(createDriver("siemens-s7", entry), nullptr) << entry.dump();
        // The line carries the name of the connection manager, although the factory is called
        // directly here.
        EXPECT_TRUE(log.has("error [DeviceConnectionManager] " + why + skip)) << entry.dump();
        EXPECT_EQ(log.lines().size(), 1u) << entry.dump();
    }
}

TEST(S7DriverFactory, BuildsTheConfigWithDefaultsAndTheFamilysSlot) {
    auto plain = createDriver("siemens-s7", s7({}));
    ASSERT_NE(plain, nullptr);
    // The reference points into the driver, so plain has to stay alive while c is used. A driver
    // of another class would make the cast throw and fail the test.
    const auto& c = dynamic_cast<S7Driver&>(*plain).config();
    EXPECT_EQ(c.host, "10.0.0.7");
    EXPECT_EQ(c.port, 102);
    EXPECT_EQ(c.rack, 0);
    // -1 means that no slot was set, and effectiveSlot() then takes the family's: 1 for the
    // S7-1200 here, 2 for the S7-300 further down. An entry that states -1 itself is refused, as
    // the table above shows.
    EXPECT_EQ(c.slot, -1);
    EXPECT_EQ(c.family, S7Family::S7_1200);
    EXPECT_EQ(c.effectiveSlot(), 1);
    EXPECT_EQ(c.timeoutMs, 2000);
    EXPECT_EQ(c.pduSize, 960);
    EXPECT_EQ(plain->driverType(), "siemens-s7");
    EXPECT_FALSE(plain->isConnected());

    // Upper and lower case are equal in a family name, and so are hyphen and underscore.
    const std::pair<const char*, S7Family> families[] = {
        {"s7-1200", S7Family::S7_1200}, {"S7_1200", S7Family::S7_1200}, {"s7-1500", S7Family::S7_1500},
        {"s7_1500", S7Family::S7_1500}, {"S7-300", S7Family::S7_300},   {"s7_300", S7Family::S7_300},
        {"s7-400", S7Family::S7_400},   {"s7_400", S7Family::S7_400},
    };
    for (const auto& [text, family] : families) {
        auto d = createDriver("siemens-s7", s7({{"family", text}}));
        ASSERT_NE(d, nullptr) << text;
        EXPECT_EQ(dynamic_cast<S7Driver&>(*d).config().family, family) << text;
    }

    // Uses the alternative keys "endpoint" and "plcType", and the upper limits of rack and slot. A
    // slot that is set, 31 here, wins over the family's.
    auto full = createDriver("siemens-s7", {{"endpoint", "plc.local"}, {"port", 1102}, {"rack", 7}, {"slot", 31},
                                            {"plcType", "s7-400"}, {"timeoutMs", 250}, {"pduSize", 240}});
    ASSERT_NE(full, nullptr);
    const auto& f = dynamic_cast<S7Driver&>(*full).config();
    EXPECT_EQ(f.host, "plc.local");
    EXPECT_EQ(f.port, 1102);
    EXPECT_EQ(f.rack, 7);
    EXPECT_EQ(f.slot, 31);
    EXPECT_EQ(f.effectiveSlot(), 31);
    EXPECT_EQ(f.family, S7Family::S7_400);
    EXPECT_EQ(f.timeoutMs, 250);
    EXPECT_EQ(f.pduSize, 240);

    // "host" wins over "endpoint"; "family" over "plcType"; settings that are not integers keep
    // their defaults.
    auto mixed = createDriver("siemens-s7", {{"host", "a"}, {"endpoint", "b"}, {"family", "s7-300"},
                                             {"plcType", "s7-1500"}, {"port", "1102"}, {"slot", 2.5},
                                             {"timeoutMs", 5000000000LL}});
    // The text "1102" and the fraction 2.5 leave port at 102 and slot at -1. The time-out is an
    // integer, just too large for an int, so it is held at 2147483647; cut to 32 bits it would
    // have become 705032704.
    ASSERT_NE(mixed, nullptr);
    const auto& m = dynamic_cast<S7Driver&>(*mixed).config();
    EXPECT_EQ(m.host, "a");
    EXPECT_EQ(m.family, S7Family::S7_300);
    EXPECT_EQ(m.effectiveSlot(), 2);
    EXPECT_EQ(m.port, 102);
    EXPECT_EQ(m.slot, -1);
    EXPECT_EQ(m.timeoutMs, 2147483647);
}
