#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/DeviceTagRegistry.h"
#include "support/LogCapture.h"
#include "core/TagGroupManager.h"
#include "core/TagManagerFixture.h"
#include "core/TagValuePrinter.h"
#include "drivers/FakeDriver.h"
#include "drivers/PolledDeviceConnection.h"

using namespace ostrel;
using core::TagQuality;
using core::TagValue;
using drivers::LinkState;
using drivers::PolledDeviceConnection;
using test::eventually;
using test::FakeDriverState;

namespace {

struct PolledConnection : TagManagerFixture {
    std::shared_ptr<FakeDriverState> plc = std::make_shared<FakeDriverState>();
    core::DeviceTagRegistry registry;
    std::shared_ptr<core::TagManager> shared{manager.get(), [](core::TagManager*) {}};
    std::unique_ptr<PolledDeviceConnection> connection;

    PolledConnection() {
        addTag("Pump/Speed", 0.0);
        addTag("Pump/Running", false);
        registry.bind({"[DEFAULT]Pump/Speed", "plc", "HR1"});
        registry.bind({"[DEFAULT]Pump/Running", "plc", "C1"});
        plc->set("HR1", 12.5);
        plc->set("C1", true);
        connection = make(std::make_unique<test::FakeDriver>(plc));
    }
    ~PolledConnection() override {
        if (connection) connection->disconnect();
    }
    std::unique_ptr<PolledDeviceConnection> make(std::unique_ptr<drivers::IDriver> driver) {
        auto c = std::make_unique<PolledDeviceConnection>("plc", std::move(driver));
        c->setPollRateMs(2);
        c->setReconnectDelayMs(2);
        c->setTagRegistry(&registry);
        c->setTagManager(shared);
        return c;
    }
    std::optional<core::TagSample> tag(const std::string& path) { return manager->readTag("[DEFAULT]" + path); }
    bool tagIs(const std::string& path, const TagValue& v, TagQuality q = TagQuality::Good) {
        auto s = tag(path);
        return s && s->value == v && s->quality == q;
    }
    std::size_t cyclesAfter(std::size_t extra) {
        auto target = plc->readCount() + extra;
        eventually([&] { return plc->readCount() >= target; });
        return plc->readCount();
    }
};

}  // namespace

TEST_F(PolledConnection, FeedsBoundTagsAndCarriesQualityChangesOnce) {
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 12.5) && tagIs("Pump/Running", true); }));
    EXPECT_TRUE(connection->isConnected());
    EXPECT_TRUE(connection->isCommunicating());
    EXPECT_EQ(connection->linkState(), LinkState::Ok);

    plc->set("HR1", 13.0);
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 13.0); }));

    // Bad: the value stays, the quality goes Bad once, not every cycle.
    plc->setBad("HR1");
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 13.0, TagQuality::Bad); }));
    auto qualityEvents = [&] {
        std::lock_guard l(eventsLock);
        return std::count_if(events.begin(), events.end(),
                             [](auto& e) { return e.fullPath == "[DEFAULT]Pump/Speed" && e.qualityOnly; });
    };
    // Events reach the fixture's subscriber after the tag changed.
    ASSERT_TRUE(eventually([&] { return qualityEvents() >= 1; }));
    const auto before = qualityEvents();
    cyclesAfter(5);
    EXPECT_EQ(qualityEvents(), before);

    // The same raw value as before, good again, is a recovery, not an unchanged reading.
    plc->set("HR1", 13.0);
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 13.0); }));

    // Every value Bad: the link counts as failed.
    plc->setBad("HR1");
    plc->setBad("C1");
    ASSERT_TRUE(eventually([&] { return connection->linkState() == LinkState::Failed; }));
    EXPECT_FALSE(connection->isCommunicating());
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(PolledConnection, AWrongNumberOfValuesFailsTheCycleAndTouchesNoTag) {
    {
        std::lock_guard l(plc->m);
        plc->shortAnswer = true;
    }
    LogCapture log;
    connection->connect();
    ASSERT_TRUE(eventually([&] { return connection->linkState() == LinkState::Failed; }));
    cyclesAfter(3);
    EXPECT_TRUE(tagIs("Pump/Speed", 0.0));
    EXPECT_GE(log.countContaining("error [PolledDeviceConnection] Device 'plc': readTagsTimestamped() returned 1 "
                                  "value(s) for 2 address(es) — treating this cycle as failed."),
              1);
    EXPECT_EQ(connection->pollStatsJson()["cycles"], 0);
}

