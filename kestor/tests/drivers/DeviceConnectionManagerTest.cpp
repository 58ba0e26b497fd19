/*
 * Takes device entries from JSON through the driver factory, the connection defaults and the
 * connection manager, and checks the drivers, states and log lines that come out. The manager
 * loads or adds an entry, the factory checks it and builds a driver, and a polled connection
 * carries that driver and moves values between the device and the tags. Connecting and polling go
 * on beside the test, so results are awaited with eventually. The exact log text is part of what
 * is checked, so a LogCapture has to exist before the call whose lines it should hold.
 */
#include <atomic>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/DeviceTagRegistry.h"
#include "support/AnswerInChild.h"
#include "support/LogCapture.h"
#include "core/TagManagerFixture.h"
#include "core/TagValuePrinter.h"
#include "core/ValueConditioning.h"
#include "drivers/BlackHoleListener.h"
#include "drivers/ConnectionDefaults.h"
#include "drivers/DeviceConnectionManager.h"
#include "drivers/DriverFactory.h"
#include "drivers/FakeDriver.h"
#include "drivers/ModbusServer.h"
#include "drivers/PolledDeviceConnection.h"
#include "drivers/ab/ABDriver.h"
#include "drivers/ab/FakeTagApi.h"
#include "drivers/bacnet/BacnetIpDriver.h"
#include "drivers/dnp3/Dnp3Driver.h"
#include "drivers/fins/OmronDriver.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/s7/S7Driver.h"

using namespace ostrel;
using drivers::DeviceConnectionManager;
using nlohmann::json;
using test::eventually;

namespace {

// Returns the path and not the text; the file lasts as long as the TempDir, which the caller has
// to keep until loading is done.
std::string writeProject(const test::TempDir& dir, const json& document) {
    auto path = dir / "ostrel_project.json";
    test::spit(path, document.dump());
    return path;
}

// Puts the states into one comparable text, such as "off::disabled;", where the empty middle field
// means that no driver is reported. The expected texts in the tests are in name order, capitals
// first, not in the order of the project file.
std::string statesOf(const DeviceConnectionManager& m) {
    std::string out;
    for (const auto& s : m.commsStatuses()) out += s.name + ":" + s.driver + ":" + s.state + ";";
    return out;
}

}  // namespace

