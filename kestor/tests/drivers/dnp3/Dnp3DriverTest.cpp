// The DNP3 driver against the outstation fixture on loopback; every capture is read back by
// Wireshark's dissector.
#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "drivers/dnp3/Dnp3Capture.h"
#include "drivers/dnp3/Dnp3Driver.h"
#include "drivers/dnp3/Dnp3Outstation.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::Dnp3Outstation;

namespace {

// Gives each test its own outstation on loopback and, through start(), a connected driver.
// Whatever a test sends ends up in the capture that TearDown() checks, so even a test of damaged
// or missing replies must leave a capture that passes.
class Dnp3DriverTest : public ::testing::Test {
protected:
    // Values are derived from the index so that a mixed-up point shows: CT3 is 3007, AI4 is 20,
    // AO3 is -3, and odd binary inputs are on. BI5 and AI9 are the offline points.
    void SetUp() override {
        station = std::make_unique<Dnp3Outstation>(dir / "dnp3.pcap");
        station->configure([](Dnp3Outstation::Behaviour& b) {
            for (int i = 0; i < 8; ++i) b.binaryInputs.push_back({i % 2 == 1, i != 5});
            for (int i = 0; i < 4; ++i) b.binaryOutputs.push_back({i == 2, true});
            for (std::uint32_t i = 0; i < 5; ++i) b.counters.push_back({i * 1000 + 7, true});
            for (int i = 0; i < 10; ++i) b.analogInputs.push_back({i * 10 - 20, i != 9});
            for (int i = 0; i < 4; ++i) b.analogOutputs.push_back({-i, true});
        });
    }
    void TearDown() override {
        // The driver goes first, so that it is gone before the capture is read. The station has to
        // stay alive, because the check asks it for the capture path and the functions it saw.
        driver.reset();
        ostrel::test::expectCleanDnp3Capture(*station);
    }

    Dnp3Config config() const {
        Dnp3Config c;
        c.host = "127.0.0.1";
        c.port = station->port();
        c.timeoutMs = 2000;
        return c;
    }
    // Builds a driver from config() after an optional change and connects it. A second call
    // destroys the earlier driver, so references from previous calls must not be used afterwards.
    // A failed connect is recorded with EXPECT, as ASSERT can't be used in a function that returns
    // a value.
    Dnp3Driver& start(const std::function<void(Dnp3Config&)>& change = {}) {
        auto c = config();
        if (change) change(c);
        driver = std::make_unique<Dnp3Driver>(c);
        EXPECT_TRUE(driver->connect()) << driver->lastError();
        return *driver;
    }
    std::string where() const { return "127.0.0.1:" + std::to_string(station->port()); }
    std::size_t requestCount() { return station->requests().size(); }

    // Members are destroyed in reverse order: the driver, then the station, then the directory
    // that holds the station's capture.
    ostrel::test::TempDir dir;
    std::unique_ptr<Dnp3Outstation> station;
    std::unique_ptr<Dnp3Driver> driver;
};

// An empty quality stands for a good value, and an empty timestamp means the device gave no time.
DriverValue good(TagValue v) { return {std::move(v), std::nullopt, std::nullopt}; }
// The default of false is what a point that couldn't be read comes back with.
DriverValue bad(TagValue v = false) { return {std::move(v), std::nullopt, TagQuality::Bad}; }

void expectValues(const std::vector<DriverValue>& got, const std::vector<DriverValue>& want, const std::string& why) {
    // Guards the indexing below. ASSERT leaves just this helper, so the calling test goes on after
    // a mismatch.
    ASSERT_EQ(got.size(), want.size()) << why;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].value, want[i].value) << why << " #" << i;
        EXPECT_EQ(got[i].quality, want[i].quality) << why << " #" << i;
        EXPECT_EQ(got[i].sourceTimestampMs, want[i].sourceTimestampMs) << why << " #" << i;
    }
}

}  // namespace

