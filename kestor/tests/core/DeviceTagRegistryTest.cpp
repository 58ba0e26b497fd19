/*
 * Exercises the registry that ties tag paths to devices and tells listeners which devices had
 * their bindings changed. Listeners record device names in a vector that is compared whole, so
 * missing, repeated and misordered calls all show. The vector is cleared between steps because it
 * otherwise keeps growing. Later tests check that a throwing listener affects neither the other
 * listeners nor the caller.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/LogCapture.h"
#include "core/DeviceTagRegistry.h"

using namespace ostrel::core;

namespace {

// The listener captures this, so a Recorder has to stay where it was built: a copy's registry
// would still write to the first one's list.
struct Recorder {
    DeviceTagRegistry registry;
    std::vector<std::string> heard;
    Recorder() {
        registry.addListener([this](const std::string& device) { heard.push_back(device); });
    }
};

std::vector<std::string> addresses(const std::vector<DeviceTagBinding>& bindings) {
    std::vector<std::string> out;
    for (const auto& b : bindings) out.push_back(b.tagPath + "@" + b.address);
    return out;
}

}  // namespace

TEST(DeviceTagRegistry, BindReplacesAndNotifiesAffectedDevices) {
    Recorder r;
    LogCapture log;
    r.registry.bind({"[DEFAULT]X", "", "40001"});
    EXPECT_TRUE(log.countContaining("[DeviceTagRegistry] Ignoring binding with an empty tag path or device."));
    EXPECT_TRUE(r.heard.empty());

    r.registry.bind({"[plc]Tank", "dev1", "40001"});
    // The provider's case does not make a new tag, so this replaces the first binding, and dev1 is
    // told a second time.
    r.registry.bind({"[PLC]Tank", "dev1", "40002"});
    EXPECT_EQ(addresses(r.registry.bindingsForDevice("dev1")), std::vector<std::string>{"[PLC]Tank@40002"});
    EXPECT_EQ(r.heard, (std::vector<std::string>{"dev1", "dev1"}));

    r.heard.clear();
    // Moving a tag concerns both devices, so the one losing it and the one gaining it are each
    // told once.
    r.registry.bind({"[plc]Tank", "dev2", ""});
    EXPECT_EQ(r.heard, (std::vector<std::string>{"dev1", "dev2"}));
    EXPECT_TRUE(r.registry.bindingsForDevice("dev1").empty());
    EXPECT_EQ(addresses(r.registry.bindingsForDevice("dev2")), std::vector<std::string>{"[PLC]Tank@"});
    EXPECT_EQ(r.registry.deviceFor("[Plc]Tank"), "dev2");
    EXPECT_EQ(r.registry.deviceFor("[PLC]Other"), "");
    EXPECT_EQ(r.registry.allBindings().size(), 1u);
}

TEST(DeviceTagRegistry, RebindAndUnbindNotifyEachDeviceOnceInOrder) {
    Recorder r;
    // Given as b, a, a, the devices are heard as a, b: one call for a device however many of its
    // tags changed, and not in input order. The entry without a device is dropped, leaving three.
    r.registry.rebind({{"[D]b1", "b", "1"}, {"[D]a1", "a", "1"}, {"[D]a2", "a", "2"}, {"[D]bad", "", "x"}});
    EXPECT_EQ(r.heard, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.registry.allBindings().size(), 3u);

    r.heard.clear();
    EXPECT_FALSE(r.registry.unbind("[D]nothing"));
    r.registry.unbindAll({"[D]x", "[D]y"});
    EXPECT_TRUE(r.heard.empty());

    r.registry.unbindAll({"[d]a1", "[D]a2", "[D]zz"});
    EXPECT_EQ(r.heard, std::vector<std::string>{"a"});
    EXPECT_TRUE(r.registry.bindingsForDevice("a").empty());

    r.heard.clear();
    EXPECT_TRUE(r.registry.unbind("[d]b1"));
    EXPECT_EQ(r.heard, std::vector<std::string>{"b"});
    EXPECT_TRUE(r.registry.allBindings().empty());
}

TEST(DeviceTagRegistry, ThrowingListenerIsLoggedAndOthersStillRun) {
    DeviceTagRegistry registry;
    std::vector<std::string> heard;
    const auto first = registry.addListener([](const std::string&) { throw std::runtime_error("boom"); });
    const auto second = registry.addListener([&](const std::string& d) { heard.push_back(d); });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    LogCapture log;
    registry.rebind({{"[D]a", "a", ""}, {"[D]b", "b", ""}});
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.countContaining("[DeviceTagRegistry] Binding-change subscriber threw for device 'a': boom"), 1);
    EXPECT_EQ(log.countContaining("[DeviceTagRegistry] Binding-change subscriber threw for device 'b': boom"), 1);

    registry.removeListener(second);
    // Removing an unknown id does nothing. The throwing listener is still registered, so the
    // unbind below also shows that its failure is contained.
    registry.removeListener(99);
    heard.clear();
    registry.unbind("[D]a");
    EXPECT_TRUE(heard.empty());
}

// A device's name comes from the project: a subscriber's failure names it escaped and cut short,
// and no failure of any kind reaches the one who changed the bindings.
TEST(DeviceTagRegistry, ASubscribersFailureNamesTheDeviceEscapedAndStaysWithTheRegistry) {
    DeviceTagRegistry registry;
    registry.addListener([](const std::string& device) {
        // An int carries no message text, so its log line ends after the device name.
        if (device == "plain") throw 7;
        throw std::runtime_error("boom");
    });
    const std::string hostile = "x\n[error] forged \x1b[31m" + std::string(10000, 'A');
    LogCapture log;
    EXPECT_NO_THROW(registry.bind({"[D]a", hostile, ""}));
    EXPECT_NO_THROW(registry.bind({"[D]b", "plain", ""}));
    EXPECT_EQ(log.countContaining(R"(device 'x\n[error] forged \x1b[31mAAAA)"), 1);
    EXPECT_EQ(log.count("error [DeviceTagRegistry] Binding-change subscriber threw for device 'plain'."), 1);
    // A name of more than 10,000 characters has to fit, with its message, in one line of under
    // 600.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        EXPECT_LT(line.size(), 600u) << line.substr(0, 200);
    }
}