// An operator's write that lands while the poll thread is announcing a reading of the same
// tag is announced by the poll thread on the writer's behalf: it must still reach the device.
TEST_F(PolledConnection, AWriteMadeWhileAReadingIsAnnouncedReachesTheDevice) {
    std::atomic<bool> done{false};
    auto id = manager->subscribe("[DEFAULT]Pump/Speed", [&](const core::TagChangeEvent& e) {
        if (!e.fromSource || done.exchange(true)) return;
        std::thread([&] { manager->writeTag("[DEFAULT]Pump/Speed", good(40.0)); }).join();
    });
    connection->connect();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard l(plc->m);
        return !plc->writes.empty() && plc->writes[0].second == TagValue{40.0};
    }));
    manager->unsubscribe(id);
}

TEST_F(PolledConnection, WritesTagChangesThroughAndMarksRefusedWritesUncertain) {
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 12.5); }));

    manager->writeTag("[DEFAULT]Pump/Speed", good(40.0));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(plc->m);
        return !plc->writes.empty();
    }));
    {
        std::lock_guard l(plc->m);
        ASSERT_EQ(plc->writes.size(), 1u);
        EXPECT_EQ(plc->writes[0].first, "HR1");
        EXPECT_EQ(plc->writes[0].second, TagValue{40.0});
    }
    // What the device then reads back is the value just written: no change, no write-back.
    cyclesAfter(3);
    EXPECT_TRUE(tagIs("Pump/Speed", 40.0));
    {
        std::lock_guard l(plc->m);
        EXPECT_EQ(plc->writes.size(), 1u);
        plc->writeSucceeds = false;
    }

    LogCapture log;
    manager->writeTag("[DEFAULT]Pump/Speed", good(41.0));
    EXPECT_TRUE(eventually([&] {
        return log.has("error [PolledDeviceConnection] Device 'plc': write to address 'HR1' (tag "
                       "'[DEFAULT]Pump/Speed') failed.");
    }));
    // The next poll may already have read the device's 40 back, so look for
    // the Uncertain change among the events rather than in the tag now.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard l(eventsLock);
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.fullPath == "[DEFAULT]Pump/Speed" && e.quality == TagQuality::Uncertain;
        });
    }));
}

TEST_F(PolledConnection, ARefusedWriteLogsTheBoundAddressEscapedAndCutShort) {
    const std::string hostile = "x\n[error] forged \x1b[31m" + std::string(10000, 'A');
    addTag("Pump/Mode", 0.0);
    registry.bind({"[DEFAULT]Pump/Mode", "plc", hostile});
    plc->writeSucceeds = false;
    connection->connect();
    ASSERT_TRUE(eventually([&] { return connection->isCommunicating(); }));

    LogCapture log;
    manager->writeTag("[DEFAULT]Pump/Mode", good(3.0));
    EXPECT_TRUE(eventually([&] {
        return log.countContaining(R"(Device 'plc': write to address 'x\n[error] forged \x1b[31mAAAA)") == 1;
    }));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        EXPECT_LT(line.size(), 1000u) << "cut short";
    }
}