TEST_F(Dnp3DriverTest, ResetsTheLinkAndReadsClassZeroInEveryVariation) {
    LogCapture log;
    auto& d = start();
    EXPECT_TRUE(log.has("info [Dnp3Driver] Connected to '" + where() +
                        "' (master=1, outstation=10) — link reset acknowledged"));
    EXPECT_EQ(d.driverType(), "dnp3");
    EXPECT_EQ(d.lastError(), "");
    // Connected already: nothing is sent.
    const auto frames = station->masterFrames().size();
    // connect() on a live connection returns true without a second link reset, which the unchanged
    // frame count proves.
    EXPECT_TRUE(d.connect());
    EXPECT_EQ(station->masterFrames().size(), frames);
    EXPECT_EQ(station->linkResets(), 1);

    // The last three fail in different ways: BI200 is well formed but the station has no such
    // point, BI999 is beyond index 255, and XX1 has an unknown prefix. One bad address must not
    // spoil the others.
    const std::vector<std::string> addresses{"BI1", "bi5", "bo2", "CT3", "AI004", "ai9", "AO1", "BI200", "BI999", "XX1"};
    struct Variations {
        std::uint8_t bi, ct, ai, ao;
    };
    // The first round uses binary inputs with flags and 32-bit numbers, the second packed inputs
    // and 16-bit numbers. The values must come out alike; just the quality of BI5 changes.
    for (const auto v : {Variations{2, 1, 1, 1}, Variations{1, 2, 2, 2}}) {
        station->configure([&](Dnp3Outstation::Behaviour& b) {
            b.binaryInputVariation = v.bi;
            b.counterVariation = v.ct;
            b.analogInputVariation = v.ai;
            b.analogOutputVariation = v.ao;
        });
        const auto why = "g1v" + std::to_string(v.bi);
        // Packed binary inputs carry no flags: every point counts as online.
        expectValues(d.readTagsTimestamped(addresses, 2000),
                     {good(true), v.bi == 1 ? good(true) : bad(true), good(true), good(std::int64_t{3007}),
                      good(std::int32_t{20}), bad(std::int32_t{70}), good(std::int32_t{-1}), bad(), bad(), bad()},
                     why);
        // readTags() returns bare values: the offline AI9 still gives 70, and a point that can't
        // be read gives false. Telling that false from a real one takes readTagsTimestamped().
        EXPECT_EQ(d.readTags(addresses, 2000),
                  (std::vector<TagValue>{true, true, true, std::int64_t{3007}, std::int32_t{20}, std::int32_t{70},
                                         std::int32_t{-1}, false, false, false}));
    }
    EXPECT_TRUE(log.has("error [Dnp3Driver] readTagsTimestamped(): no matching point for 'BI200' in the Class-0 "
                        "response"));
    EXPECT_TRUE(log.has("error [Dnp3Driver] readTagsTimestamped() rejected malformed address 'BI999'"));
    EXPECT_EQ(d.readTag("ai3", 2000), TagValue{std::int32_t{10}});
    expectValues({d.readValue("CT0", 2000)}, {good(std::int64_t{7})}, "readValue");

    // Nothing to read: no request.
    const auto before = requestCount();
    // With no valid address left the driver must not poll at all, and the unchanged request count
    // below shows it.
    EXPECT_EQ(d.readTags({"XX1", "BI"}, 2000), (std::vector<TagValue>{false, false}));
    expectValues(d.readTagsTimestamped({"B7"}, 2000), {bad()}, "malformed only");
    EXPECT_EQ(requestCount(), before);

    // Class 0 polls carry consecutive sequence numbers, each with an event poll after it.
    const auto reads = station->requestsOf(1);
    // The first read uses sequence 0 for Class 0 and 1 for the events, so the next Class 0 poll
    // carries 2.
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(reads[0].fragment, (std::vector<std::uint8_t>{0xC0, 0x01, 0x3C, 0x01, 0x06}));
    EXPECT_EQ(reads[1].fragment,
              (std::vector<std::uint8_t>{0xC1, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06}));
    EXPECT_EQ(reads[2].fragment, (std::vector<std::uint8_t>{0xC2, 0x01, 0x3C, 0x01, 0x06}));
    // A valid address is brought to one spelling, while text that parse() refuses comes back
    // unchanged.
    EXPECT_EQ(d.canonicalAddress("bi007"), "BI7");
    EXPECT_EQ(d.canonicalAddress("BI300"), "BI300");
    EXPECT_EQ(d.canonicalAddress("tank level"), "tank level");

    d.disconnect();
    EXPECT_FALSE(d.isConnected());
    LogCapture offline;
    EXPECT_EQ(d.readTags({"BI1", "AI1"}, 2000), (std::vector<TagValue>{false, false}));
    // One line for the whole call, not one for each address.
    EXPECT_EQ(offline.count("error [Dnp3Driver] readTags() called while disconnected"), 1);
}