TEST(DriverFactory, ChecksModbusSettingsAndBuildsTheDriver) {
    struct Case {
        json entry;
        const char* logLine;  // nullptr: built
    };
    const Case cases[] = {
        {{{"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://10.0.0.5"}}, nullptr},
        {{{"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://[::1]:1502"}}, nullptr},
        {{{"driver", "click"}, {"endpoint", "click://10.0.0.5"}}, nullptr},
        {{{"driver", "click"}, {"endpoint", "10.0.0.5:503"}}, nullptr},
        {{{"driver", "modbus-tcp"}, {"endpoint", "modbus-rtu://ttyS0"}},
         "error [DeviceConnectionManager] Endpoint 'modbus-rtu://ttyS0' transport does not match driver "
         "'modbus-tcp' — skipping device."},
        {{{"driver", "modbus-tcp"}, {"endpoint", "tcp://x"}},
         "error [DeviceConnectionManager] Malformed Modbus endpoint 'tcp://x' for driver 'modbus-tcp' — skipping "
         "device."},
        {{{"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://x"}, {"unitId", 248}},
         "error [DeviceConnectionManager] Modbus unitId 248 out of range [1,247] for driver 'modbus-tcp' — skipping "
         "device."},
        {{{"driver", "modbus-rtu"}, {"endpoint", "modbus-rtu://ttyS0"}, {"wordOrder", "middle"}},
         "error [DeviceConnectionManager] Modbus wordOrder 'middle' must be \"big\" or \"little\" for driver "
         "'modbus-rtu' — skipping device."},
        {{{"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://x"}, {"byteOrder", "Mixed"}},
         "error [DeviceConnectionManager] Modbus byteOrder 'Mixed' must be \"big\" or \"little\" for driver "
         "'modbus-tcp' — skipping device."},
        {{{"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://x"}, {"timeoutMs", 0}},
         "error [DeviceConnectionManager] Modbus timeoutMs 0 must be positive for driver 'modbus-tcp' — skipping "
         "device."},
        {{{"driver", "OPC-UA"}}, "warning [DeviceConnectionManager] Unknown driver 'OPC-UA' — skipping device."},
    };
    for (const auto& c : cases) {
        // A fresh capture for each entry, so a line logged for an earlier one cannot satisfy this
        // check.
        LogCapture log;
        auto driver = drivers::createDriver(c.entry["driver"], c.entry);
        // Compares two yes-or-no answers: a driver has to exist exactly when the case expects no
        // log line.
        EXPECT_EQ(driver != nullptr, c.logLine == nullptr) << c.entry.dump();
        if (c.logLine) EXPECT_TRUE(log.has(c.logLine)) << c.logLine;
    }

    // Word order is read without regard to case: "BIG" gives 0 below. The unknown key unitId2 does
    // not stop the driver from being built, although its value is text.
    auto click = drivers::createDriver("click", {{"endpoint", "click://plc"}, {"wordOrder", "BIG"}, {"unitId", 7},
                                                 {"unitId2", "x"}, {"timeoutMs", 250}});
    // The cast to a reference throws if the factory built another kind of driver. The endpoint is
    // a reference into that driver, so click has to stay alive while it is read.
    auto& ep = dynamic_cast<drivers::ModbusDriver&>(*click).endpoint();
    EXPECT_EQ(ep.host, "plc");
    EXPECT_EQ(ep.clickAddressing, 1);
    EXPECT_EQ(ep.wordOrder, 0);
    EXPECT_EQ(ep.unitId, 7);
    EXPECT_EQ(ep.timeoutMs, 250);
    // The endpoint has no scheme and is taken as the serial device. No word order is given either,
    // and the result is 1, where "BIG" gave 0.
    auto defaults = drivers::createDriver("click-rtu", {{"endpoint", "ttyS1"}, {"unitId", "9"}});
    auto& rtu = dynamic_cast<drivers::ModbusDriver&>(*defaults).endpoint();
    EXPECT_EQ(rtu.serial.serialDevice, "ttyS1");
    EXPECT_EQ(rtu.wordOrder, 1);
    EXPECT_EQ(rtu.unitId, 1);  // a string is not a number: ignored
}

TEST(DriverFactory, SettingsTextReachesTheLogEscapedAndCutShort) {
    // The line break could begin a forged log entry, the escape character could steer a terminal,
    // and the 10000 letters show whether long text is cut.
    const std::string hostile = "x\n[error] forged \x1b[31m" + std::string(10000, 'A');
    // A raw string: the backslashes are literal, as they have to appear in the log. It stops after
    // four letters because the place of the cut is not fixed here.
    const std::string shown = R"(x\n[error] forged \x1b[31mAAAA)";
    struct Case {
        json entry;
        // The start of the expected line, without its closing quote, since the text is cut
        // somewhere after it.
        std::string line;
    };
    const Case cases[] = {
        {{{"driver", hostile}}, "warning [DeviceConnectionManager] Unknown driver '" + shown},
        {{{"driver", "modbus-tcp"}, {"endpoint", "tcp://" + hostile}},
         "error [DeviceConnectionManager] Malformed Modbus endpoint 'tcp://" + shown},
        {{{"driver", "modbus-rtu"}, {"endpoint", "modbus-rtu://ttyS0"}, {"byteOrder", hostile}},
         "error [DeviceConnectionManager] Modbus byteOrder '" + shown},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(drivers::createDriver(c.entry["driver"], c.entry), nullptr) << c.line;
        EXPECT_EQ(log.countContaining(c.line), 1) << c.line;
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
            // 1000 leaves room for the fixed wording but is far below the 10000 letters put in, so
            // an uncut text cannot pass.
            EXPECT_LT(line.size(), 1000u) << "cut short";
        }
    }
}