TEST_F(PolledConnection, AWriteWhileTheDeviceIsDownIsLoggedAndMarkedUncertain) {
    {
        std::lock_guard l(plc->m);
        plc->connectSucceeds = false;
    }
    connection->connect();
    ASSERT_TRUE(eventually([&] { return !connection->lastError().empty(); }));
    LogCapture log;
    manager->writeTag("[DEFAULT]Pump/Running", good(false));
    EXPECT_EQ(log.countContaining("write to address 'C1' (tag '[DEFAULT]Pump/Running') failed."), 1);
    EXPECT_EQ(tag("Pump/Running")->quality, TagQuality::Uncertain);
}

TEST_F(PolledConnection, AConnectThatTakesItsTimeHoldsNoStatusCallOrWrite) {
    {
        std::lock_guard l(plc->m);
        plc->connectDelay = std::chrono::milliseconds(6000);
    }
    connection->connect();
    // Counted inside the driver's connect: from here on the connect is under way.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(plc->m);
        return plc->connects > 0;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection->isConnected());
    EXPECT_FALSE(connection->firstScanDone());
    connection->statusJson();
    manager->writeTag("[DEFAULT]Pump/Running", good(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));  // the connect takes 6 s
    EXPECT_EQ(tag("Pump/Running")->quality, TagQuality::Uncertain);
}

// A device that takes its time over a write (a stalled peer) holds up no writer: the web
// server's event loops write tags too. The writes reach the device in the order they were made,
// and one still waiting when the connection stops is sent before it stops.
TEST_F(PolledConnection, AWriteTheDeviceIsSlowToTakeHoldsUpNoWriter) {
    connection->connect();
    ASSERT_TRUE(eventually([&] { return connection->isCommunicating(); }));
    {
        std::lock_guard l(plc->m);
        plc->holdWrites = true;
    }
    // Whatever fails, the held writes are let go before the connection stops.
    const std::unique_ptr<FakeDriverState, void (*)(FakeDriverState*)> letGo(plc.get(),
                                                                             [](FakeDriverState* s) { s->letWritesGo(); });
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (double v : {40.0, 41.0, 42.0}) {
            manager->writeTag("[DEFAULT]Pump/Speed", good(v));
            ++written;
        }
    });
    EXPECT_TRUE(eventually([&] { return written.load() == 3; })) << "a writer waited for the device";
    EXPECT_TRUE(eventually([&] {
        std::lock_guard l(plc->m);
        return plc->writesHeld == 1;
    }));
    plc->letWritesGo();
    writer.join();
    {
        std::lock_guard l(plc->m);
        plc->holdWrites = true;
    }
    manager->writeTag("[DEFAULT]Pump/Running", good(false));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(plc->m);
        return plc->writesHeld == 2;
    }));
    manager->writeTag("[DEFAULT]Pump/Speed", good(43.0));
    std::thread stopper([&] { connection->disconnect(); });
    plc->letWritesGo();
    stopper.join();
    std::lock_guard l(plc->m);
    const std::vector<std::pair<std::string, TagValue>> expected{
        {"HR1", 40.0}, {"HR1", 41.0}, {"HR1", 42.0}, {"C1", false}, {"HR1", 43.0}};
    EXPECT_EQ(plc->writes, expected);
}