TEST_F(Dnp3DriverTest, ConnectFailuresRecordTheirReason) {
    // One way of answering the link reset, with the lastError() and the log line it must lead to.
    struct Case {
        std::function<void(Dnp3Outstation::Behaviour&)> behaviour;
        std::string error;  // empty: connects
        std::string line;
    };
    const std::string at = where();
    const Case cases[] = {
        {[](auto& b) { b.resetReply = Dnp3Outstation::ResetReply::Nack; },
         "outstation did not ACK the link-layer reset (prm=0, function=1)",
         "error [Dnp3Driver] expected an ACK (prm=0, function=0) to RESET_LINK_STATES from '" + at +
             "', got prm=false function=1"},
        // An ACK meant for another master is not this master's answer.
        {[](auto& b) {
             b.resetReply = Dnp3Outstation::ResetReply::Nack;
             b.strayAckFirst = true;
         },
         "outstation did not ACK the link-layer reset (prm=0, function=1)",
         "debug [Dnp3Driver] ignoring a link frame addressed to 2 (this master is 1)"},
        {[](auto& b) { b.resetReply = Dnp3Outstation::ResetReply::Silent; },
         "no response to RESET_LINK_STATES from '" + at + "'",
         "error [Dnp3Driver] no ACK to RESET_LINK_STATES from '" + at + "'"},
        {[](auto& b) { b.ackSource = 11; }, "",
         "warning [Dnp3Driver] ACK to RESET_LINK_STATES came from link address 11 (configured outstation is 10) — "
         "continuing, but check the configured outstationAddress"},
    };
    for (const auto& c : cases) {
        // The rows share one station, so the reset replies return to normal before the row's own
        // change is applied. Otherwise the Nack of one row would still be in force in the next.
        station->configure([&](auto& b) {
            b.resetReply = Dnp3Outstation::ResetReply::Ack;
            b.strayAckFirst = false;
            b.ackSource.reset();
            c.behaviour(b);
        });
        LogCapture log;
        auto cfg = config();
        // Keeps the row with the silent station short, as that one has to wait for the timeout.
        cfg.timeoutMs = 300;
        Dnp3Driver d(cfg);
        // An empty error marks the row that connects. An ACK from address 11 in place of 10 draws
        // a warning but is accepted.
        EXPECT_EQ(d.connect(), c.error.empty()) << c.line;
        EXPECT_EQ(d.isConnected(), c.error.empty());
        EXPECT_EQ(d.lastError(), c.error);
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }

    // Nobody listening, and a name that does not resolve.
    const int closedPort = ostrel::test::freeTcpPort();
    Dnp3Config refused = config();
    refused.port = static_cast<std::uint16_t>(closedPort);
    refused.timeoutMs = 500;
    Dnp3Driver nobody(refused);
    EXPECT_FALSE(nobody.connect());
    EXPECT_EQ(nobody.lastError(), "TCP connect refused or timed out at '127.0.0.1:" + std::to_string(closedPort) + "'");
    Dnp3Config unknown = config();
    unknown.host = "plc.invalid";
    // The injected lookup fails at once, so the test doesn't depend on how the machine resolves
    // names.
    Dnp3Driver nowhere(unknown, [](const std::string&, const std::string&, int, const std::atomic<bool>*)
                                    -> std::expected<AddrInfoList, LookupFailure> {
        return std::unexpected(LookupFailure::NotFound);
    });
    EXPECT_FALSE(nowhere.connect());
    EXPECT_EQ(nowhere.lastError(), "cannot resolve host 'plc.invalid:" + std::to_string(station->port()) + "'");
}