// A tag address, or a gateway that ends up in the driver's last error, reaches the log escaped
// and cut short whichever driver takes it.
TEST(DriverFactory, DeviceTextReachesEachDriversLogEscapedAndCutShort) {
    const std::string hostile = "x\n[error] forged \x1b[31m" + std::string(10000, 'A');
    const std::string shown = R"(x\n[error] forged \x1b[31mAAAA)";
    // Goes through every captured line, not just the expected one, so a second message that
    // repeats the text raw is caught as well.
    const auto noRawLine = [](const LogCapture& log) {
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
            EXPECT_LT(line.size(), 1000u) << "cut short";
        }
    };
    // Gives back a maker and not a driver, so that the driver is built inside the loop, while that
    // round's LogCapture is listening. The maker keeps just the pointer to the key, which is
    // enough for the string literals passed here.
    const auto fromFactory = [](const char* key) {
        return [key] { return drivers::createDriver(key, {{"driver", key}, {"host", "127.0.0.1"}}); };
    };
    struct Case {
        std::function<std::unique_ptr<drivers::IDriver>()> make;
        std::string write;  // what the refused write logs
        std::string read;   // what the refused read logs
    };
    const Case cases[] = {
        {fromFactory("siemens-s7"), "[S7Driver] writeTag() rejected malformed address '" + shown,
         "[S7Driver] readTags() rejected malformed address '" + shown},
        {fromFactory("omron-fins"), "[OmronDriver] writeTag() rejected malformed address '" + shown,
         "[OmronDriver] readTags() rejected malformed address '" + shown},
        {fromFactory("bacnet-ip"), "[BacnetIpDriver] writeTag() rejected malformed address '" + shown,
         "[BacnetIpDriver] readTags() rejected malformed address '" + shown},
        {fromFactory("dnp3"), "[Dnp3Driver] writeTag() rejected malformed address '" + shown,
         "[Dnp3Driver] readTags() rejected malformed address '" + shown},
        {[] {
             // Built by hand because this driver is to work on a FakeTagApi, which the factory
             // call above has no argument for. Its reads and writes reject a path with the same
             // words.
             return std::make_unique<drivers::ABDriver>("127.0.0.1", "1,0", "controllogix", "ab_eip", 100, 10,
                                                        std::make_shared<test::FakeTagApi>());
         },
         "[ABDriver] Rejected illegal tag path '" + shown, "[ABDriver] Rejected illegal tag path '" + shown},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto driver = c.make();
        // Ends the test on a null driver, as the next lines call through the pointer.
        ASSERT_NE(driver, nullptr) << c.write;
        // The driver has not been connected, so a false result alone would not tell why the write
        // failed. The log line is what shows that the address was the reason.
        EXPECT_FALSE(driver->writeTag(hostile, 100, core::TagValue{1}));
        EXPECT_EQ(log.countContaining(c.write), 1) << c.write;
        // A refused address still takes its place in the result: one address in, one value out.
        EXPECT_EQ(driver->readTags({hostile}, 100).size(), 1u);
        // At least one and not exactly one: where reads and writes share their wording, the line
        // from the write is counted too.
        EXPECT_GE(log.countContaining(c.read), 1) << c.read;
        noRawLine(log);
    }

    // A controller that answers no tag listing: its gateway comes back in the last error.
    LogCapture log;
    // Here the hostile text is the gateway and not an address. The capture is declared before the
    // connection and so is destroyed after it, which keeps it listening for the connection's whole
    // life.
    drivers::PolledDeviceConnection connection(
        "plc", std::make_unique<drivers::ABDriver>(hostile, "1,0", "controllogix", "ab_eip", 100, 10,
                                                   std::make_shared<test::FakeTagApi>()));
    connection.setReconnectDelayMs(1000);
    connection.connect();
    EXPECT_TRUE(eventually([&] {
        return log.countContaining("Device 'plc': connect attempt failed (controller tag listing did not "
                                   "complete at '" + shown) >= 1;
    }));
    connection.disconnect();
    noRawLine(log);

    // A host no lookup finds: each driver's last error holds it as configured, so the
    // connection's log line escapes it once and the status shows it as it is.
    const drivers::HostResolver notFound = [](const std::string&, const std::string&, int,
                                              const std::atomic<bool>*) -> std::expected<drivers::AddrInfoList,
                                                                                         drivers::LookupFailure> {
        return std::unexpected(drivers::LookupFailure::NotFound);
    };
    // Each maker names just the host and leaves the other settings at their defaults, so the four
    // drivers differ in kind but fail for the same reason.
    const std::function<std::unique_ptr<drivers::IDriver>()> unresolved[] = {
        [&] { return std::make_unique<drivers::S7Driver>(drivers::S7DriverConfig{.host = hostile}, notFound); },
        [&] { return std::make_unique<drivers::OmronDriver>(drivers::OmronDriverConfig{.host = hostile}, notFound); },
        [&] { return std::make_unique<drivers::BacnetIpDriver>(drivers::BacnetIpConfig{.host = hostile}, notFound); },
        [&] { return std::make_unique<drivers::Dnp3Driver>(drivers::Dnp3Config{.host = hostile}, notFound); },
    };
    for (const auto& make : unresolved) {
        LogCapture captured;
        drivers::PolledDeviceConnection device("plc", make());
        // Names the driver in a failure message, since the four rounds are otherwise alike.
        SCOPED_TRACE(device.driverType());
        device.setReconnectDelayMs(1000);
        device.connect();
        EXPECT_TRUE(eventually([&] {
            return captured.countContaining("Device 'plc': connect attempt failed (cannot resolve host '" + shown) >= 1;
        }));
        // The error has to begin with the full host, raw line break and all 10000 letters
        // included, while the log line above shows the escaped form. Escaping in the driver as
        // well would double the backslashes in the log.
        EXPECT_TRUE(device.lastError().starts_with("cannot resolve host '" + hostile + ":")) << device.lastError();
        device.disconnect();
        noRawLine(captured);
    }
}

