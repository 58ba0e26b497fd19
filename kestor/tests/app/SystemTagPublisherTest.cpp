/*
 * Checks how the publisher keeps the [SYSTEM] tags in step with the process and with a list of
 * device states. The fixture wires a tag manager, a clock and a status source to one publisher; a
 * test edits the list, calls cycle(), which moves the clock and runs one device cycle on the
 * test's own thread, and reads the tags and the log back. The fixture tests call start() before
 * their first cycle. One test without the fixture lets the real threads run at one-second
 * intervals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/SystemTagPublisher.h"
#include "support/LogCapture.h"
#include "core/TagManager.h"
#include "support/Process.h"

using namespace ostrel;
using app::SystemTagPublisher;
using core::DeviceCommsStatus;
using core::TagQuality;
using core::TagValue;

namespace {

// One tick is 100 ns, so dividing ticks by 10'000 gives the milliseconds that LastGoodTime holds.
constexpr core::Ticks kTickSecond = 10'000'000;

// A tag manager, a publisher with a clock the test moves, and a status list
// the test edits between device cycles.
struct PublisherFixture : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<core::TagManager> tags;
    std::unique_ptr<SystemTagPublisher> publisher;
    // Starts at 1'000 seconds, so a real time can't be mistaken for the 0 of a device that has not
    // connected yet.
    std::atomic<core::Ticks> clock{1'000 * kTickSecond};
    std::vector<DeviceCommsStatus> statuses;

    PublisherFixture() {
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        // The raw pointer is taken before the bus is moved. The move hands over ownership but
        // leaves the EventBus at the same address, so the callback keeps working while the manager
        // holds it.
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        // Long intervals: the threads stay asleep and the test drives the cycles.
        publisher = std::make_unique<SystemTagPublisher>(*tags, dir / "ostrel_system.db", std::chrono::seconds(3600),
                                                         std::chrono::seconds(5), std::chrono::hours(1),
                                                         [this] { return clock.load(); });
        publisher->setDeviceStatusSource([this] { return statuses; });
    }
    // Members are destroyed in reverse order, which would take statuses and clock away before the
    // publisher whose callbacks read them. Resetting it first ends those calls in time.
    ~PublisherFixture() override { publisher.reset(); }

    // An unknown path gives nullopt, so tests can tell a removed tag from one with a false or
    // empty value.
    std::optional<TagValue> value(const std::string& path) {
        auto s = tags->readTag(path);
        return s ? std::optional<TagValue>(s->value) : std::nullopt;
    }
    std::optional<TagValue> device(const std::string& segment, const std::string& tag) {
        return value("[SYSTEM]Devices/" + segment + "/" + tag);
    }
    void cycle(core::Ticks advance = kTickSecond) {
        clock += advance;
        publisher->runDeviceCycle();
    }
};

}  // namespace

TEST_F(PublisherFixture, StartRegistersTheSeedTags) {
    publisher->start();
    EXPECT_EQ(tags->tagCount(), 16);
    EXPECT_EQ(value("[SYSTEM]Status"), TagValue(std::string("System Online")));
    EXPECT_EQ(value("[SYSTEM]Heartbeat"), TagValue(std::int32_t{0}));
    EXPECT_EQ(value("[SYSTEM]MemoryGrowthState"), TagValue(std::string("learning")));
    EXPECT_EQ(value("[SYSTEM]MemoryTrendWindowMin"), TagValue(std::int32_t{0}));
    EXPECT_EQ(tags->readTag("[SYSTEM]CpuPercent")->quality, TagQuality::Good);
    EXPECT_TRUE(std::filesystem::exists(dir / "ostrel_system.db"));

    LogCapture log;
    publisher->start();
    EXPECT_TRUE(log.has("warning [SystemTagPublisher] start() called twice — ignoring."));

    publisher->runMetricsPass();
    EXPECT_GT(std::get<std::int32_t>(*value("[SYSTEM]MemoryMb")), 0);
    // More than one, because the publisher's threads run beside the test's own.
    EXPECT_GT(std::get<std::int32_t>(*value("[SYSTEM]ThreadCount")), 1);
    EXPECT_GT(std::get<std::int32_t>(*value("[SYSTEM]HandleCount")), 0);
    EXPECT_EQ(value("[SYSTEM]TagCount"), TagValue(std::int32_t{16}));
    EXPECT_EQ(value("[SYSTEM]ResourceHealth"), TagValue(std::string("ok")));

    const auto before = std::chrono::steady_clock::now();
    publisher->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));  // no sleep is waited out
    EXPECT_FALSE(publisher->running());
    publisher->stop();
    EXPECT_TRUE(tags->hasTag("[SYSTEM]Status"));  // the provider stays with its last values
}

TEST(SystemTagPublisher, HeartbeatCountsEverySecond) {
    test::TempDir dir;
    auto bus = std::make_unique<core::EventBus>();
    auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "m.db");
    core::TagManager tags(std::move(provider), std::move(bus));
    SystemTagPublisher publisher(tags, dir / "s.db", std::chrono::seconds(1), std::chrono::seconds(1),
                                 std::chrono::milliseconds(1000));
    publisher.start();
    const auto heartbeat = [&] { return std::get<std::int32_t>(tags.readTag("[SYSTEM]Heartbeat")->value); };
    // Two beats need about two seconds; the deadline just bounds a failing run, as the loop ends
    // on the second beat.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heartbeat() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(heartbeat(), 2);
    // A metrics pass ran with the beat (metrics interval = heartbeat interval).
    EXPECT_GT(std::get<std::int32_t>(tags.readTag("[SYSTEM]ThreadCount")->value), 0);
    publisher.stop();
}

TEST(SystemTagPublisher, DeviceSegments) {
    // A replaced byte becomes one underscore: in 'x[1]\y' the ']' and the '\' give two in a row.
    // Outer blanks are cut, so a name of blanks ends up empty, and UTF-8 letters stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"Line 1.PLC", "Line 1_PLC"}, {"A/B", "A_B"},   {"x[1]\\y", "x_1__y"},
        {"  pad  ", "pad"},           {"   ", ""},      {std::string("t\x01\x7f", 3), "t__"},
        {"Ünï", "Ünï"},
    };
    for (const auto& [name, segment] : cases) EXPECT_EQ(SystemTagPublisher::deviceSegment(name), segment) << name;
}

TEST_F(PublisherFixture, DeviceCommsTagsFollowTheStatusList) {
    publisher->start();
    LogCapture log;
    statuses = {{"PLC1", "modbus", "connected", true, ""}, {"Line 1.PLC", "modbus", "connecting", false, "timeout"}};
    cycle();
    // The clock now stands at 1'001 seconds, which the tag shows as 1'001'000 ms.
    const core::Ticks firstSeen = clock;
    EXPECT_EQ(device("PLC1", "Connected"), TagValue(true));
    EXPECT_EQ(device("PLC1", "LastGoodTime"), TagValue(std::int64_t{firstSeen / 10'000}));
    EXPECT_EQ(device("Line 1_PLC", "LastGoodTime"), TagValue(std::int64_t{0}));
    EXPECT_EQ(device("Line 1_PLC", "LastError"), TagValue(std::string("timeout")));
    EXPECT_TRUE(log.has("info [SystemTagPublisher] Device 'Line 1.PLC' publishes its comms tags as "
                        "[SYSTEM]Devices/Line 1_PLC/ (characters illegal in a tag path replaced)."));
    EXPECT_TRUE(log.has("info [SystemTagPublisher] Publishing comms tags for device 'PLC1' under [SYSTEM]Devices/PLC1/."));

    // While connected the time moves only in steps of the metrics interval.
    cycle();
    EXPECT_EQ(device("PLC1", "LastGoodTime"), TagValue(std::int64_t{firstSeen / 10'000}));
    // The cycle before came 1 second after the stamp, less than the 5-second metrics interval, and
    // left it alone; this one brings the gap to 6 seconds and moves it to 1'007'000 ms.
    cycle(5 * kTickSecond);
    const core::Ticks lastSeen = clock;
    EXPECT_EQ(device("PLC1", "LastGoodTime"), TagValue(std::int64_t{lastSeen / 10'000}));

    // Missing: disconnected at once with the last time seen; the error stays; gone on the third miss.
    statuses = {{"Line 1.PLC", "modbus", "connected", true, ""}};
    cycle(2 * kTickSecond);
    EXPECT_EQ(device("PLC1", "Connected"), TagValue(false));
    EXPECT_EQ(device("PLC1", "State"), TagValue(std::string("disconnected")));
    EXPECT_EQ(device("PLC1", "LastGoodTime"), TagValue(std::int64_t{lastSeen / 10'000}));
    cycle();
    // Tests that the tag is still there, not that it is true: its value has been false since the
    // first miss.
    EXPECT_TRUE(device("PLC1", "Connected"));
    cycle();
    EXPECT_FALSE(device("PLC1", "Connected"));
    EXPECT_FALSE(device("PLC1", "LastError"));
    EXPECT_TRUE(log.has("info [SystemTagPublisher] Device 'PLC1' is gone; removed its comms tags."));
    EXPECT_EQ(device("Line 1_PLC", "Connected"), TagValue(true));
    EXPECT_EQ(device("Line 1_PLC", "LastError"), TagValue(std::string("")));
}

// A device's comms tags come and go without a tag change of their own; the listener
// hears them once, after the cycle that made or removed them.
TEST_F(PublisherFixture, ComingAndGoingDevicesAnnounceTheirCommsTags) {
    publisher->start();
    std::vector<std::vector<std::string>> told;
    publisher->setTagsChangedListener([&](std::vector<std::string> paths) { told.push_back(std::move(paths)); });
    const auto comms = [](const std::string& segment) {
        std::vector<std::string> paths;
        // The lists are compared in order, so these names must follow the publisher's own order.
        for (const char* name : {"Connected", "LastGoodTime", "State", "LastError"})
            paths.push_back("[SYSTEM]Devices/" + segment + "/" + name);
        return paths;
    };
    statuses = {{"PLC1", "modbus", "connected", true, ""}};
    cycle();
    EXPECT_EQ(told, (std::vector<std::vector<std::string>>{comms("PLC1")}));
    cycle();
    EXPECT_EQ(told.size(), 1u) << "a device that stays announces nothing";

    statuses.clear();
    // Two misses announce nothing and the third removes the tags, so told grows by one entry over
    // three cycles.
    for (int i = 0; i < 3; ++i) cycle();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], comms("PLC1"));
    EXPECT_FALSE(device("PLC1", "Connected"));

    // A listener that throws leaves the device published.
    publisher->setTagsChangedListener([](std::vector<std::string>) { throw std::runtime_error("listener gone"); });
    statuses = {{"PLC2", "modbus", "connected", true, ""}};
    // The exception must stay inside the cycle; if it came out, this call would fail the test.
    cycle();
    EXPECT_EQ(device("PLC2", "Connected"), TagValue(true));
}

TEST_F(PublisherFixture, UnusableAndCollidingNamesAreWarnedOnce) {
    publisher->start();
    LogCapture log;
    // 'A.B' and 'A/B' both become 'A_B', and the one listed first keeps it; the blank name shrinks
    // to nothing. Two cycles follow to show that the warnings are not repeated.
    statuses = {{"A.B", "", "connected", true, ""}, {"A/B", "", "connected", true, ""}, {" ", "", "x", false, ""}};
    cycle();
    cycle();
    EXPECT_EQ(log.count("warning [SystemTagPublisher] Device 'A/B' maps to tag segment 'A_B', which another device "
                        "already uses; no comms tags published for it."),
              1);
    EXPECT_EQ(log.count("warning [SystemTagPublisher] Device name ' ' has no usable tag-path text; no comms tags "
                        "published for it."),
              1);
    // Four comms tags for the one device that could be published.
    EXPECT_EQ(tags->tagCount(), 16 + 4);
}

TEST_F(PublisherFixture, DeviceNamesAndErrorsReachTheLogEscaped) {
    publisher->start();
    LogCapture log;
    // Both names become 'PLC__error_ forged': the line break and '[' give two underscores, ']'
    // one. The steps that follow bring out the expected log messages once: published, refused,
    // gone and source failed.
    statuses = {{"PLC\n[error] forged", "", "connected", true, ""}, {"PLC\r[error] forged", "", "connected", true, ""}};
    cycle();
    statuses.clear();
    for (int i = 0; i < 3; ++i) cycle();
    publisher->setDeviceStatusSource([]() -> std::vector<DeviceCommsStatus> {
        throw std::runtime_error("busy\n[error] forged");
    });
    cycle();
    // In these raw strings \n and \r are a backslash and a letter, the escaped form the log must
    // show.
    const char* expected[] = {
        R"(info [SystemTagPublisher] Device 'PLC\n[error] forged' publishes its comms tags as [SYSTEM]Devices/PLC__error_ forged/ (characters illegal in a tag path replaced).)",
        R"(info [SystemTagPublisher] Publishing comms tags for device 'PLC\n[error] forged' under [SYSTEM]Devices/PLC__error_ forged/.)",
        R"(warning [SystemTagPublisher] Device 'PLC\r[error] forged' maps to tag segment 'PLC__error_ forged', which another device already uses; no comms tags published for it.)",
        R"(info [SystemTagPublisher] Device 'PLC\n[error] forged' is gone; removed its comms tags.)",
        R"(warning [SystemTagPublisher] Device status source failed: busy\n[error] forged)",
    };
    for (const char* line : expected) EXPECT_EQ(log.count(line), 1) << line;
    for (const auto& line : log.lines()) EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
}

TEST_F(PublisherFixture, AFailingSourceChangesNothing) {
    publisher->start();
    statuses = {{"PLC1", "", "connected", true, ""}};
    cycle();
    LogCapture log;
    publisher->setDeviceStatusSource([]() -> std::vector<DeviceCommsStatus> { throw std::runtime_error("busy"); });
    // Four cycles are one more than the three misses that remove a device, so a failed read can't
    // be counting as a miss. Its warning comes on each cycle.
    for (int i = 0; i < 4; ++i) cycle();
    EXPECT_EQ(log.count("warning [SystemTagPublisher] Device status source failed: busy"), 4);
    EXPECT_EQ(device("PLC1", "Connected"), TagValue(true));

    publisher->setDeviceStatusSource({});  // switched off: no misses counted either
    for (int i = 0; i < 4; ++i) cycle();
    EXPECT_EQ(device("PLC1", "Connected"), TagValue(true));
}