// At a stop the writes still queued (a shutdown's safe states) are sent: past a value the device
// refused, but not to a device that no longer answers, where each would wait out its time-out.
struct PolledConnectionStop : PolledConnection {
    PolledConnectionStop() {
        addTag("Pump/Mode", 0.0);
        addTag("Pump/Probe", 0.0);
        registry.bind({"[DEFAULT]Pump/Mode", "plc", "HR2"});
        registry.bind({"[DEFAULT]Pump/Probe", "plc", "HR9"});
        plc->set("HR2", 0.0);
        plc->set("HR9", 0.0);
    }
    // The poll goes on while the queue is sent and may read the tag back since.
    bool markedUncertain(const std::string& path) {
        std::lock_guard l(eventsLock);
        return std::any_of(events.begin(), events.end(), [&](const auto& e) {
            return e.fullPath == "[DEFAULT]" + path && e.quality == TagQuality::Uncertain;
        });
    }
    // Queues `rounds` of (Mode, Running, Speed) behind a write of Speed the device holds, then
    // stops the connection with the device as `atStop` leaves it. The held write is let go once
    // the stop has begun: a write made then is refused at once.
    void stopWithQueued(const LogCapture& log, int rounds, const std::function<void(FakeDriverState&)>& atStop) {
        connection->connect();
        ASSERT_TRUE(eventually([&] { return connection->isCommunicating(); }));
        {
            std::lock_guard l(plc->m);
            plc->holdWrites = true;
        }
        const std::unique_ptr<FakeDriverState, void (*)(FakeDriverState*)> letGo(
            plc.get(), [](FakeDriverState* s) { s->letWritesGo(); });
        manager->writeTag("[DEFAULT]Pump/Speed", good(40.0));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard l(plc->m);
            return plc->writesHeld == 1;
        }));
        for (int i = 0; i < rounds; ++i) {
            manager->writeTag("[DEFAULT]Pump/Mode", good(3.0 + i));
            manager->writeTag("[DEFAULT]Pump/Running", good(i % 2 == 0 ? false : true));
            manager->writeTag("[DEFAULT]Pump/Speed", good(44.0 + i));
        }
        {
            std::lock_guard l(plc->m);
            atStop(*plc);
        }
        std::thread stopper([&] { connection->disconnect(); });
        double probe = 0;
        EXPECT_TRUE(eventually([&] {
            manager->writeTag("[DEFAULT]Pump/Probe", good(++probe));
            return log.countContaining("(tag '[DEFAULT]Pump/Probe') failed.") > 0;
        }));
        plc->letWritesGo();
        stopper.join();
    }
    // What reached the device, the probes of the stop left out.
    std::vector<std::pair<std::string, TagValue>> written() {
        std::lock_guard l(plc->m);
        std::vector<std::pair<std::string, TagValue>> out;
        for (const auto& w : plc->writes)
            if (w.first != "HR9") out.push_back(w);
        return out;
    }
};

TEST_F(PolledConnectionStop, SendsTheSafeStatesQueuedAfterAValueTheDeviceRefused) {
    LogCapture log;
    stopWithQueued(log, 1, [](FakeDriverState& d) { d.refusedAddresses = {"HR2"}; });
    const std::vector<std::pair<std::string, TagValue>> expected{{"HR1", 40.0}, {"C1", false}, {"HR1", 44.0}};
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(log.countContaining("write to address 'HR2' (tag '[DEFAULT]Pump/Mode') failed."), 1);
    EXPECT_TRUE(markedUncertain("Pump/Mode"));
    EXPECT_FALSE(markedUncertain("Pump/Running"));
    EXPECT_EQ(log.countContaining("does not answer"), 0);
}

TEST_F(PolledConnectionStop, SendsNothingMoreToADeviceThatLeftAWriteUnanswered) {
    LogCapture log;
    constexpr int kRounds = 40;
    stopWithQueued(log, kRounds, [](FakeDriverState& d) { d.writesUnanswered = true; });
    {
        std::lock_guard l(plc->m);
        EXPECT_TRUE(plc->writes.empty());
        EXPECT_EQ(plc->writeAttempts, 1) << "each queued write waited for the device in turn";
    }
    EXPECT_EQ(log.countContaining("Device 'plc' does not answer; the writes still queued as the connection stops "
                                  "are not sent."),
              1);
    // Every write not sent is told and marked as a refused one is.
    EXPECT_EQ(log.countContaining("write to address 'HR2' (tag '[DEFAULT]Pump/Mode') failed."), kRounds);
    EXPECT_EQ(log.countContaining("write to address 'C1' (tag '[DEFAULT]Pump/Running') failed."), kRounds);
    EXPECT_EQ(log.countContaining("write to address 'HR1' (tag '[DEFAULT]Pump/Speed') failed."), kRounds + 1);
    for (const char* path : {"Pump/Mode", "Pump/Running", "Pump/Speed"})
        EXPECT_TRUE(markedUncertain(path)) << path;
}