// A named driver wins over what the endpoint suggests. Without one, the opc.tcp scheme is enough
// to choose opc-ua, but a Modbus scheme gives an empty key.
TEST(DriverFactory, ResolvesKeysAndOpcEndpoints) {
    EXPECT_EQ(drivers::resolveDriverKey({{"endpoint", "opc.tcp://h:4841"}}), "opc-ua");
    EXPECT_EQ(drivers::resolveDriverKey({{"driver", "dnp3"}, {"endpoint", "opc.tcp://h"}}), "dnp3");
    EXPECT_EQ(drivers::resolveDriverKey({{"endpoint", "modbus-tcp://h"}}), "");
    EXPECT_TRUE(drivers::isOpcUaDevice("", "opc.tcp://x"));
    EXPECT_FALSE(drivers::isOpcUaDevice("modbus-tcp", "opc.tcp://x"));

    // The path after the port must not end up in the port: "4841/UA/Server" has to give "4841".
    auto p = drivers::parseOpcEndpoint("opc.tcp://plant:4841/UA/Server");
    EXPECT_EQ(p.host, "plant");
    EXPECT_EQ(p.port, "4841");
    EXPECT_EQ(p.protocol, "tcp");
    // The colons inside the brackets belong to the address, so the port is what follows the
    // closing bracket, and the host comes back without brackets.
    auto v6 = drivers::parseOpcEndpoint("opc.tcp://[::1]:4842/x");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, "4842");
    // With another scheme the address is not used at all: the host is localhost and not x, with
    // port 4840.
    auto bare = drivers::parseOpcEndpoint("http://x");
    EXPECT_EQ(bare.host, "localhost");
    EXPECT_EQ(bare.port, "4840");
}

