// The S7 driver against libsnap7's server on loopback, with a relay that shows the frames.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <bit>
#include <future>
#include <thread>

#include "core/TagValuePrinter.h"
#include "drivers/s7/ConnectsUnderWay.h"
#include "drivers/s7/S7Driver.h"
#include "drivers/s7/S7Server.h"
#include "drivers/s7/TpktRelay.h"
#include "drivers/s7/ScriptedPeer.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/SuiteSetUp.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::S7Server;
using ostrel::test::TpktRelay;
using Clock = std::chrono::steady_clock;

namespace {

// The slot is left unset, so the family decides it: the default S7-300 gives slot 2. pduSize is an
// int for the callers' convenience and is narrowed here, so it must fit 16 bits.
S7DriverConfig configFor(std::uint16_t port, int pduSize = 960, S7Family family = S7Family::S7_300) {
    S7DriverConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.family = family;
    c.pduSize = static_cast<std::uint16_t>(pduSize);
    c.timeoutMs = 2000;
    return c;
}

std::string where(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A value that was read well carries no quality at all; the failed reads in these tests carry Bad.
bool good(const DriverValue& v) { return !v.quality.has_value(); }

// One server serves all tests of this suite, so what a test writes stays for the next. The writing
// test therefore uses DB10, marker bytes from 30 on and Q3, away from the cells that the reading
// tests expect. The test that stops its server creates its own.
class S7DriverLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ostrel::test::suiteSetUp(setUpError_, [] { server_ = new S7Server(); });
    }
    static inline std::string setUpError_;
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Has to come first: if the server's constructor threw, server_ is still null and the next
        // line would dereference it.
        OSTREL_ASSERT_SUITE_SET_UP(setUpError_);
        ASSERT_TRUE(server_->running());
    }
    static S7Server* server_;
};
S7Server* S7DriverLive::server_ = nullptr;

}  // namespace

TEST_F(S7DriverLive, ConnectsAndReadsEveryAddressForm) {
    TpktRelay relay(server_->port());
    // The driver is pointed at the relay's port, not the server's, so that its frames can be
    // counted and inspected.
    S7Driver driver(configFor(relay.port()));
    LogCapture log;
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    // The search text stops before the negotiated size, which depends on the server's answer as
    // well.
    EXPECT_EQ(log.countContaining("info [S7Driver] Connected to '" + where(relay.port()) +
                                  "' (rack=0, slot=2, negotiated PDU size "),
              1);
    EXPECT_TRUE(driver.isConnected());
    EXPECT_EQ(driver.lastError(), "");
    EXPECT_EQ(driver.driverType(), "siemens-s7");
    EXPECT_TRUE(driver.connect());  // already up: no traffic
    // Two frames make up a connect: the COTP connection request and the Setup Communication. The
    // count is taken after the second connect(), which must not have added any.
    EXPECT_EQ(relay.frames().size(), 2u);

    // The expected types matter as much as the numbers: bytes and words arrive as int32, DINT as
    // int64, REAL as float. The same two bytes at DBW8, FF FE, are -2 as INT and 65534 as WORD.
    // DBB6 holds 8, so bit 3 is set and bit 2 is not; MB0 holds 0x81, so bits 0 and 7 are set.
    const std::pair<const char*, TagValue> cases[] = {
        {"DB1.DBW0", std::int32_t{1234}},
        {"DB1.DBD2", 1.5f},
        {"DB1.DBX6.3", true},
        {"DB1.DBX6.2", false},
        {"DB1.DBB6", std::int32_t{8}},
        {"DB1.DBW8", std::int32_t{-2}},
        {"DB1.DBW8:WORD", std::int32_t{65534}},
        {"db1.dbw8:uint", std::int32_t{65534}},
        {"DB1.DBD10:DINT", std::int64_t{-1}},
        {"DB1.DBB14", std::int32_t{200}},
        {"DB1.DBD16:DINT", std::int64_t{123456789}},
        {"DB1.DBW1:WORD", std::int32_t{0xD23F}},  // unaligned: low byte of DBW0, first of DBD2
        {"MB0", std::int32_t{0x81}},
        {"M0.0", true},
        {"M0.1", false},
        {"M0.7", true},
        {"MW2", std::int32_t{0x1234}},
        {"MW2:UINT", std::int32_t{0x1234}},
        {"MD4", 2.25f},
        {"MD8:DINT", std::int64_t{-100000}},
        {"I0.0", true},
        {"I0.1", false},
        {"I0.2", true},
        {"Q1.7", true},
        {"Q1.6", false},
    };
    std::vector<std::string> addresses;
    for (const auto& [address, value] : cases) addresses.emplace_back(address);
    const auto values = driver.readTagsTimestamped(addresses, 2000);
    ASSERT_EQ(values.size(), addresses.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(good(values[i])) << addresses[i];
        EXPECT_FALSE(values[i].sourceTimestampMs) << addresses[i];
        EXPECT_EQ(values[i].value, cases[i].second) << addresses[i];
    }
    // 0x04 is the function code of Read Var. The 25 addresses go out as 20 + 5, because a request
    // carries at most 20 items even where the PDU has room for more.
    EXPECT_EQ(relay.itemCounts(0x04), (std::vector<int>{20, 5}));

    EXPECT_EQ(driver.readTag("DB1.DBW0", 2000), TagValue(std::int32_t{1234}));
    EXPECT_EQ(driver.readTags({"MW2", "I0.1"}, 2000), (std::vector<TagValue>{std::int32_t{0x1234}, false}));
    EXPECT_TRUE(good(driver.readValue("Q1.7", 2000)));

    // Every request carries the next PDU reference, the Setup Communication the first.
    const auto frames = relay.frames();
    // Starts at 1 because frame 0 is the COTP connection request, which has no S7 header. In the
    // others 4 bytes of TPKT, 3 of COTP and 4 of S7 header come first, so the reference is in
    // bytes 11 and 12, high byte first.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i][11] << 8 | frames[i][12], static_cast<int>(i)) << "frame " << i;
}