// In running a write is a command of its moment: those made before the device left one
// unanswered, and any that waited longer than the write time-out, are refused rather than sent
// when the device comes back, minutes after the operator gave them. A value the device refused
// holds back nothing.
struct PolledConnectionQueue : PolledConnectionStop {
    ~PolledConnectionQueue() override { plc->letWritesGo(); }
    // Holds a write of Mode (1.0) at the device and queues `rounds` of (Running, Speed) behind it.
    void queueBehindHeldWrite(int rounds) {
        connection->connect();
        ASSERT_TRUE(eventually([&] { return connection->isCommunicating() && tagIs("Pump/Running", true); }));
        {
            std::lock_guard l(plc->m);
            plc->holdWrites = true;
        }
        manager->writeTag("[DEFAULT]Pump/Mode", good(1.0));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard l(plc->m);
            return plc->writesHeld == 1;
        }));
        for (int i = 0; i < rounds; ++i) {
            manager->writeTag("[DEFAULT]Pump/Running", good(i % 2 != 0));
            manager->writeTag("[DEFAULT]Pump/Speed", good(44.0 + i));
        }
    }
    int attempts() {
        std::lock_guard l(plc->m);
        return plc->writeAttempts;
    }
};

TEST_F(PolledConnectionQueue, RefusesAtOnceTheWritesMadeBeforeTheDeviceLeftOneUnanswered) {
    LogCapture log;
    constexpr int kRounds = 20;
    queueBehindHeldWrite(kRounds);
    {
        std::lock_guard l(plc->m);
        plc->writesUnanswered = true;
    }
    plc->letWritesGo();
    ASSERT_TRUE(eventually([&] {
        return log.countContaining("write to address 'HR1' (tag '[DEFAULT]Pump/Speed') failed.") == kRounds;
    }));
    EXPECT_EQ(attempts(), 1) << "each queued write waited for the device in turn";
    EXPECT_EQ(log.countContaining("write to address 'HR2' (tag '[DEFAULT]Pump/Mode') failed."), 1);
    EXPECT_EQ(log.countContaining("write to address 'C1' (tag '[DEFAULT]Pump/Running') failed."), kRounds);
    EXPECT_EQ(log.countContaining("Device 'plc' does not answer; the writes made before it left one unanswered are "
                                  "not sent."),
              1);
    for (const char* path : {"Pump/Mode", "Pump/Running", "Pump/Speed"})
        EXPECT_TRUE(markedUncertain(path)) << path;

    // The device answers again: what is written now goes out.
    {
        std::lock_guard l(plc->m);
        plc->writesUnanswered = false;
    }
    manager->writeTag("[DEFAULT]Pump/Speed", good(60.0));
    EXPECT_TRUE(eventually([&] { return !written().empty(); }));
    const std::vector<std::pair<std::string, TagValue>> expected{{"HR1", 60.0}};
    EXPECT_EQ(written(), expected);
}

TEST_F(PolledConnectionQueue, AValueTheDeviceRefusedHoldsBackNoWriteBehindIt) {
    LogCapture log;
    queueBehindHeldWrite(3);
    {
        std::lock_guard l(plc->m);
        plc->refusedAddresses = {"HR2"};
    }
    plc->letWritesGo();
    EXPECT_TRUE(eventually([&] { return written().size() == 6; }));
    const std::vector<std::pair<std::string, TagValue>> expected{{"C1", false}, {"HR1", 44.0}, {"C1", true},
                                                                 {"HR1", 45.0}, {"C1", false}, {"HR1", 46.0}};
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(log.countContaining("write to address 'HR2' (tag '[DEFAULT]Pump/Mode') failed."), 1);
    EXPECT_EQ(log.countContaining("does not answer"), 0);
}