TEST(ConnectionDefaults, LendOnlyWhatTheEntryLacks) {
    const json lending = {{"inheritedByConnections", true}, {"connectionTimeoutMs", 5000}, {"reconnectDelayMs", 700}};
    // The lent timeout changes its name on the way: connectionTimeoutMs in the settings becomes
    // timeoutMs in the entry, while reconnectDelayMs keeps its name.
    auto merged = drivers::mergeConnectionDefaults({{"driver", "siemens-s7"}}, lending, json::object());
    EXPECT_EQ(merged["timeoutMs"], 5000);
    EXPECT_EQ(merged["reconnectDelayMs"], 700);
    // The entry's own 9 stays, although 5000 is on offer.
    EXPECT_EQ(drivers::mergeConnectionDefaults({{"driver", "modbus-tcp"}, {"timeoutMs", 9}}, lending, {})["timeoutMs"], 9);
    // Three ways of lending nothing: the flag is false, the flag is the text "true" and not a
    // boolean, or the timeout on offer is 0.
    for (const json& off : {json{{"inheritedByConnections", false}, {"connectionTimeoutMs", 5000}},
                            json{{"inheritedByConnections", "true"}, {"connectionTimeoutMs", 5000}},
                            json{{"inheritedByConnections", true}, {"connectionTimeoutMs", 0}}})
        EXPECT_FALSE(drivers::mergeConnectionDefaults({{"driver", "dnp3"}}, off, {}).contains("timeoutMs"));

    const json opcua = {{"inheritedByConnections", true}, {"securityMode", "SignAndEncrypt"},
                        {"certificatePath", "c.der"}, {"sessionTimeoutMs", 1}};
    // The endpoint alone makes this an OPC UA entry, so the third argument lends. Its own
    // timeoutMs of 0 stays: what counts is that the key is there, not whether the value is useful.
    auto ua = drivers::mergeConnectionDefaults({{"endpoint", "opc.tcp://h"}, {"timeoutMs", 0}}, json::object(), opcua);
    EXPECT_EQ(ua["timeoutMs"], 0);
    EXPECT_EQ(ua["sessionTimeoutMs"], 1);
    // securityMode moves into a nested object as mode. Comparing the whole object also shows that
    // no other key was added.
    EXPECT_EQ(ua["security"], (json{{"mode", "SignAndEncrypt"}}));  // a lone certificate path lends nothing
}