TEST_F(Dnp3DriverTest, TakesMultiFragmentResponsesAndSkipsWhatIsNotTheAnswer) {
    auto& d = start();
    // One point of each kind, so a response split over fragments has to be put together in full
    // before all four values are there.
    const std::vector<std::string> addresses{"BI3", "CT1", "AI2", "AO3"};
    const std::vector<DriverValue> want{good(true), good(std::int64_t{1007}), good(std::int32_t{0}),
                                        good(std::int32_t{-3})};
    // Spread over three fragments, each asking for a confirmation; stale, continuation and
    // stray fragments (the latter for another master, with other values) go before the answer.
    station->configure([](auto& b) {
        b.class0Fragments = 3;
        b.conOnResponses = true;
        b.staleFirst = true;
        b.continuationFirst = true;
        b.strayResponseFirst = true;
    });
    LogCapture log;
    expectValues(d.readTagsTimestamped(addresses, 2000), want, "three fragments");
    EXPECT_TRUE(d.isConnected());
    // The first request on this connection has sequence 0. The stale reply carries 15, the number
    // before 0 in a 4-bit count.
    EXPECT_TRUE(log.has("debug [Dnp3Driver] ignoring a stale/duplicate response (sequence 15, waiting for 0)"));
    EXPECT_TRUE(log.has("debug [Dnp3Driver] ignoring a continuation fragment received before its FIR fragment"));
    EXPECT_TRUE(log.has("debug [Dnp3Driver] ignoring a link frame addressed to 2 (this master is 1)"));
    // Every fragment with CON is confirmed with its own sequence; the event poll's reply too.
    std::vector<std::vector<std::uint8_t>> confirms;
    // The last confirmation may reach the station after the read has returned, hence the wait. The
    // expected order is 0, 1, 2 for the three Class 0 fragments, then 1 for the event poll's
    // reply, whose request had sequence 1.
    ASSERT_TRUE(station->waitFor([](auto& s) { return s.requestsOf(0).size() >= 4; }));
    for (const auto& r : station->requestsOf(0)) confirms.push_back(r.fragment);
    EXPECT_EQ(confirms, (std::vector<std::vector<std::uint8_t>>{{0xC0, 0x00}, {0xC1, 0x00}, {0xC2, 0x00}, {0xC1, 0x00}}));

    // Frames of other kinds or from another link address are passed over within the deadline.
    station->configure([](auto& b) {
        b.class0Fragments = 1;
        b.conOnResponses = false;
        b.staleFirst = b.continuationFirst = b.strayResponseFirst = false;
    });
    // An ACK without user data, which isn't an application frame.
    ASSERT_TRUE(station->injectRaw(Dnp3Outstation::linkFrame(0x00, 1, 10, {})));
    // 0xC2 carries sequence 2, the very number the next poll uses, so source address 11 is what
    // gives this reply away. Accepting it would end the read with an empty response.
    ASSERT_TRUE(station->injectRaw(Dnp3Outstation::linkFrame(0x44, 1, 11, {0xC0, 0xC2, 0x81, 0x00, 0x00})));
    expectValues(d.readTagsTimestamped(addresses, 2000), want, "foreign frames");
    EXPECT_TRUE(log.has("debug [Dnp3Driver] ignoring non-application link frame (prm=false, function=0)"));
    EXPECT_TRUE(log.has("debug [Dnp3Driver] ignoring a link frame from address 11 (expected outstation 10)"));

    // A second fragment that jumps a sequence number ends the connection.
    station->configure([](auto& b) {
        b.class0Fragments = 2;
        b.skipSequence = true;
    });
    // The two reads so far used sequences 0 to 3, so this poll has 4. Its second fragment should
    // carry 5 and arrives with 6. None of the first fragment's values may be returned.
    expectValues(d.readTagsTimestamped(addresses, 2000), {bad(), bad(), bad(), bad()}, "out of sequence");
    EXPECT_TRUE(log.has("error [Dnp3Driver] application-fragment sequence out of order (expected 5, got 6)"));
    EXPECT_FALSE(d.isConnected());

    // More than 16 fragments: refused, and the connection with them.
    station->configure([](auto& b) {
        b.skipSequence = false;
        // One more than the 16 fragments the driver accepts.
        b.class0Fragments = 17;
    });
    // The same driver object can connect again after it has dropped a connection.
    ASSERT_TRUE(d.connect());
    expectValues(d.readTagsTimestamped(addresses, 2000), {bad(), bad(), bad(), bad()}, "17 fragments");
    EXPECT_TRUE(log.has("error [Dnp3Driver] response exceeded 16 application fragments — aborting the transaction"));
    EXPECT_FALSE(d.isConnected());
}

TEST_F(Dnp3DriverTest, EventPollsReplaceValuesWithTheDevicesTime) {
    // With class 2 off, the event poll checked below must leave out the header for variation 3 and
    // keep those for 2 and 4.
    auto& d = start([](auto& c) { c.pollClass2Events = false; });
    using Event = Dnp3Outstation::Event;
    station->pushEvent(Event{32, 3, 4, 444, true, 1'700'000'000'000});
    station->pushEvent(Event{2, 2, 1, 0, true, 1'700'000'000'500});
    station->pushEvent(Event{32, 3, 4, 445, false, 1'700'000'001'000});  // later: wins, offline
    station->pushEvent(Event{32, 1, 2, 222, true, 0});                     // no time
    station->pushEvent(Event{32, 3, 8, 888, true, 1'700'000'002'000});     // a point nobody asked for
    // AI4 has two events and the later one supplies value, time and the bad quality together. The
    // event turns BI1 from true to false. AI2 gets its event's value without a time, AI3 and CT2
    // have no event and keep their Class 0 values, and the event for AI8 appears nowhere.
    expectValues(d.readTagsTimestamped({"AI4", "BI1", "ai2", "AI3", "CT2"}, 2000),
                 {{std::int32_t{445}, 1'700'000'001'000, TagQuality::Bad},
                  {false, 1'700'000'000'500, std::nullopt},
                  good(std::int32_t{222}),
                  good(std::int32_t{10}),
                  good(std::int64_t{2007})},
                 "events");
    EXPECT_EQ(station->requestsOf(1).back().fragment,
              (std::vector<std::uint8_t>{0xC1, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x04, 0x06}));

    // An event response the driver cannot parse leaves the Class 0 values.
    LogCapture log;
    station->configure([](auto& b) { b.iin = {0x00, 0x00}; });
    station->pushEvent(Event{32, 2, 4, 1, true, 0});  // 16-bit analog events are not decoded
    // The event carried 1 for AI4. It is lost with the failed parse, and the value of 20 from
    // Class 0 stays good.
    expectValues(d.readTagsTimestamped({"AI4"}, 2000), {good(std::int32_t{20})}, "unparsed events");
    EXPECT_TRUE(log.has("error [Dnp3Driver] readTagsTimestamped(): event-class response parse failed — unrecognized "
                        "event object group 32 variation 2 (Class-0 values still returned)"));

    // Thinned event polls: every third successful cycle, counted from the first.
    auto& every3 = start([](auto& c) { c.eventPollEveryNCycles = 3; });
    // Byte 3 of a request is the variation of the first object header: 1 is Class 0, anything else
    // an event poll. The conditional picks one of the two counters and the increment applies to
    // that one.
    const auto polls = [&] {
        int classZero = 0, events = 0;
        for (const auto& r : station->requestsOf(1)) (r.fragment[3] == 1 ? classZero : events)++;
        return std::pair{classZero, events};
    };
    // Counted as differences, because the station's list still holds the polls of the first
    // driver.
    const auto [c0, e0] = polls();
    for (int i = 0; i < 7; ++i) every3.readTagsTimestamped({"AI1"}, 2000);
    const auto [c1, e1] = polls();
    EXPECT_EQ(c1 - c0, 7);
    // Cycles 1, 4 and 7 of the seven poll events.
    EXPECT_EQ(e1 - e0, 3);
}