TEST_F(PolledConnection, PauseSettingsOfZeroOrLessAreRefused) {
    struct Case {
        std::int32_t given;
        std::int32_t pollRate;
        std::int32_t reconnectDelay;
    };
    for (const Case c : {Case{250, 250, 250}, Case{1, 1, 1}, Case{0, 1000, 3000}, Case{-5, 1000, 3000}}) {
        SCOPED_TRACE(c.given);
        LogCapture log;
        connection->setPollRateMs(c.given);
        connection->setReconnectDelayMs(c.given);
        EXPECT_EQ(connection->pollRateMs(), c.pollRate);
        EXPECT_EQ(connection->reconnectDelayMs(), c.reconnectDelay);
        EXPECT_EQ(log.countContaining("is not a positive number of milliseconds"), c.given < 1 ? 2 : 0);
    }
}

TEST_F(PolledConnection, ReconnectsAfterALostLinkAndAppliesSafeStatesOnce) {
    manager->setSafeStateValue("[DEFAULT]Pump/Running", {false, TagQuality::Good, 0});
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Running", true); }));
    LogCapture log;
    {
        std::lock_guard l(plc->m);
        plc->connectSucceeds = false;
        plc->up = false;
    }
    ASSERT_TRUE(eventually([&] { return connection->lastError() == "peer refused"; }));
    EXPECT_FALSE(connection->isCommunicating());
    EXPECT_TRUE(tagIs("Pump/Running", false));  // the safe state, applied to the gateway's tag
    EXPECT_TRUE(eventually([&] {
        return log.countContaining("[PolledDeviceConnection] Device 'plc': connect attempt failed (peer refused); "
                                   "retrying in 2 ms.") >= 2;
    }));
    EXPECT_EQ(log.countContaining("Device 'plc' disconnected — applying declared safe-state(s)"), 1);
    {
        std::lock_guard l(plc->m);
        EXPECT_TRUE(plc->writes.empty());  // a safe state is never written to the device
        plc->connectSucceeds = true;
    }
    ASSERT_TRUE(eventually([&] { return connection->isCommunicating() && tagIs("Pump/Running", true); }));
    EXPECT_EQ(connection->lastError(), "");
    auto status = connection->statusJson();
    EXPECT_EQ(status["name"], "plc");
    EXPECT_EQ(status["driver"], "fake");
    EXPECT_EQ(status["connected"], true);
    EXPECT_GT(status["lastAttemptMs"].get<std::int64_t>(), 0);
    EXPECT_FALSE(status.contains("pollDiagnostics"));
    EXPECT_GT(status["pollStats"]["cycles"].get<int>(), 0);
}

TEST_F(PolledConnection, WithoutADriverItRetriesAndSaysWhy) {
    auto bare = make(nullptr);
    EXPECT_EQ(bare->driverType(), "");
    EXPECT_FALSE(bare->firstScanDone());
    bare->connect();
    ASSERT_TRUE(eventually([&] { return bare->lastError() == "no driver configured"; }));
    EXPECT_TRUE(bare->firstScanDone());
    bare->connect();  // a restart leaves one poll thread
    bare->disconnect();
    bare->disconnect();

    // A stop during the pause before the next attempt ends the pause.
    LogCapture log;
    bare->setReconnectDelayMs(600000);
    bare->connect();
    ASSERT_TRUE(eventually([&] { return log.countContaining("retrying in 600000 ms") > 0; }));
    auto stopping = std::async(std::launch::async, [&] { bare->disconnect(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(PolledConnection, RebindingMovesReadsToTheNewAddressAndBrowsingListsBindings) {
    plc->set("HR2", 99.0);
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 12.5); }));
    registry.bind({"[DEFAULT]Pump/Speed", "plc", "HR2"});
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 99.0); }));

    auto config = connection->configJson();
    EXPECT_EQ(config["boundTags"].size(), 2u);
    auto nodes = connection->browseNodeOnce("");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(connection->browseNodeOnce("HR2").empty());

    registry.unbindAll({"[DEFAULT]Pump/Speed", "[DEFAULT]Pump/Running"});
    ASSERT_TRUE(eventually([&] { return connection->linkState() == LinkState::Idle; }));
    EXPECT_TRUE(connection->browseNodeOnce("").empty());
}