TEST_F(S7DriverLive, TheFamilyChoosesTheSlotWhenNoneIsSet) {
    const std::tuple<S7Family, int, int> cases[] = {
        {S7Family::S7_300, -1, 2}, {S7Family::S7_400, -1, 2}, {S7Family::S7_1200, -1, 1},
        {S7Family::S7_1500, -1, 1}, {S7Family::S7_1500, 3, 3},
    };
    for (const auto& [family, slot, effective] : cases) {
        // A new relay for each case, so that its first frame is this case's connection request.
        TpktRelay relay(server_->port());
        auto config = configFor(relay.port(), 960, family);
        config.slot = slot;
        S7Driver driver(config);
        LogCapture log;
        ASSERT_TRUE(driver.connect()) << driver.lastError();
        // Byte 21 is the low byte of the called TSAP, which holds rack * 32 + slot. With rack 0 it
        // is the slot itself.
        EXPECT_EQ(relay.frames().front()[21], effective);
        EXPECT_EQ(log.countContaining("(rack=0, slot=" + std::to_string(effective) + ", negotiated"), 1);
    }
}

TEST_F(S7DriverLive, BatchesFollowTheNegotiatedPduSize) {
    std::vector<std::string> addresses;
    for (int i = 0; i < 45; ++i) addresses.push_back("DB1.DBB" + std::to_string(i));
    // A read request takes 12 bytes plus 12 per item. With 240 bytes (240 - 12) / 12 = 19 items
    // fit, so 45 addresses go as 19, 19 and 7. With 960 there would be room for 79, and the limit
    // of 20 applies.
    for (auto [requested, expected] : {std::pair{240, std::vector<int>{19, 19, 7}},
                                       std::pair{960, std::vector<int>{20, 20, 5}}}) {
        TpktRelay relay(server_->port());
        S7Driver driver(configFor(relay.port(), requested));
        LogCapture log;
        ASSERT_TRUE(driver.connect()) << driver.lastError();
        EXPECT_EQ(log.countContaining("negotiated PDU size " + std::to_string(requested) + ")"), 1);
        const auto values = driver.readTagsTimestamped(addresses, 2000);
        ASSERT_EQ(values.size(), 45u);
        for (const auto& v : values) EXPECT_TRUE(good(v));
        // DBB0 is the high byte of DBW0, whose 1234 is 0x04D2. Together with DBB14 it shows that
        // results stand at the position of their address.
        EXPECT_EQ(values[0].value, TagValue(std::int32_t{0x04}));
        EXPECT_EQ(values[14].value, TagValue(std::int32_t{200}));
        EXPECT_EQ(relay.itemCounts(0x04), expected) << requested;
    }
}