TEST_F(Dnp3DriverTest, UnsolicitedResponsesAreConfirmedAndHandedOutByAddress) {
    auto& d = start();
    using Event = Dnp3Outstation::Event;
    // Between polls: waiting on the socket, taken by the next pollAsyncEvents.
    station->sendUnsolicited(Dnp3Outstation::analogEventObjects({Event{32, 3, 3, 333, true, 1'700'000'000'000}}));
    std::vector<AsyncEvent> events;
    // The response may not have arrived at the first attempt, so polling repeats until an event
    // comes. The events are collected outside the lambda, as a poll hands them out once.
    ASSERT_TRUE(station->waitFor([&](auto&) {
        auto more = d.pollAsyncEvents(50);
        events.insert(events.end(), more.begin(), more.end());
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].address, "AI3");
    EXPECT_EQ(events[0].value.value, TagValue{std::int32_t{333}});
    EXPECT_EQ(events[0].value.sourceTimestampMs, 1'700'000'000'000);
    ASSERT_TRUE(station->waitFor([](auto& s) { return !s.requestsOf(0).empty(); }));
    // 0xD0 is a confirmation with the UNS bit and sequence 0, the number of the first unsolicited
    // response.
    EXPECT_EQ(station->requestsOf(0).back().fragment, (std::vector<std::uint8_t>{0xD0, 0x00}));

    // During a transaction: drained, confirmed, and first in the next pollAsyncEvents; static
    // points come under their own names (a counter as CT4).
    station->configure([](auto& b) { b.unsolicitedBeforeResponse = true; });
    // Group 20 variation 1, range 4 to 4, flag 0x01 for online, then 0x2A = 42 in four bytes.
    station->sendUnsolicited({0x14, 0x01, 0x00, 0x04, 0x04, 0x01, 0x2A, 0x00, 0x00, 0x00});
    LogCapture log;
    // AI1 is 1 * 10 - 20 = -10. The unsolicited counter arriving first must neither be taken for
    // the answer nor be lost.
    expectValues(d.readTagsTimestamped({"AI1"}, 2000), {good(std::int32_t{-10})}, "drained");
    EXPECT_TRUE(log.has("debug [Dnp3Driver] draining an unsolicited response (seq 1)"));
    EXPECT_EQ(station->requestsOf(0).back().fragment, (std::vector<std::uint8_t>{0xD1, 0x00}));
    events = d.pollAsyncEvents(50);
    // The drained response was kept for this call, although its confirmation had already gone out
    // during the read.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].address, "CT4");
    EXPECT_EQ(events[0].value.value, TagValue{std::int64_t{42}});
    EXPECT_FALSE(events[0].value.quality);

    // Objects the driver cannot decode are logged and dropped whole.
    station->configure([](auto& b) { b.unsolicitedBeforeResponse = false; });
    station->sendUnsolicited({0x0C, 0x01, 0x17, 0x01, 0x00, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Each round polls first and then looks in the log, because decoding happens inside
    // pollAsyncEvents().
    ASSERT_TRUE(station->waitFor([&](auto&) {
        d.pollAsyncEvents(50);
        return log.countContaining("failed to decode an unsolicited response's object data") > 0;
    }));
    EXPECT_TRUE(log.has("warning [Dnp3Driver] failed to decode an unsolicited response's object data: unrecognized "
                        "event object group 12 variation 1"));
    // Object data that can't be decoded costs just its own events. The framing was intact, so the
    // connection stays.
    EXPECT_TRUE(d.isConnected());
}

TEST_F(Dnp3DriverTest, InternalIndicationsLandInLastErrorWhileValuesFlow) {
    auto& d = start();
    // A restart takes the lead when an overflow is reported with it, and the full list of names
    // follows. 0x0E has just the three class-event bits, which aren't a condition. As the last row
    // it also shows that the text of the row before is cleared.
    const std::tuple<std::uint8_t, std::uint8_t, std::string> cases[] = {
        {0x80, 0x00, "outstation reports device restart (IIN1.7): DEVICE_RESTART"},
        {0x90, 0x08, "outstation reports device restart (IIN1.7): DEVICE_RESTART,NEED_TIME,EVENT_BUFFER_OVERFLOW"},
        {0x00, 0x08, "outstation event buffer overflow (IIN2.3) — events may have been lost"},
        {0x10, 0x02, "outstation Internal Indications: NEED_TIME,OBJECT_UNKNOWN"},
        {0x0E, 0x00, ""},
    };
    for (const auto& [iin1, iin2, error] : cases) {
        station->configure([&](auto& b) { b.iin = {iin1, iin2}; });
        // The indications affect lastError() alone; values keep their good quality.
        expectValues(d.readTagsTimestamped({"BI1", "AI3"}, 2000), {good(true), good(std::int32_t{10})}, error);
        EXPECT_EQ(d.lastError(), error);
    }
}

TEST_F(Dnp3DriverTest, BrokenOrSilentOutstationsEndTheConnection) {
    auto& d = start();
    LogCapture log;
    // A data block with a bad CRC: the frame is refused and the link with it.
    auto broken = Dnp3Outstation::linkFrame(0x44, 1, 10, {0xC0, 0xC0, 0x81, 0x00, 0x00});
    // Byte 10 is the first one after the header, so the header passes and the data block's CRC
    // fails. The frame is sent before the read starts, and the read meets it first.
    broken[10] ^= 0x01;
    ASSERT_TRUE(station->injectRaw(broken));
    expectValues(d.readTagsTimestamped({"BI1"}, 2000), {bad()}, "bad CRC");
    EXPECT_TRUE(log.has("error [Dnp3Driver] link-frame parse failed: data block CRC mismatch at offset 10"));
    EXPECT_FALSE(d.isConnected());

    // A fragment that never ends is refused before it can pin memory.
    ASSERT_TRUE(d.connect());
    // Transport sequence of the segments below. It stays in order, so that size is the one reason
    // for refusal.
    std::uint8_t seq = 0;
    // Each segment adds 249 bytes and none carries FIN, so the 33rd brings the total to 33 * 249 =
    // 8217 and passes the limit of 8192. Forty are sent, which is more than enough.
    for (int i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> user{static_cast<std::uint8_t>((i == 0 ? 0x40 : 0) | seq)};
        user.resize(250, 0x11);
        station->injectRaw(Dnp3Outstation::linkFrame(0x44, 1, 10, user));
        seq = static_cast<std::uint8_t>((seq + 1) & 0x3F);
    }
    expectValues(d.readTagsTimestamped({"BI1"}, 2000), {bad()}, "endless fragment");
    EXPECT_TRUE(log.has("error [Dnp3Driver] application fragment exceeds 8192 bytes — refusing it"));
    EXPECT_FALSE(d.isConnected());

    // Silence: the read times out, the connection closes; a reconnect works once it answers.
    ASSERT_TRUE(d.connect());
    station->configure([](auto& b) { b.silent = true; });
    // The 300 ms given to this call bound the wait, not the 2000 ms of the config.
    expectValues(d.readTagsTimestamped({"BI1"}, 300), {bad()}, "silent");
    EXPECT_TRUE(log.has("error [Dnp3Driver] TCP recv timed out"));
    EXPECT_FALSE(d.isConnected());
    // A silent station doesn't answer the link reset either, so connecting fails until it speaks
    // again.
    EXPECT_FALSE(d.connect());
    station->configure([](auto& b) { b.silent = false; });
    ASSERT_TRUE(d.connect());
    expectValues(d.readTagsTimestamped({"BI1"}, 2000), {good(true)}, "answering again");
    // The peer closes: pollAsyncEvents notices at once.
    station->dropConnection();
    // The close needs a moment to arrive, so polling repeats. No read or write is needed for the
    // driver to notice it.
    ASSERT_TRUE(station->waitFor([&](auto&) {
        d.pollAsyncEvents(50);
        return !d.isConnected();
    }));
}

TEST_F(Dnp3DriverTest, DirectOperateSendsOneCommandAndChecksItsEcho) {
    auto& d = start([](auto& c) { c.controlMode = Dnp3ControlMode::DirectOperate; });
    ASSERT_TRUE(d.writeTag("BO3", 2000, true));
    // Function 5 is DIRECT_OPERATE. One request per write is what sets this mode apart from the
    // select and operate pair.
    auto ops = station->requestsOf(5);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].fragment, (std::vector<std::uint8_t>{0xC0, 0x05, 0x0C, 0x01, 0x17, 0x01, 0x03, 0x03, 0x01, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0}));
    // Read back through the protocol, which shows that the station acted on the command.
    EXPECT_EQ(d.readTag("BO3", 2000), TagValue{true});

    // Values to binary latches: what is sent, and what is refused before any I/O.
    struct Case {
        TagValue value;
        std::optional<std::uint8_t> code;  // LATCH_ON 3, LATCH_OFF 4
    };
    // A finite number other than zero latches on and zero latches off, negative zero included.
    // NaN, infinity and text have no on or off meaning and are refused.
    const Case binary[] = {{1.0, 3},
                           {0.0, 4},
                           {-0.0f, 4},
                           {std::int64_t{5}, 3},
                           {std::int32_t{0}, 4},
                           {false, 4},
                           {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                           {std::numeric_limits<float>::infinity(), std::nullopt},
                           {std::string("on"), std::nullopt}};
    for (const auto& c : binary) {
        LogCapture log;
        // The station keeps its requests across rows, so each row compares with the count before
        // its own write.
        const auto before = station->requestsOf(5).size();
        EXPECT_EQ(d.writeTag("bo1", 2000, c.value), c.code.has_value());
        const auto after = station->requestsOf(5);
        if (c.code) {
            ASSERT_EQ(after.size(), before + 1);
            // Byte 7 is the control code, after control, function, four bytes of object header and
            // the index.
            EXPECT_EQ(after.back().fragment[7], *c.code);
        } else {
            EXPECT_EQ(after.size(), before);
            EXPECT_TRUE(log.has("error [Dnp3Driver] writeTag('bo1') rejected — value not representable as a binary "
                                "control"));
        }
    }
    // The rows probe the 32-bit limits: 2147483647 and -2147483648 fit, 2147483648 doesn't,
    // whether integer or floating point. 1.5 is refused, not rounded. A bool counts as a number,
    // so true is sent as 1, while text is refused even if it reads as one.
    const std::pair<TagValue, std::optional<std::int32_t>> analog[] = {
        {std::int64_t{2147483647}, 2147483647},
        {std::int64_t{2147483648}, std::nullopt},
        {2147483648.0, std::nullopt},
        {1.5, std::nullopt},
        {-2147483648.0, -2147483647 - 1},
        {true, 1},
        {std::string("7"), std::nullopt},
    };
    for (const auto& [value, sent] : analog) {
        LogCapture log;
        EXPECT_EQ(d.writeTag("AO1", 2000, value), sent.has_value());
        if (sent) {
            const auto f = station->requestsOf(5).back().fragment;
            ASSERT_EQ(f.size(), 12u);
            EXPECT_EQ(f[2], 41);
            // Bytes 7 to 10 hold the value, low byte first. Making the top byte unsigned makes the
            // whole expression unsigned, and the cast restores the sign: 00 00 00 80 becomes
            // -2147483648.
            EXPECT_EQ(static_cast<std::int32_t>(f[7] | f[8] << 8 | f[9] << 16 | static_cast<std::uint32_t>(f[10]) << 24),
                      *sent);
        } else {
            EXPECT_TRUE(log.has("error [Dnp3Driver] writeTag('AO1') rejected — value not representable as a 32-bit "
                                "analog output"));
        }
    }
    // The last accepted write was true, sent as 1; the refused text after it left the point alone.
    EXPECT_EQ(d.readTag("AO1", 2000), TagValue{std::int32_t{1}});

    LogCapture log;
    // These addresses parse well, but their types fail isWritable(), so the message differs from
    // the one for a malformed address.
    for (const char* input : {"BI1", "AI1", "CT1"}) {
        EXPECT_FALSE(d.writeTag(input, 2000, 1));
        EXPECT_TRUE(log.has(std::string("error [Dnp3Driver] writeTag('") + input +
                            "') rejected — this object type is read-only in DNP3"));
    }
    EXPECT_FALSE(d.writeTag("BO300", 2000, true));
    EXPECT_TRUE(log.has("error [Dnp3Driver] writeTag() rejected malformed address 'BO300'"));
    // The command arrives and is answered, but status 4 in the echo must still make writeTag()
    // return false.
    station->configure([](auto& b) { b.directOperateStatus = 4; });
    EXPECT_FALSE(d.writeTag("BO2", 2000, false));
    EXPECT_TRUE(log.has("error [Dnp3Driver] writeTag(BO2) DIRECT_OPERATE rejected by outstation — not-supported"));
    d.disconnect();
    EXPECT_FALSE(d.writeTag("BO2", 2000, false));
    EXPECT_TRUE(log.has("error [Dnp3Driver] writeTag('BO2') failed — not connected"));
}

TEST_F(Dnp3DriverTest, SelectBeforeOperateRefusesStaleOrMismatchedSelects) {
    auto& d = start();
    // The default mode: the write succeeds if the select is accepted, its echo matches, and the
    // operate that follows is accepted too.
    ASSERT_TRUE(d.writeTag("AO2", 2000, 77));
    auto selects = station->requestsOf(3);
    auto operates = station->requestsOf(4);
    ASSERT_EQ(selects.size(), 1u);
    ASSERT_EQ(operates.size(), 1u);
    // The operate uses the next sequence number, kept to four bits, so 15 would be followed by 0.
    // 0xC0 adds FIR and FIN.
    EXPECT_EQ(operates[0].control, ((selects[0].control + 1) & 0x0F) | 0xC0);
    // Past control and function the two requests must be equal byte for byte, because DNP3 has an
    // outstation operate just what was selected.
    EXPECT_EQ(std::vector<std::uint8_t>(selects[0].fragment.begin() + 2, selects[0].fragment.end()),
              std::vector<std::uint8_t>(operates[0].fragment.begin() + 2, operates[0].fragment.end()));
    EXPECT_EQ(d.readTag("AO2", 2000), TagValue{std::int32_t{77}});

    struct Case {
        std::function<void(Dnp3Outstation::Behaviour&)> behaviour;
        std::string address;
        std::string line;
        // Whether an OPERATE goes out at all. A fault in the select step has to stop the sequence
        // before anything is switched.
        bool operates;
    };
    // The altered echo is tried on a binary and on an analog output, as the two carry different
    // objects to compare.
    const Case cases[] = {
        {[](auto& b) { b.selectStatus = 2; }, "BO1", "writeTag(BO1) SELECT rejected by outstation — no-select", false},
        {[](auto& b) { b.operateStatus = 4; }, "BO1", "writeTag(BO1) OPERATE rejected by outstation — not-supported",
         true},
        {[](auto& b) { b.alterSelectEcho = true; }, "BO1",
         "writeTag(BO1) SELECT echo did not match the command sent — refusing to OPERATE", false},
        {[](auto& b) { b.alterSelectEcho = true; }, "AO3",
         "writeTag(AO3) SELECT echo did not match the command sent — refusing to OPERATE", false},
        {[](auto& b) { b.splitControlReply = true; }, "BO1",
         "writeTag(BO1) SELECT got an unexpected multi-fragment response", false},
    };
    for (const auto& c : cases) {
        // Clears what earlier rows set, so that each row shows one fault.
        station->configure([&](auto& b) {
            b.selectStatus = b.operateStatus = 0;
            b.alterSelectEcho = b.splitControlReply = false;
            c.behaviour(b);
        });
        LogCapture log;
        const auto before = station->requestsOf(4).size();
        // true fits both kinds of output: latch on for BO, 1 for AO.
        EXPECT_FALSE(d.writeTag(c.address, 2000, true)) << c.line;
        EXPECT_EQ(log.countContaining("[Dnp3Driver] " + c.line), 1) << c.line;
        EXPECT_EQ(station->requestsOf(4).size(), before + (c.operates ? 1 : 0)) << c.line;
        // A refused control is an answer, not a broken link. The rows that follow use the same
        // connection.
        EXPECT_TRUE(d.isConnected()) << c.line;
    }

    // A select answered after 150 ms with a select timeout of 100 ms is stale: no OPERATE.
    station->configure([](auto& b) {
        b.splitControlReply = false;
        b.selectDelayMs = 150;
    });
    // Replaces the driver behind d. The station's delay was set before this, and it applies to
    // selects, so connecting isn't slowed by the limit of 100 ms.
    auto& strict = start([](auto& c) { c.selectTimeoutMs = 100; });
    LogCapture log;
    const auto before = station->requestsOf(4).size();
    // The select itself is accepted within the 2000 ms allowed for the call; the time it took is
    // the reason for the refusal.
    EXPECT_FALSE(strict.writeTag("BO0", 2000, true));
    // The message is matched in two parts because the measured time between them varies from run
    // to run.
    EXPECT_EQ(log.countContaining("[Dnp3Driver] writeTag(BO0) SELECT took "), 1);
    EXPECT_EQ(log.countContaining("ms, exceeding the configured select timeout of 100 ms — refusing to OPERATE on a "
                                  "stale select"),
              1);
    EXPECT_EQ(station->requestsOf(4).size(), before);
}