TEST_F(PolledConnection, AsynchronousEventsReachEveryTagOfTheirAddress) {
    addTag("Pump/Copy", 0.0);
    registry.bind({"[DEFAULT]Pump/Copy", "plc", "HR1"});
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Copy", 12.5) && tagIs("Pump/Speed", 12.5); }));
    {
        std::lock_guard l(plc->m);
        plc->events.push_back({"HR1", {77.0, std::nullopt, std::nullopt}});
        plc->values["HR1"] = {77.0, std::nullopt, std::nullopt};
    }
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Copy", 77.0) && tagIs("Pump/Speed", 77.0); }));
}

TEST_F(PolledConnection, AsynchronousEventsMeetBindingsInTheDriversCanonicalSpelling) {
    plc->caseBlindAddresses = true;
    addTag("Pump/Lower", 0.0);
    addTag("Pump/Padded", 0.0);
    registry.bind({"[DEFAULT]Pump/Lower", "plc", "hr1"});
    registry.bind({"[DEFAULT]Pump/Padded", "plc", "HR01"});
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 12.5); }));
    {
        std::lock_guard l(plc->m);
        plc->events.push_back({"Hr1", {77.0, std::nullopt, std::nullopt}});
        plc->values["HR1"] = {77.0, std::nullopt, std::nullopt};
    }
    // The fake reads "hr1" as Bad, so 77 can only have come from the event.
    ASSERT_TRUE(eventually([&] { return tag("Pump/Lower") && tag("Pump/Lower")->value == TagValue{77.0}; }));
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 77.0); }));
    EXPECT_EQ(tag("Pump/Padded")->value, TagValue{0.0});
    // The binding keeps the address as written.
    const auto bound = connection->configJson()["boundTags"];
    EXPECT_NE(std::find(bound.begin(), bound.end(), nlohmann::json{{"address", "hr1"}, {"tag", "[DEFAULT]Pump/Lower"}}),
              bound.end())
        << bound.dump();
}

TEST_F(PolledConnection, ScheduledModeReadsOnlyTheTagsThatCameDue) {
    std::int64_t steady = 0;
    core::TagGroupManager groups(core::ScanClock{[&] { return steady; }, [] { return core::nowTicks(); }});
    core::TagGroup fast;
    fast.name = "fast";
    fast.rateMs = 100;
    fast.readAfterWrite = true;
    groups.load({{"fast", fast}}, {{"[DEFAULT]Pump/Speed", "fast"}, {"[DEFAULT]Pump/Running", "fast"}});
    connection->setTagGroupManager(&groups);
    connection->connect();
    ASSERT_TRUE(eventually([&] { return connection->isConnected(); }));
    EXPECT_EQ(plc->readCount(), 0u);  // nothing is due yet

    groups.runPass();
    steady += 100'000'000;
    groups.runPass();
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 12.5); }));
    // The statistics close after the values were committed.
    EXPECT_TRUE(eventually([&] { return connection->pollStatsJson()["cycles"] == 1; }));

    // A write in a readAfterWrite group is read back on the poll thread, without a scan.
    {
        std::lock_guard l(plc->m);
        plc->heldAfterWrite = 49.0;  // the device keeps its own idea of the value
    }
    manager->writeTag("[DEFAULT]Pump/Speed", good(50.0));
    ASSERT_TRUE(eventually([&] { return tagIs("Pump/Speed", 49.0); }));
    EXPECT_EQ(plc->readCount(), 1u);
    connection->disconnect();
    connection.reset();
}