TEST(S7DriverPlan, CutsPositionsIntoBatchesThatFitThePdu) {
    // Returns the batch sizes and checks on the way that the batches, read one after the other,
    // hold the positions 0, 1, 2 and so on, with none skipped or repeated.
    auto sizes = [](std::size_t items, int pdu) {
        std::vector<std::size_t> out;
        std::size_t next = 0;
        for (const auto& b : S7Driver::planBatches(items, pdu)) {
            out.push_back(b.size());
            for (auto k : b) EXPECT_EQ(k, next++);
        }
        return out;
    };
    EXPECT_EQ(sizes(45, 240), (std::vector<std::size_t>{19, 19, 7}));
    EXPECT_EQ(sizes(45, 960), (std::vector<std::size_t>{20, 20, 5}));
    // 30 bytes leave room for one item, as (30 - 12) / 12 = 1. With 12 and 23 bytes not even one
    // fits, yet each batch still gets one item; a batch size of 0 would make no progress.
    EXPECT_EQ(sizes(3, 30), (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(sizes(2, 12), (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(sizes(2, 23), (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(sizes(40, 65535), (std::vector<std::size_t>{20, 20}));
    EXPECT_TRUE(S7Driver::planBatches(0, 960).empty());
}

TEST_F(S7DriverLive, AMissingDbFailsOnlyItsOwnItem) {
    TpktRelay relay(server_->port());
    S7Driver driver(configFor(relay.port()));
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    LogCapture log;
    // Mixes three outcomes in one call: DB99 is refused by the server, DB70000 by the address
    // parser, and the other two succeed. Each result must stand at the place of its address,
    // although the parser's refusal leaves four items in the request.
    const auto values =
        driver.readTagsTimestamped({"DB99.DBW0", "DB1.DBW0", "DB70000.DBW0", "DB99.DBB1", "DB1.DBD2"}, 2000);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0].quality, TagQuality::Bad);
    EXPECT_EQ(values[1].value, TagValue(std::int32_t{1234}));
    EXPECT_TRUE(good(values[1]));
    EXPECT_EQ(values[2].quality, TagQuality::Bad);
    EXPECT_EQ(values[3].quality, TagQuality::Bad);
    EXPECT_EQ(values[4].value, TagValue(1.5f));
    EXPECT_TRUE(good(values[4]));
    EXPECT_TRUE(log.has("error [S7Driver] readTags() item 'DB99.DBW0' failed — Object does not exist"));
    EXPECT_TRUE(log.has("error [S7Driver] readTags() item 'DB99.DBB1' failed — Object does not exist"));
    EXPECT_TRUE(log.has("error [S7Driver] readTags() rejected malformed address 'DB70000.DBW0'"));
    EXPECT_EQ(relay.itemCounts(0x04), std::vector<int>{4});  // the rejected one never went out
    // An error for a single item is a valid answer, so it must not cost the connection.
    EXPECT_TRUE(driver.isConnected());
    // readTag() returns a bare value and has no quality to give, so a failed read comes back as
    // false. A caller who must tell that from a real false needs readValue().
    EXPECT_EQ(driver.readTag("DB99.DBW0", 2000), TagValue(false));
}

TEST_F(S7DriverLive, WritesEachTypeIntoTheServersMemory) {
    TpktRelay relay(server_->port());
    S7Driver driver(configFor(relay.port()));
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    // index is the DB number, and 0 for areas that have none. bytes is the server's memory, high
    // byte first. readBack is separate because reading follows the address and not the written
    // value: the double 1.5 comes back as a float, and the integer 1 written to Q3.3 as true.
    struct Case {
        const char* address;
        TagValue value;
        int area;
        int index;
        int offset;
        std::vector<std::uint8_t> bytes;
        TagValue readBack;
    };
    // The DB10 and marker ranges do not overlap, so no row disturbs another. DBW15 is an odd
    // offset and takes the float 7.0, which is accepted because it is whole. A bit shows up as its
    // mask: bit 5 of M40 as 0x20, bit 3 of Q3 as 0x08.
    const Case cases[] = {
        {"DB10.DBX0.1", true, srvAreaDB, 10, 0, {0x02}, true},
        {"DB10.DBB1", std::int32_t{200}, srvAreaDB, 10, 1, {0xC8}, std::int32_t{200}},
        {"DB10.DBW2", std::int32_t{-2}, srvAreaDB, 10, 2, {0xFF, 0xFE}, std::int32_t{-2}},
        {"DB10.DBW4:WORD", std::int64_t{65000}, srvAreaDB, 10, 4, {0xFD, 0xE8}, std::int32_t{65000}},
        {"DB10.DBD6", 1.5, srvAreaDB, 10, 6, {0x3F, 0xC0, 0x00, 0x00}, 1.5f},
        {"DB10.DBD10:DINT", std::int32_t{-100000}, srvAreaDB, 10, 10,
         S7Server::be32(static_cast<std::uint32_t>(-100000)), std::int64_t{-100000}},
        {"DB10.DBW15", 7.0f, srvAreaDB, 10, 15, {0x00, 0x07}, std::int32_t{7}},
        {"MB30", std::int32_t{1}, srvAreaMK, 0, 30, {0x01}, std::int32_t{1}},
        {"MW32:UINT", std::int32_t{0x1234}, srvAreaMK, 0, 32, {0x12, 0x34}, std::int32_t{0x1234}},
        {"MD34", 2.25f, srvAreaMK, 0, 34, S7Server::be32(std::bit_cast<std::uint32_t>(2.25f)), 2.25f},
        {"M40.5", true, srvAreaMK, 0, 40, {0x20}, true},
        {"Q3.3", std::int32_t{1}, srvAreaPA, 0, 3, {0x08}, true},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(driver.writeTag(c.address, 2000, c.value)) << c.address;
        // Looks at the server's memory before reading back through the driver. A byte order that
        // was wrong in both directions would pass the read-back alone.
        EXPECT_EQ(server_->bytes(c.area, c.index, c.offset, static_cast<int>(c.bytes.size())), c.bytes) << c.address;
        EXPECT_EQ(driver.readTag(c.address, 2000), c.readBack) << c.address;
    }
    // Clearing a bit leaves its neighbours alone.
    server_->put(srvAreaDB, 10, 20, {0xFF});
    // Bit 4 has the mask 0x10, so 0xFF becomes 0xEF.
    EXPECT_TRUE(driver.writeTag("DB10.DBX20.4", 2000, false));
    EXPECT_EQ(server_->db(10, 20, 1), std::vector<std::uint8_t>{0xEF});

    // Each write is one Write Var of one item.
    EXPECT_EQ(relay.itemCounts(0x05), std::vector<int>(std::size(cases) + 1, 1));

    // Refused before any traffic, with the codec's line and the driver's.
    relay.clear();
    LogCapture log;
    EXPECT_FALSE(driver.writeTag("DB10.DBW2", 2000, std::string("12")));
    EXPECT_TRUE(log.has("error [S7Protocol] Cannot write a string value to an S7 address"));
    EXPECT_TRUE(log.has("error [S7Driver] writeTag('DB10.DBW2') rejected — value not representable for this type"));
    EXPECT_FALSE(driver.writeTag("DB10.DBW2", 2000, std::int32_t{70000}));
    EXPECT_TRUE(log.has("error [S7Protocol] Refusing to write a value that does not fit an S7 INT/WORD (out of "
                        "range, fractional, or not finite)"));
    // Two, because the string and the 70000 are both refused with this same line; the codec's line
    // before it tells them apart.
    EXPECT_EQ(log.count("error [S7Driver] writeTag('DB10.DBW2') rejected — value not representable for this type"), 2);
    EXPECT_FALSE(driver.writeTag("DB70000.DBW0", 2000, std::int32_t{1}));
    EXPECT_TRUE(log.has("error [S7Driver] writeTag() rejected malformed address 'DB70000.DBW0'"));
    // The relay was cleared before these refusals, so an empty list shows that none of the three
    // sent a frame.
    EXPECT_TRUE(relay.frames().empty());
    // DBW2 still holds the -2 from the table.
    EXPECT_EQ(server_->db(10, 2, 2), (std::vector<std::uint8_t>{0xFF, 0xFE}));

    // A write the server refuses is false with its reason.
    EXPECT_FALSE(driver.writeTag("DB99.DBW0", 2000, std::int32_t{1}));
    EXPECT_TRUE(log.has("error [S7Driver] writeTag('DB99.DBW0') failed — Object does not exist"));
    EXPECT_TRUE(driver.isConnected());
}

TEST(S7Driver, ServerStopClosesTheLinkAndARestartBringsItBack) {
    // Has its own server because it stops it; the shared one would fail for the tests that follow.
    S7Server own({});
    ASSERT_TRUE(own.running());
    auto config = configFor(own.port());
    config.timeoutMs = 500;
    S7Driver driver(config);
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    EXPECT_EQ(driver.readTag("DB1.DBW0", 1000), TagValue(std::int32_t{1234}));

    own.stop();
    LogCapture log;
    // The first call after the stop discovers the loss. Both items become Bad, the link is given
    // up, and the log has one line for the batch instead of one per item.
    const auto values = driver.readTagsTimestamped({"DB1.DBW0", "DB1.DBD2"}, 1000);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].quality, TagQuality::Bad);
    EXPECT_EQ(values[1].quality, TagQuality::Bad);
    EXPECT_FALSE(driver.isConnected());
    EXPECT_EQ(log.countContaining("[S7Driver] readTags() batch of 2 item(s) failed — transaction I/O error"), 1);

    // The driver does not reconnect by itself in these steps: reads and writes report that there
    // is no connection until connect() succeeds.
    EXPECT_FALSE(driver.connect());
    EXPECT_EQ(driver.lastError(), "TCP connect refused or timed out at '" + where(own.port()) + "'");
    EXPECT_TRUE(log.has("error [S7Driver] TCP connect failed to '" + where(own.port()) + "'"));
    EXPECT_FALSE(driver.writeTag("DB1.DBW0", 1000, std::int32_t{1}));
    EXPECT_TRUE(log.has("error [S7Driver] writeTag('DB1.DBW0') failed — not connected"));
    EXPECT_EQ(driver.readTagsTimestamped({"DB1.DBW0", "MW2"}, 1000).size(), 2u);
    // One line for a call with two addresses; the result still has one entry for each.
    EXPECT_EQ(log.count("error [S7Driver] readTags() called while disconnected"), 1);

    // The driver's configuration is unchanged, so the server must come back on the same port.
    ASSERT_TRUE(own.restart());
    // The link is already down, so this also covers disconnect() on a closed driver. The connect()
    // that follows must clear the last error.
    driver.disconnect();
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    EXPECT_EQ(driver.lastError(), "");
    EXPECT_EQ(driver.readTag("DB1.DBW0", 1000), TagValue(std::int32_t{1234}));
}

TEST(S7Driver, ANameThatDoesNotResolveIsReportedAsSuch) {
    auto config = configFor(102);
    // The top-level domain .invalid is reserved for names that do not exist, so the test does not
    // depend on a particular DNS zone.
    config.host = "no-such-host.invalid";
    S7Driver driver(config);
    LogCapture log;
    EXPECT_FALSE(driver.connect());
    EXPECT_EQ(driver.lastError(), "cannot resolve host 'no-such-host.invalid:102'");
    EXPECT_TRUE(log.has("error [S7Driver] DNS/address resolution failed for 'no-such-host.invalid:102'"));
}

// A name lookup that does not answer holds none of the device's other callers.
TEST(S7Driver, ASlowNameLookupHoldsNoOtherCaller) {
    // entered tells the test that connect() has reached the lookup; release lets the lookup go on.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto lookup = [&entered, released](const std::string&, const std::string&, int,
                                       const std::atomic<bool>*) -> std::expected<AddrInfoList, LookupFailure> {
        // A promise takes its value once, so this lookup can serve a single call; a second would
        // throw.
        entered.set_value();
        released.wait_for(std::chrono::seconds(30));
        return std::unexpected(LookupFailure::NotFound);
    };
    S7Driver driver(configFor(102), lookup);
    auto connecting = std::async(std::launch::async, [&driver] { return driver.connect(); });
    // Sets the promise on every way out, a failed assertion included. It is declared after
    // connecting and so destroyed before it. The other way round, the future's destructor would
    // wait for a connect() that is itself still waiting for the release.
    struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
    } releaseOnExit{release};
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // While connect() sits in the lookup there is no link, so the read and the write have to fail.
    // A thread of their own lets the test put a time limit on them and on the disconnect.
    auto others = std::async(std::launch::async, [&driver] {
        const bool read = good(driver.readValue("DB1.DBW0", 500));
        const bool wrote = driver.writeTag("DB1.DBW0", 500, TagValue(std::int32_t{1}));
        driver.disconnect();
        return !read && !wrote && !driver.isConnected();
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a read, write or disconnect waited on the name lookup";
    EXPECT_TRUE(others.get());
}

TEST(S7Driver, APeerThatRefusesTheConnectionIsReported) {
    ostrel::test::ScriptedPeer peer([](auto& p, int fd) {
        if (p.readFrame(fd).empty()) return;
        // A frame of 11 bytes whose COTP code 0x80 is a Disconnect Request, sent where the
        // connection confirm is expected. The socket stays open afterwards, so the error can come
        // from this frame and not from a closed connection.
        p.send(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00});
        p.holdOpen(fd);
    });
    // The S7-1500 has slot 1, which is the slot that the error text below names.
    auto config = configFor(peer.port(), 960, S7Family::S7_1500);
    S7Driver driver(config);
    LogCapture log;
    EXPECT_FALSE(driver.connect());
    EXPECT_FALSE(driver.isConnected());
    EXPECT_EQ(driver.lastError(),
              "COTP connection rejected (rack=0, slot=1): Connection rejected by peer (Disconnect Request)");
    EXPECT_TRUE(log.has("error [S7Driver] COTP connection rejected: Connection rejected by peer (Disconnect Request)"));
}

TEST(S7Driver, EveryExchangeHasOneDeadline) {
    // The answer to a read trickles in a byte every 150 ms: the exchange ends at its deadline,
    // not at a time-out per byte.
    ostrel::test::ScriptedPeer peer([](auto& p, int fd) {
        if (!p.handshake(fd) || p.readFrame(fd).empty()) return;
        // A complete and correct answer of 27 bytes with the value 0x04D2 = 1234 and reference 2,
        // the one after the Setup Communication's. Nothing but its pace can make the read fail: 27
        // * 150 ms is about 4 s.
        const std::vector<std::uint8_t> answer{0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00,
                                               0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x04,
                                               0x01, 0xFF, 0x04, 0x00, 0x10, 0x04, 0xD2};
        for (auto b : answer) {
            // Lets the peer be stopped in the middle of the trickle instead of after its last
            // byte.
            if (p.stopping()) return;
            p.send(fd, {b});
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        p.holdOpen(fd);
    });
    S7Driver driver(configFor(peer.port()));
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    LogCapture log;
    const auto start = Clock::now();
    const auto value = driver.readValue("DB1.DBW0", 1000);
    const auto took = Clock::now() - start;
    EXPECT_EQ(value.quality, TagQuality::Bad);
    // The limit is the 1000 ms given to readValue(). The upper bound leaves room for a slow
    // machine and is still below the 4 s; the lower one shows that the driver did wait.
    EXPECT_LT(took, std::chrono::milliseconds(3000));  // the whole answer takes 4 s
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // The link has to go: the rest of the late answer would otherwise be read as the start of the
    // next one.
    EXPECT_FALSE(driver.isConnected());
    // The 4 header bytes are there after about half a second, so the deadline falls in the body.
    EXPECT_TRUE(log.has("error [S7Driver] TCP recv failed or timed out reading TPKT body"));
}

TEST(S7Driver, DisconnectWakesAnExchangeInProgress) {
    // Atomic because the peer's thread sets it while the test's thread polls it.
    std::atomic<bool> asked{false};
    ostrel::test::ScriptedPeer peer([&asked](auto& p, int fd) {
        if (!p.handshake(fd)) return;
        // Takes the read and never answers it.
        if (!p.readFrame(fd).empty()) asked = true;
        p.holdOpen(fd);
    });
    S7Driver driver(configFor(peer.port()));
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    auto read = std::async(std::launch::async, [&] { return driver.readValue("DB1.DBW0", 30000); });
    // Waits until the peer holds the request. Without this, disconnect() could run before the read
    // had begun, and the test would not cover a waiting exchange.
    ASSERT_TRUE(ostrel::test::eventually([&] { return asked.load(); }));
    const auto start = Clock::now();
    driver.disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // far from the read's 30 s
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read.get().quality, TagQuality::Bad);
    EXPECT_FALSE(driver.isConnected());
}

TEST(S7Driver, AnAnswerThatBreaksTheFramingClosesTheLink) {
    struct Case {
        std::vector<std::uint8_t> answer;
        const char* line;
    };
    // The first answer claims a length of 2, less than the 4 bytes of its own TPKT header. The
    // second is long enough but has COTP code 0xE0, a connection request, where data is due. After
    // either the driver cannot trust where the next frame starts.
    const Case cases[] = {
        {{0x03, 0x00, 0x00, 0x02}, "error [S7Driver] COTP unwrap failed: Frame too short for TPKT+COTP DT header"},
        {{0x03, 0x00, 0x00, 0x08, 0x02, 0xE0, 0x80, 0x32}, "error [S7Driver] COTP unwrap failed: Expected COTP Data "
                                                           "TPDU (0xF0)"},
    };
    for (const auto& c : cases) {
        // Each case needs a new peer and driver because the link is closed at its end. The script
        // holds c by reference, which is valid as the table outlives the peer.
        ostrel::test::ScriptedPeer peer([&c](auto& p, int fd) {
            if (!p.handshake(fd) || p.readFrame(fd).empty()) return;
            p.send(fd, c.answer);
            p.holdOpen(fd);
        });
        S7Driver driver(configFor(peer.port()));
        ASSERT_TRUE(driver.connect()) << driver.lastError();
        LogCapture log;
        EXPECT_EQ(driver.readValue("DB1.DBW0", 2000).quality, TagQuality::Bad);
        EXPECT_TRUE(log.has(c.line)) << c.line;
        EXPECT_FALSE(driver.isConnected());
    }
}

TEST(S7Driver, ANegativeAnswerLeavesTheLinkOpen) {
    ostrel::test::ScriptedPeer peer([](auto& p, int fd) {
        if (!p.handshake(fd) || p.readFrame(fd).empty()) return;
        // A well-formed frame of 19 bytes, with no parameters and no data, whose header carries
        // error class 0x85 = 133. The stream stays in step, so unlike a broken frame this answer
        // is no reason to drop the link.
        p.send(fd, {0x03, 0x00, 0x00, 0x13, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                    0x00, 0x00, 0x85, 0x00});
        p.holdOpen(fd);
    });
    S7Driver driver(configFor(peer.port()));
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    LogCapture log;
    EXPECT_EQ(driver.readValue("DB1.DBW0", 2000).quality, TagQuality::Bad);
    EXPECT_TRUE(
        log.has("error [S7Driver] readTags() batch failed — Read Var failed at PDU level (errorClass=133, errorCode=0)"));
    EXPECT_TRUE(driver.isConnected());
}

TEST(S7Driver, AStopRequestAbandonsAHangingConnect) {
    // A listener whose accept queue is full: further connects hang in SYN retries.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind() picks a free one, and getsockname() then reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    // More connects than a backlog of 0 can queue. The sockets are non-blocking, so the test does
    // not hang on them itself, and they stay open to the end to keep the queue full.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    auto config = configFor(ntohs(a.sin_port));
    config.timeoutMs = 60000;
    S7Driver driver(config);
    LogCapture log;
    // Some fillers are themselves stuck in SYN-SENT. The driver's connect is therefore recognised
    // by the count rising above this starting value.
    const int fillersWaiting = ostrel::test::connectsUnderWayTo(ntohs(a.sin_port));
    auto connecting = std::async(std::launch::async, [&] { return driver.connect(); });
    ASSERT_TRUE(ostrel::test::eventually(
        [&] { return ostrel::test::connectsUnderWayTo(ntohs(a.sin_port)) > fillersWaiting; }));
    // A zero wait merely asks for the state: connect() must still be running, or the stop below
    // would have nothing to interrupt.
    EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    const auto start = Clock::now();
    driver.requestStop();
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(connecting.get());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // far from the connect's 60 s
    EXPECT_TRUE(log.has("debug [S7Driver] TCP connect aborted (stopping)"));
    EXPECT_EQ(driver.lastError(), "");  // a stop is not a device fault

    // The request stays in force until a disconnect lowers it.
    EXPECT_FALSE(driver.connect());
    // Two lines, one per connect(): the second attempt was given up because of the same request,
    // with no new requestStop().
    EXPECT_EQ(log.count("debug [S7Driver] TCP connect aborted (stopping)"), 2);
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}
