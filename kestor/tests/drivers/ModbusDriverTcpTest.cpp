/*
 * Runs `ModbusDriver` over real loopback TCP connections, covering decoding, writes, error
 * reports, reconnecting, deadlines and stop requests. Most tests share one `ModbusServer`, filled
 * from the same tables that supply the expected values, so table order, offsets and assertions
 * depend on one another. Writes are checked through a separate `ReferenceClient`, which reads the
 * raw registers. Where timing matters, `TricklingDevice` takes the server's place and answers
 * slowly or not at all. Values written to the shared server stay there, so the write tests use
 * offsets away from the seeded ones.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/LogCapture.h"
#include "core/TagValuePrinter.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/ModbusServer.h"
#include "support/SuiteSetUp.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using nlohmann::json;

namespace {

// Ties a type suffix to the value loaded into the server and to the `TagValue` read back. The
// driver widens integers: 16-bit types come back as `int32_t`, 32-bit and 64-bit types as
// `int64_t`, whether signed or not.
struct TypedPoint {
    const char* type;
    json value;
    TagValue expected;  // what the driver must give back
};

// The row number fixes the register offset, and one test picks row 4 as float32, so rows can't be
// reordered freely. The unsigned samples exceed the signed maximum of their width where the result
// type has room, such as 54321 above 32767, so a wrong sign extension shows. The uint64 sample
// stays below the `int64_t` maximum because that is what it is returned in.
const TypedPoint kTyped[] = {
    {"int16", -1234, std::int32_t{-1234}},
    {"uint16", 54321, std::int32_t{54321}},
    {"int32", -123456789, std::int64_t{-123456789}},
    {"uint32", 3000000000u, std::int64_t{3000000000LL}},
    {"float32", 1.5, 1.5f},
    {"int64", -1234567890123LL, std::int64_t{-1234567890123LL}},
    {"uint64", 9000000000000000000ull, std::int64_t{9000000000000000000LL}},
    {"float64", -3.25, -3.25},
};

struct Order {
    const char* word;
    const char* byte;
};
// Index 0 is the default of `endpointFor`, and index 1 is the low-word-first case used by the
// write test.
const Order kOrders[] = {{"big", "big"}, {"little", "big"}, {"big", "little"}, {"little", "little"}};

// Each type gets 4 registers, enough for a 64-bit value, and each order its own block of 100. The
// highest use is order 3, type 7: 300 + 28 = 328, ending at register 331, so no points overlap.
int offsetFor(int order, int type) { return 100 * order + 4 * type; }

// Puts each value at the same offset in both register areas, once per order, which makes 4 * 8 * 2
// = 64 register points.
json serverPoints() {
    json points = json::array();
    for (int o = 0; o < 4; ++o)
        for (int t = 0; t < 8; ++t)
            for (const char* area : {"hr", "ir"})
                points.push_back({{"area", area}, {"offset", offsetFor(o, t)}, {"type", kTyped[t].type},
                                  {"word", kOrders[o].word}, {"byte", kOrders[o].byte}, {"value", kTyped[t].value}});
    // Coils and discrete inputs are set at different offsets, so a read that mixes up the two
    // areas returns the wrong bits.
    for (int i : {0, 3, 9}) points.push_back({{"area", "co"}, {"offset", i}, {"value", true}});
    for (int i : {1, 2}) points.push_back({{"area", "di"}, {"offset", i}, {"value", true}});
    return points;
}

// Takes host and port from the server's endpoint and then sets the order fields, where 1 means
// little and 0 big. The order has to match the block being read, since the server stores each
// block in its own layout.
ModbusEndpoint endpointFor(const ostrel::test::ModbusServer& server, int order = 0) {
    auto ep = ModbusDriver::parseEndpoint(server.endpoint());
    EXPECT_TRUE(ep);
    ep->wordOrder = std::string(kOrders[order].word) == "little";
    ep->byteOrder = std::string(kOrders[order].byte) == "little";
    return *ep;
}

// Starts the server once for the whole suite, as each test only needs a connection of its own.
class ModbusDriverTcp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ostrel::test::suiteSetUp(setUpError_, [] { server_ = new ostrel::test::ModbusServer(serverPoints()); });
    }
    // Runs before each test and checks the error string that was handed to the suite set-up, so
    // that a failed server start is reported there.
    void SetUp() override { OSTREL_ASSERT_SUITE_SET_UP(setUpError_); }
    static inline std::string setUpError_;
    static void TearDownTestSuite() {
        delete server_;
        // Cleared so that a repeated run of the suite can't see the deleted server.
        server_ = nullptr;
    }
    static ostrel::test::ModbusServer* server_;
};
ostrel::test::ModbusServer* ModbusDriverTcp::server_ = nullptr;

// A device of our own on loopback that answers every request to read one holding register
// with the value 42, handing out its answer one byte at a time (or never, with a gap of 0).
// Stops by itself when the test ends.
class TricklingDevice {
public:
    // Binding to port 0 lets the system choose a free port, which is then read back with
    // `getsockname`. The thread starts last, once the socket and port are set; if bind or listen
    // fails, no thread exists and the port stays 0.
    explicit TricklingDevice(std::chrono::milliseconds gap) : gap_(gap) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 4) != 0) return;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingDevice() {
        // Must come before the join: `serve` leaves its loops only when it sees this flag. The
        // listening socket is closed after the join because the thread may still be polling it.
        done_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    ModbusEndpoint endpoint() const {
        ModbusEndpoint ep;
        ep.host = "127.0.0.1";
        ep.port = port_;
        return ep;
    }
    // Waits until a whole request has arrived.
    bool waitForRequest(std::chrono::seconds limit) const {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (requestSeen_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Reads the flag once more, so a request that completed during the last sleep still
        // counts.
        return requestSeen_;
    }

private:
    // Polls in slices of 20 ms so that the destructor is noticed soon even when no data comes. It
    // returns true also when the peer has closed, and the following `recv` then reports the end.
    bool waitFor(int fd) {
        while (!done_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    // Handles a single connection and keeps it open until destruction, even after the answer or
    // when there is none. The driver therefore meets silence, not a closed connection.
    void serve() {
        if (!waitFor(listen_)) return;
        const int fd = ::accept(listen_, nullptr, nullptr);
        // A read request is 12 bytes: a 7-byte header ending in the unit id, then function, 2-byte
        // address and 2-byte count. A single-register write has the same length.
        std::uint8_t request[12];
        std::size_t have = 0;
        // TCP may deliver the request in pieces, so bytes are gathered until all 12 are there, the
        // peer closes or the test ends.
        while (have < sizeof request && waitFor(fd)) {
            const ssize_t n = ::recv(fd, request + have, sizeof request - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        requestSeen_ = have == sizeof request;
        // Echoes the transaction id and the unit id so the driver can match the answer. The length
        // field 5 counts unit, function, byte count and the two data bytes, which hold 42 high
        // byte first.
        const std::uint8_t answer[] = {request[0], request[1], 0, 0, 0, 5, request[6], 3, 2, 0, 42};
        // With a gap of 0 the loop body never runs, which makes the device silent.
        for (std::size_t i = 0; i < sizeof answer && gap_.count() > 0 && have == sizeof request; ++i) {
            // The gap precedes the first byte too, and is slept in steps of 5 ms so that shutdown
            // needn't wait for it.
            for (auto end = std::chrono::steady_clock::now() + gap_; !done_ && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The driver may have hung up by now; `MSG_NOSIGNAL` turns that into a failed send
            // instead of a SIGPIPE that would end the test process.
            if (done_ || ::send(fd, answer + i, 1, MSG_NOSIGNAL) != 1) break;
        }
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    }

    std::chrono::milliseconds gap_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    // Both flags are atomic because the test thread and the serving thread use them at the same
    // time.
    std::atomic<bool> done_{false};
    std::atomic<bool> requestSeen_{false};
    std::thread thread_;
};

std::int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(ModbusDriverTcp, ReadsEveryTypeInEveryWordAndByteOrder) {
    ASSERT_TRUE(server_->running()) << server_->log();
    for (int o = 0; o < 4; ++o) {
        ModbusDriver driver(endpointFor(*server_, o));
        ASSERT_TRUE(driver.connect()) << driver.lastError();
        std::vector<std::string> addresses;
        for (int t = 0; t < 8; ++t) {
            addresses.push_back("HR" + std::to_string(offsetFor(o, t)) + ":" + kTyped[t].type);
            addresses.push_back("IR" + std::to_string(offsetFor(o, t)) + ":" + kTyped[t].type);
        }
        auto values = driver.readTagsTimestamped(addresses, 2000);
        ASSERT_EQ(values.size(), addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            // HR and IR addresses alternate, so two neighbours share a type: index 9 is the IR
            // address of row 4, float32. An empty quality, checked next, means the value is good.
            EXPECT_EQ(values[i].value, kTyped[i / 2].expected) << addresses[i] << " order " << o;
            EXPECT_FALSE(values[i].quality) << addresses[i];
            EXPECT_FALSE(values[i].sourceTimestampMs);
        }
        // The single read path agrees.
        EXPECT_EQ(driver.readTag("HR" + std::to_string(offsetFor(o, 4)) + ":float32", 2000), TagValue{1.5f});
    }
}

TEST_F(ModbusDriverTcp, ReadsCoilsAndDiscreteInputs) {
    ModbusDriver driver(endpointFor(*server_));
    ASSERT_TRUE(driver.connect());
    // `C3` is asked for twice and the areas are mixed on purpose: the results must keep the order
    // of the request, one per address, however the driver groups its reads.
    auto values = driver.readTags({"C0", "C1", "C3", "C9", "DI0", "DI1", "DI2", "C3"}, 2000);
    EXPECT_EQ(values, (std::vector<TagValue>{true, false, true, true, false, true, true, true}));
}

TEST_F(ModbusDriverTcp, WritesRegistersAndCoilsThatTheServerThenHolds) {
    ModbusDriver driver(endpointFor(*server_));
    ASSERT_TRUE(driver.connect());
    // A second client sees the registers as stored. Reading back through the driver alone would
    // miss an encoding mistake that its decoding undoes.
    ostrel::test::ReferenceClient peer(server_->port());
    ASSERT_TRUE(peer.connected());

    EXPECT_TRUE(driver.writeTag("HR1000", 2000, std::int32_t{-2}));
    EXPECT_EQ(peer.holding(1000, 1), (std::vector<std::uint16_t>{0xFFFE}));
    // The double is narrowed to the tag's type: 1.0 as float32 is 0x3F800000, sent high word first
    // as 0x3F80, 0x0000.
    EXPECT_TRUE(driver.writeTag("HR1002:float32", 2000, 1.0));
    EXPECT_EQ(peer.holding(1002, 2), (std::vector<std::uint16_t>{0x3F80, 0x0000}));
    EXPECT_TRUE(driver.writeTag("HR1004:int64", 2000, std::int64_t{1}));
    EXPECT_EQ(peer.holding(1004, 4), (std::vector<std::uint16_t>{0, 0, 0, 1}));
    // A double is accepted for an integer type when it is whole and in range; 1.5 for an int16 is
    // refused in the next test.
    EXPECT_TRUE(driver.writeTag("HR1010:uint32", 2000, 3000000000.0));
    EXPECT_EQ(driver.readTag("HR1010:uint32", 2000), TagValue{std::int64_t{3000000000LL}});

    // Numbers written to a coil count as on unless they equal zero, so 2.0 and -1 switch it on,
    // while -0.0 switches it off.
    EXPECT_TRUE(driver.writeTag("C500", 2000, 2.0));
    EXPECT_EQ(peer.coil(500), 1);
    EXPECT_TRUE(driver.writeTag("C500", 2000, -0.0));
    EXPECT_EQ(peer.coil(500), 0);
    EXPECT_TRUE(driver.writeTag("C501", 2000, std::int64_t{-1}));
    EXPECT_EQ(peer.coil(501), 1);

    // Order 1 swaps the words but not the bytes within them, so the same 1.0 arrives as 0x0000,
    // 0x3F80.
    ModbusEndpoint little = endpointFor(*server_, 1);
    ModbusDriver littleDriver(little);
    ASSERT_TRUE(littleDriver.connect());
    EXPECT_TRUE(littleDriver.writeTag("HR1020:float32", 2000, 1.0));
    EXPECT_EQ(peer.holding(1020, 2), (std::vector<std::uint16_t>{0x0000, 0x3F80}));
}

TEST_F(ModbusDriverTcp, RefusesWritesBeforeSendingAnything) {
    ModbusDriver driver(endpointFor(*server_));
    ASSERT_TRUE(driver.connect());
    struct Refusal {
        const char* address;
        TagValue value;
        const char* line;
    };
    // Each row breaks one rule: a read-only area, a value with no meaning for a coil, a value the
    // register type can't hold, or an address that doesn't parse. Each reason has its own log
    // line.
    const Refusal refusals[] = {
        {"IR5", std::int32_t{1}, "error [ModbusDriver] writeTag('IR5') rejected — input register (IR) is read-only"},
        {"DI5", true, "error [ModbusDriver] writeTag('DI5') rejected — discrete input (DI) is read-only"},
        {"C5", std::string("on"),
         "error [ModbusDriver] writeTag('C5') rejected — coil requires a boolean or finite number"},
        {"C5", std::numeric_limits<double>::quiet_NaN(),
         "error [ModbusDriver] writeTag('C5') rejected — coil requires a boolean or finite number"},
        {"HR5", 1.5, "error [ModbusDriver] writeTag('HR5') rejected — value not representable for this type"},
        {"HR5", std::string("x"), "error [ModbusDriver] writeTag('HR5') rejected — value not representable for this type"},
        {"XX5", true, "error [ModbusDriver] writeTag() rejected malformed address 'XX5'"},
    };
    for (const auto& r : refusals) {
        LogCapture log;
        EXPECT_FALSE(driver.writeTag(r.address, 2000, r.value)) << r.address;
        EXPECT_TRUE(log.has(r.line)) << r.line;
    }
}

// A device connection tells a device that refused a value from one that is not there by it.
TEST_F(ModbusDriverTcp, CountsOnlyTheExchangesTheDeviceLeftUnanswered) {
    ModbusDriver driver(endpointFor(*server_));
    ASSERT_TRUE(driver.connect());
    EXPECT_FALSE(driver.writeTag("HR5", 2000, 1.5));                   // refused before the wire
    EXPECT_FALSE(driver.writeTag("HR65535:int64", 2000, std::int64_t{1}));  // the device said no
    EXPECT_TRUE(driver.isConnected());
    // Closing the link in an orderly way must not be counted as an unanswered exchange either,
    // hence the check after it.
    driver.disconnect();
    EXPECT_EQ(driver.unansweredExchanges(), 0u);

    TricklingDevice quiet(std::chrono::milliseconds(0));  // never answers
    ModbusDriver stalled(quiet.endpoint());
    ASSERT_TRUE(stalled.connect()) << stalled.lastError();
    EXPECT_FALSE(stalled.writeTag("HR1", 300, std::int32_t{1}));
    EXPECT_EQ(stalled.unansweredExchanges(), 1u);
}

TEST_F(ModbusDriverTcp, AnExceptionFailsOnlyItsOwnBlock) {
    ModbusDriver driver(endpointFor(*server_));
    ASSERT_TRUE(driver.connect());
    LogCapture log;
    // An int64 at 65535 would need registers up to 65538, so the server answers with an exception.
    // The malformed address and that failed block must leave `HR0` and `C3` readable, with all
    // four results in their places.
    auto values = driver.readTagsTimestamped({"HR0:int16", "HR65535:int64", "nonsense", "C3"}, 2000);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].value, TagValue{std::int32_t{-1234}});
    EXPECT_FALSE(values[0].quality);
    EXPECT_EQ(values[1].quality, TagQuality::Bad);
    EXPECT_EQ(values[2].quality, TagQuality::Bad);
    EXPECT_EQ(values[3].value, TagValue{true});
    EXPECT_TRUE(log.has(
        "error [ModbusDriver] readTags() block (HR start=65535 count=4) failed — Illegal data address"));
    EXPECT_TRUE(log.has("error [ModbusDriver] readTags() rejected malformed address 'nonsense'"));
    EXPECT_TRUE(driver.isConnected());  // an exception is not a transport failure

    auto single = driver.readValue("HR65535:int64", 2000);
    EXPECT_EQ(single.quality, TagQuality::Bad);
    // A failed read carries `false` as a filler value, so callers have to look at the quality
    // first.
    EXPECT_EQ(single.value, TagValue{false});
}

TEST(ModbusDriverConnect, ReportsWhyItCannotConnectAndRecovers) {
    ostrel::test::ModbusServer server;
    ASSERT_TRUE(server.running());
    auto ep = ModbusDriver::parseEndpoint(server.endpoint());
    ModbusDriver driver(*ep);
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.lastError(), "");
    EXPECT_EQ(driver.driverType(), "modbus-tcp");

    server.stop();
    LogCapture log;
    auto failed = driver.readValue("HR0", 500);  // the peer has gone: the exchange drops the link
    EXPECT_EQ(failed.quality, TagQuality::Bad);
    EXPECT_FALSE(driver.isConnected());
    EXPECT_FALSE(driver.connect());
    EXPECT_EQ(driver.lastError(), "TCP connect refused or timed out at '127.0.0.1:" + std::to_string(server.port()) + "'");

    server.start();
    ASSERT_TRUE(server.running());
    // Resets the driver before the new attempt. It keeps its original endpoint, so this works only
    // because the restarted server listens on the same port.
    driver.disconnect();
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.lastError(), "");
    EXPECT_EQ(driver.readValue("HR0", 2000).quality, std::nullopt);
}

TEST(ModbusDriverConnect, AStopRequestEndsAConnectWithoutTouchingLastError) {
    ModbusEndpoint ep;
    ep.host = "127.0.0.1";
    ep.port = 9;  // nothing listens
    ModbusDriver driver(ep);
    // The request is made before connecting, so it must persist until `connect` looks at it. The
    // empty error text lets a caller tell a cancelled attempt from a failed one.
    driver.requestStop();
    EXPECT_FALSE(driver.connect());
    EXPECT_EQ(driver.lastError(), "");
    driver.disconnect();  // lowers the flag again
    EXPECT_FALSE(driver.connect());
    EXPECT_EQ(driver.lastError(), "TCP connect refused or timed out at '127.0.0.1:9'");
}

TEST(ModbusDriverDeadline, ATricklingAnswerCannotStretchTheTransaction) {
    TricklingDevice device(std::chrono::milliseconds(400));  // 11 bytes: 4.4 s in all
    ModbusDriver driver(device.endpoint());
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    const auto start = std::chrono::steady_clock::now();
    // With a byte every 400 ms, about two arrive within the 1000 ms limit. The bound of 3500 ms
    // below leaves room for a slow host, yet stays under the 4.4 s the full answer takes.
    const auto value = driver.readValue("HR0", 1000);
    EXPECT_EQ(value.quality, TagQuality::Bad);
    EXPECT_LT(msSince(start), 3500);  // a deadline per byte would have waited for the whole answer
    EXPECT_FALSE(driver.isConnected());  // the half-read answer must not meet the next request
}

TEST(ModbusDriverDeadline, AStopRequestEndsATransactionInProgress) {
    TricklingDevice device(std::chrono::milliseconds(0));  // never answers
    ModbusDriver driver(device.endpoint());
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    std::atomic<std::int64_t> tookMs{-1};
    // The read blocks, so it runs in its own thread while the test thread calls `requestStop` on
    // the same driver. The join makes sure the measured time is stored before it is read.
    std::thread reader([&] {
        const auto start = std::chrono::steady_clock::now();
        driver.readValue("HR0", 20000);
        tookMs = msSince(start);
    });
    // Stopped once the device holds the request, so the transaction is under way.
    EXPECT_TRUE(device.waitForRequest(std::chrono::seconds(30)));
    driver.requestStop();
    reader.join();
    EXPECT_LT(tookMs.load(), 10000);  // far from the 20 s deadline
    // Writes to a link that is down refuse at once instead of waiting for the driver.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.writeTag("HR1", 20000, TagValue{std::int32_t{1}}));
    EXPECT_LT(msSince(start), 10000);
}