// Ten entries give two running devices and seven states. The entry named 7 and the bare text have
// no usable name and so get no state, and the second "good" adds none of its own.
TEST(DeviceConnectionManager, AMalformedEntryIsRecordedInvalidAndTheRestStillLoad) {
    test::TempDir dir;
    auto project = writeProject(
        dir, {{"deviceConnections",
               json::array({
                   {{"name", "good"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:9"}},
                   {{"name", "typo"}, {"driver", "modbus-tcp"}, {"endpoint", 502}},
                   {{"name", "flag"}, {"enabled", "yes"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://h"}},
                   {{"name", "rate"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://h"}, {"pollRateMs", "fast"}},
                   {{"name", 7}, {"driver", "modbus-tcp"}},
                   "not an object",
                   {{"name", "off"}, {"enabled", false}, {"driver", "modbus-tcp"}},
                   {{"name", "ua"}, {"driver", "opc-ua"}},
                   {{"name", "good"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:10"}},
                   {{"name", "later"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:9"}},
               })}});
    LogCapture log;
    DeviceConnectionManager m;
    m.load(project);
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] Loaded 2 device connection(s)."));
    EXPECT_TRUE(log.has("error [DeviceConnectionManager] Device 'typo': \"endpoint\" must be a string — skipping device."));
    EXPECT_TRUE(log.has("error [DeviceConnectionManager] Device 'flag': \"enabled\" must be a boolean — skipping device."));
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] Started device 'later' (driver 'modbus-tcp')."));
    // Invalid and disabled entries show no driver, though most of them name one. "ua" is invalid
    // because it has no endpoint. The two running devices are disconnected, which relies on no
    // Modbus server listening on their ports.
    EXPECT_EQ(statesOf(m), "flag::invalid;good:modbus-tcp:disconnected;later:modbus-tcp:disconnected;off::disabled;"
                           "rate::invalid;typo::invalid;ua::invalid;");
    // Covers the two devices that have a connection; entries recorded as invalid or disabled
    // appear in commsStatuses alone.
    EXPECT_EQ(m.statusJson().size(), 2u);
    m.shutdown();
}

// The project file is read under the device lock: something else in its place is read as a
// file that cannot be opened (nothing loaded, nothing logged), and its name reaches a log escaped.
TEST(DeviceConnectionManager, LoadsOnlyARegularProjectFileWithinTheCap) {
    // The device is disabled, so loading it would connect nothing but would put "off::disabled;"
    // before the bar. That is how the file past the cap would show that it had been read after
    // all.
    const std::string devices = R"({"deviceConnections":[{"name":"off","enabled":false,"driver":"modbus-tcp"}]})";
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
        std::string answer;  // "<states>|<log lines>", "<file>" standing for the file's escaped path
    };
    const Case cases[] = {
        {"no file", [](const std::string&) {}, "|"},
        {"a pipe", [](const std::string& file) { test::putInPlaceOfAFile(test::InPlaceOfAFile::Pipe, file); }, "|"},
        {"a link to a device",
         [](const std::string& file) { test::putInPlaceOfAFile(test::InPlaceOfAFile::LinkToADevice, file); }, "|"},
        {"a file past the cap",
         [&](const std::string& file) { test::putInPlaceOfAFile(test::InPlaceOfAFile::PastTheCap, file, devices); },
         "|"},
        {"a broken file", [](const std::string& file) { test::spit(file, "{broken"); },
         "|warning [DeviceConnectionManager] Could not parse config from '<file>'.;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string file = dir / "ostrel\nproject.json";
        c.make(file);
        // The path can be filled in no earlier, because each round has its own folder. The marker
        // is 6 characters long, and the inserted name has its line break already escaped.
        std::string expected = c.answer;
        if (const auto at = expected.find("<file>"); at != std::string::npos)
            expected.replace(at, 6, dir / "ostrel\\nproject.json");
        // The answer is put together before shutdown, so lines that shutdown logs are not in it.
        // For a refused file it is just the bar: no states before it, no log lines after it.
        EXPECT_EQ(test::answerInChild([&] {
                      LogCapture log;
                      DeviceConnectionManager m;
                      m.load(file);
                      std::string answer = statesOf(m) + "|";
                      for (const auto& line : log.lines()) answer += line + ";";
                      m.shutdown();
                      return answer;
                  }),
                  expected);
    }
}

TEST(DeviceConnectionManager, AddsReplacesAndRemovesDevicesAndKeepsHandedOutConnectionsAlive) {
    DeviceConnectionManager m;
    const json entry = {{"name", "Plc"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:9"}};
    EXPECT_TRUE(m.addDevice(entry));
    // Begins after the first add, so the warning found below belongs to the repeated one.
    LogCapture log;
    EXPECT_FALSE(m.addDevice(entry));
    EXPECT_TRUE(log.has("warning [DeviceConnectionManager] Device 'Plc' is already running — not re-adding."));
    // Names differ by case, so this is a new device beside "Plc". The result is false because a
    // disabled device is not started, yet it is recorded.
    EXPECT_FALSE(m.addDevice({{"name", "plc"}, {"enabled", false}, {"driver", "modbus-tcp"}}));
    EXPECT_EQ(statesOf(m), "Plc:modbus-tcp:disconnected;plc::disabled;");

    // Shares ownership with the manager, which is why the removal below can take the device out of
    // the manager without destroying the object.
    auto held = m.getConnection("Plc");
    ASSERT_TRUE(held);
    EXPECT_TRUE(m.removeDevice("Plc"));
    EXPECT_FALSE(m.getConnection("Plc"));
    EXPECT_EQ(held->name(), "Plc");  // still a live object for the caller that holds it
    EXPECT_FALSE(held->isConnected());
    held.reset();

    EXPECT_FALSE(m.removeDevice("plc"));  // only recorded inactive: the record goes, false
    EXPECT_EQ(statesOf(m), "");
    EXPECT_TRUE(m.addDevice(entry));
    // The replacement fails on its endpoint, and the running device is not kept in its place: what
    // remains is an invalid record under the same name.
    EXPECT_FALSE(m.replaceDevice("Plc", {{"name", "Plc"}, {"driver", "modbus-tcp"}, {"endpoint", "nope"}}));
    EXPECT_EQ(statesOf(m), "Plc::invalid;");
}

TEST(DeviceConnectionManager, ReappliesPollSettingsToRunningDevices) {
    DeviceConnectionManager m;
    ASSERT_TRUE(m.addDevice({{"name", "a"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:9"}}));
    LogCapture log;
    // Both devices are listed, but "b" is not running: it is not counted and does not get started.
    // The entry for "a" has no endpoint here, and its poll settings are applied all the same.
    m.applyDeviceSettings({{"deviceSettings", {{"inheritedByConnections", true}, {"reconnectDelayMs", 4321}}},
                           {"deviceConnections", json::array({{{"name", "a"}, {"driver", "modbus-tcp"}, {"pollRateMs", 250}},
                                                              {{"name", "b"}, {"driver", "modbus-tcp"}}})}});
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] Connection defaults applied to 1 running device(s)."));
    // One value comes from the entry itself and one from the shared settings, so the defaults were
    // merged before the settings were applied.
    auto config = m.getConnection("a")->configJson();
    EXPECT_EQ(config["pollRateMs"], 250);
    EXPECT_EQ(config["reconnectDelayMs"], 4321);
    EXPECT_FALSE(m.getConnection("b"));
    m.shutdown();
}

namespace {

// The manager takes a shared pointer, but the fixture owns the tag manager, so this one has a
// deleter that does nothing. It does not prolong the tag manager's life: a device manager using it
// has to be gone before the fixture is.
struct ManagedDevice : TagManagerFixture {
    std::shared_ptr<core::TagManager> shared{manager.get(), [](core::TagManager*) {}};
};

}  // namespace

TEST_F(ManagedDevice, ABoundModbusDeviceFollowsItsServerAwayAndBack) {
    // The offset 10 matches HR10 in the binding below, and 21.5 has an exact float32 form, so it
    // can be compared without a tolerance.
    test::ModbusServer server({{{"area", "hr"}, {"offset", 10}, {"type", "float32"}, {"value", 21.5}}});
    ASSERT_TRUE(server.running());

    // Starts at 0.0, so a reading of 21.5 has to have come from the server.
    addTag("Tank/Level", 0.0);
    core::DeviceTagRegistry registry;
    registry.bind({"[DEFAULT]Tank/Level", "tank", "HR10:float32"});

    DeviceConnectionManager m;
    m.setTagRegistry(&registry);
    // Short times keep the test quick: a poll every 20 ms, and 50 ms between attempts once the
    // server is gone.
    ASSERT_TRUE(m.addDevice({{"name", "tank"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()},
                             {"pollRateMs", 20}, {"reconnectDelayMs", 50}, {"timeoutMs", 200}}));
    // Set after the device was added, so it also covers a connection that already exists when the
    // tag manager arrives.
    m.setTagManager(shared);
    auto level = [&] { return manager->readTag("[DEFAULT]Tank/Level"); };
    // Looks whether there is a reading before using its value, so a missing tag counts as not
    // equal.
    auto levelIs = [&](double v) { return level() && core::numericValue(level()->value) == v; };
    ASSERT_TRUE(eventually([&] { return levelIs(21.5); }));
    EXPECT_EQ(m.commsStatuses()[0].state, "connected");
    EXPECT_TRUE(eventually([&] { return m.pendingFirstScan().empty(); }));

    // A memory change goes through to the server.
    manager->writeTag("[DEFAULT]Tank/Level", {22.25, core::TagQuality::Good, core::nowTicks()});
    // A second client asks the server itself, so the check does not rest on the tag's own value.
    // 22.25 as a float32 is 0x41B20000, sent high word first: 0x41B2, then 0x0000.
    test::ReferenceClient peer(server.port());
    // The write is on its way to the device when writeTag returns, not there yet.
    EXPECT_TRUE(eventually([&] { return peer.holding(10, 2) == std::vector<std::uint16_t>{0x41B2, 0x0000}; }));

    // Begins once the first connect is over, so the "connected" line looked for at the end can
    // only be from the reconnect.
    LogCapture log;
    server.stop();
    ASSERT_TRUE(eventually([&] { return m.commsStatuses()[0].state == "disconnected"; }));
    // Waits for the error text as well: the state can turn to disconnected before a new attempt
    // has failed and left its reason.
    ASSERT_TRUE(eventually([&] {
        auto status = m.statusJson()[0];
        return status["connected"] == false && !status["lastError"].get<std::string>().empty();
    }));
    EXPECT_EQ(m.statusJson()[0]["lastError"],
              "TCP connect refused or timed out at '127.0.0.1:" + std::to_string(server.port()) + "'");
    // Two failures show that the device goes on trying; a single one could be the last.
    EXPECT_TRUE(eventually([&] {
        return log.countContaining("[PolledDeviceConnection] Device 'tank': connect attempt failed (TCP connect "
                                   "refused or timed out at") >= 2;
    }));

    // The device keeps the endpoint it was added with, so it can find the server again only on the
    // same port.
    server.start();
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(eventually([&] { return m.commsStatuses()[0].state == "connected"; }, std::chrono::seconds(60)));
    EXPECT_TRUE(log.has("info [PolledDeviceConnection] Device 'tank': connected."));
    // The tag last held the written 22.25, so 21.5 shows a poll made after the restart, with the
    // server back at its configured value.
    ASSERT_TRUE(eventually([&] { return levelIs(21.5); }));
    EXPECT_EQ(level()->quality, core::TagQuality::Good);
    m.shutdown();
}

// A stop during the start: the devices whose turn comes after it are loaded (and shut down with the
// rest) but never connected, so each one's connect does not hold the stop in turn.
TEST(DeviceConnectionManager, DevicesNotYetStartedWhenTheGatewayStopsAreNotConnected) {
    test::TempDir dir;
    auto project = writeProject(
        dir, {{"deviceConnections",
               json::array({
                   {{"name", "first"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:9"}},
                   {{"name", "second"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:10"}},
                   {{"name", "third"}, {"driver", "modbus-tcp"}, {"endpoint", "modbus-tcp://127.0.0.1:11"}},
               })}});
    LogCapture log;
    DeviceConnectionManager m;
    // Counts how often load asks whether to stop. The first question gets 1 > 1, false, so "first"
    // is connected; the second gets 2 > 1, true, and the other two are left unstarted.
    int asked = 0;
    m.load(project, [&] { return ++asked > 1; });  // the stop comes after the first device's connect
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] Loaded 3 device connection(s)."));
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] Started device 'first' (driver 'modbus-tcp')."));
    EXPECT_FALSE(log.has("Started device 'second'"));
    EXPECT_FALSE(log.has("Started device 'third'"));
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] The gateway is stopping: 2 device connection(s) not started."));
    // The two that were not started are still there with a connection object, so shutdown counts 3
    // and not 1.
    EXPECT_EQ(m.statusJson().size(), 3u);
    m.shutdown();
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] Disconnecting 3 device(s) for shutdown."));
}

// An OPC UA device at a server that drops the connect: its connect waits in the first-use
// endpoint discovery on the loading thread, and the gateway's stop ends that wait.
TEST(DeviceConnectionManager, TheGatewaysStopEndsAConnectWaitingOnItsDevice) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    // Declared before the manager and so destroyed after it: the listener stays up for as long as
    // a connect may hang on it.
    test::BlackHoleListener hole;
    auto project = writeProject(
        dir, {{"deviceConnections", json::array({{{"name", "ua"},
                                                  {"endpoint", "opc.tcp://127.0.0.1:" + std::to_string(hole.port())}}})}});
    LogCapture log;
    DeviceConnectionManager m;
    m.setCertificateFolder(dir.path());
    // Atomic, because the loading thread reads it while this one sets it.
    std::atomic<bool> stopping{false};
    // Loading blocks in the connect, so it needs a thread of its own. The future is declared last
    // and is destroyed first, and its destructor waits for load to return while the manager and
    // the flag still exist.
    auto loading = std::async(std::launch::async, [&] { m.load(project, [&] { return stopping.load(); }); });
    // The stop may come only once the connect hangs. Set earlier, it could keep the device from
    // being started, and no wait would be there to end.
    ASSERT_TRUE(eventually([&] { return hole.connectHangs(); }));
    stopping = true;
    ASSERT_EQ(loading.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(log.has("debug [DeviceConnection] Device 'ua': set-up aborted (stopping)."));
    // An ended wait is not a failed one: no discovery error is logged, and the connection, still
    // held by the manager, reports no last error.
    EXPECT_EQ(log.countContaining("could not discover endpoints"), 0);
    EXPECT_EQ(m.getConnection("ua")->lastError(), "");
    m.shutdown();
}
