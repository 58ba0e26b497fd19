/*
 * Runs ABDriver, the tag API beneath it and the driver factory against real sockets on the
 * loopback interface. Most tests build a Rig, whose LogixController answers as the controller and
 * records the traffic, then compare three views: what the driver returned or logged, what the
 * controller holds or counted, and what tshark decodes from the capture. Other peers cover a
 * closed port, a connect that is never answered and malformed replies. Tests that interrupt a call
 * run it on a second thread and wait with a bound. The last two tests use EipTagApi directly,
 * below the driver, to pin down its status codes and its fragmented writes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/BlackHoleListener.h"
#include "drivers/DriverFactory.h"
#include "drivers/PolledDeviceConnection.h"
#include "drivers/ab/ABDriver.h"
#include "drivers/ab/EipTagApi.h"
#include "drivers/TsharkCapture.h"
#include "drivers/ab/LogixController.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::LogixController;
using nlohmann::json;

namespace {

// Generous for a fixture on the loopback interface; tests that need a time-out pass a shorter
// budget, such as 400 ms.
constexpr int kTimeoutMs = 5000;

// A driver on a fresh fixture with its capture, connected.
struct Rig {
    // The order of the members matters: the controller writes its capture into dir and the driver
    // needs the controller's gateway. Destruction runs backwards, so the driver goes first and the
    // directory last.
    ostrel::test::TempDir dir;
    LogixController plc;
    ABDriver driver;
    // Leaves the driver unconnected, so that a test can check the result of connect itself.
    // Without routing the path is empty and the controller type is micro800.
    explicit Rig(bool routed = true)
        : plc(dir.path() + "/eip.pcap", routed),
          driver(plc.gateway(), routed ? "1,0" : "", routed ? "controllogix" : "micro800", "ab_eip", kTimeoutMs, 200) {}

    // Every service code tshark decoded, after a clean expert report.
    std::vector<std::string> decodedServices() { return ostrel::test::tsharkCleanFields(plc.capturePath(), "cip.sc"); }
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Reads one address of each shape: atomic types, strings, bits, array elements, nested members and
// program tags. The capture then shows that the requests were well formed to a reader other than
// this code.
TEST(ABDriver, ConnectsReadsEveryKindOfAddressAndTsharkAgrees) {
    Rig rig;
    ASSERT_TRUE(rig.driver.connect()) << rig.driver.lastError();
    EXPECT_TRUE(rig.driver.isConnected());
    EXPECT_GE(rig.plc.requestsOf(0x55), 2) << "the listing needs several requests";
    // Started before the reads, because the warning about MyUlint is logged while the loop runs.
    LogCapture log;
    // The values sit where a wrong width or sign would show: 65535 and 4294967295 would turn into
    // -1 if read as signed. Status holds 8, binary 1000, so bit 3 is set and bit 2 is clear. An
    // element of Counts holds ten times its index, so element 999 gives 9990.
    const std::pair<std::string, TagValue> cases[] = {
        {"MyBool", true},
        {"MySint", -1},
        {"MyInt", -1234},
        {"MyDint", 42},
        {"MyLint", std::int64_t{-5000000000}},
        {"MyUsint", 200},
        {"MyUint", 65535},
        {"MyUdint", std::int64_t{4294967295}},
        {"MyUlint", std::int64_t{9223372036854775807}},
        {"MyReal", 1.5f},
        {"MyLreal", 2.25},
        {"MyString", std::string("hello")},
        {"EmptyString", std::string()},
        {"Status.3", true},
        {"Status.2", false},
        {"Counts[7]", 70},
        {"Counts[999]", 9990},
        {"Motor.Speed", 1500},
        {"Motor.Running", true},
        {"Motor.Temps[0]", 1.5f},
        {"Motor.Cfg.Mode", 3},
        {"Motor.Label", std::string("pump")},
        {"Motors[2].Cfg.Gain", 1.5f},
        {"Program:MainProgram.Counter", 7},
        {"Program:MainProgram.Recipe.Speed", 55},
    };
    // A good read leaves the quality empty, so has_value means that something is wrong with the
    // value.
    for (const auto& [address, expected] : cases) {
        const auto v = rig.driver.readValue(address, kTimeoutMs);
        EXPECT_FALSE(v.quality.has_value()) << address;
        EXPECT_EQ(v.value, expected) << address;
    }
    // The tag holds 18446744073709551615, which is 2^64 - 1, while the largest int64 is 2^63 - 1.
    // The driver returns that largest value with no bad quality, so the log is the one place where
    // the clamping shows.
    EXPECT_EQ(log.countContaining("ULINT value 18446744073709551615 for 'MyUlint' exceeds int64 range"), 1);
    // Each address fails for its own reason: a whole structure, a whole array, an unknown tag, an
    // unknown member, an illegal character and a bit of a REAL. A failed read carries the value
    // false, so a caller must look at the quality before it uses the value.
    for (const char* bad : {"Motor", "Counts", "Missing", "Motor.Nope", "a-b", "MyReal.3"}) {
        const auto v = rig.driver.readValue(bad, kTimeoutMs);
        EXPECT_EQ(v.quality, TagQuality::Bad) << bad;
        EXPECT_EQ(v.value, TagValue{false}) << bad;
    }
    EXPECT_TRUE(log.has("error [ABDriver] Cannot read 'Motor' — unsupported element type UDT: 256"));
    EXPECT_EQ(log.countContaining("Cannot resolve 'MyReal.3' — '3' is a member of a non-struct type (0x00CA)."), 1);

    const auto services = rig.decodedServices();
    for (const char* sc : {"0x52", "0x55", "0x03", "0x4c"}) EXPECT_TRUE(has(services, sc)) << sc;
}

// The flat listing and the browse tree label types differently. The listing names a structure by
// its template id and an array as Unknown, while browsing gives the template's name and the
// element type: Motor is "UDT: 256" in one and "MotorData" in the other.
TEST(ABDriver, ListsTagsAndBrowsesLevelByLevel) {
    Rig rig;
    ASSERT_TRUE(rig.driver.connect());
    const auto tags = rig.driver.listTags(kTimeoutMs);
    EXPECT_TRUE(has(tags, "MyDint\tI32"));
    EXPECT_TRUE(has(tags, "Counts\tUnknown"));
    EXPECT_TRUE(has(tags, "Motor\tUDT: 256"));
    EXPECT_TRUE(has(tags, "MyString\tString"));
    EXPECT_TRUE(has(tags, "Filler149\tI32"));

    const auto root = rig.driver.browseLevel("", 3000);
    // An assertion and not an expectation, as the lines below index the vector. The same holds for
    // the other size checks in this test.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].path, "<Controller>");
    EXPECT_EQ(root[1].dataType, "1 programs");
    EXPECT_EQ(root[2].dataType, "2 entries");

    const auto programs = rig.driver.browseLevel("<Programs>", 3000);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].dataType, "Program");
    // The path of a node is what the next browseLevel call takes, so a client can walk the tree
    // without building addresses itself.
    const auto program = rig.driver.browseLevel(programs[0].path, 3000);
    ASSERT_EQ(program.size(), 2u);
    EXPECT_EQ(program[1].path, "Program:MainProgram.Recipe");
    EXPECT_EQ(program[1].dataType, "Recipe");
    EXPECT_TRUE(program[1].hasChildren);

    const auto controller = rig.driver.browseLevel("<Controller>", 3000);
    // A path that is not found gives an empty node, so the type comparisons below fail with a
    // message instead of dereferencing end().
    auto node = [&](const std::string& path) {
        auto it = std::find_if(controller.begin(), controller.end(), [&](const BrowseNode& n) { return n.path == path; });
        return it == controller.end() ? BrowseNode{} : *it;
    };
    EXPECT_EQ(node("Motor").dataType, "MotorData");
    EXPECT_EQ(node("Motors").dataType, "Array<MotorData>");
    EXPECT_FALSE(node("MyString").hasChildren);
    EXPECT_TRUE(node("Counts").hasChildren);

    LogCapture log;
    const auto members = rig.driver.browseLevel("Motors[1]", 3000);
    ASSERT_EQ(members.size(), 5u);
    // Member paths keep the index of the element that was expanded, so they can be read as they
    // stand.
    EXPECT_EQ(members[2].path, "Motors[1].Temps");
    EXPECT_EQ(members[2].dataType, "Array<Float>");
    EXPECT_TRUE(members[3].hasChildren);
    EXPECT_FALSE(members[4].hasChildren);  // a STRING member is a leaf
    const auto counts = rig.driver.browseLevel("Counts", 3000);
    // Only the first 256 of the 1000 elements become nodes, so the last path is Counts[255], and
    // the log tells that the rest were left out.
    ASSERT_EQ(counts.size(), 256u);
    EXPECT_EQ(counts[255].path, "Counts[255]");
    EXPECT_EQ(counts[0].dataType, "I32");
    EXPECT_EQ(log.countContaining("'Counts' has 1000 elements — truncated to the first 256"), 1);
    // A leaf and a member of an atomic tag both give an empty level, and the warnings below are
    // what tells the two apart.
    EXPECT_TRUE(rig.driver.browseLevel("MyString", 3000).empty());
    EXPECT_TRUE(rig.driver.browseLevel("MyDint.X", 3000).empty());
    EXPECT_TRUE(log.has("warning [ABDriver] browseLevel: 'MyString' is a leaf (atomic/string) — nothing to expand."));
    EXPECT_TRUE(log.has("warning [ABDriver] browseLevel: 'MyDint.X' names a member of a non-struct type."));
    EXPECT_TRUE(has(rig.decodedServices(), "0x55"));
}

// A batch returns one value for each address, in the order asked, however the driver groups the
// requests. The list mixes a repeated tag, four members of Motor, a program tag and an illegal
// name.
TEST(ABDriver, BatchedReadsShareRequestsAndKeepTheirStatistics) {
    Rig rig;
    ASSERT_TRUE(rig.driver.connect());
    const std::vector<std::string> addresses{"MyDint", "Motor.Speed", "Motor.Cfg.Mode", "MyDint",
                                             "Motor.Running", "bad-name", "Program:MainProgram.Counter", "Motor.Label"};
    const auto values = rig.driver.readTagsTimestamped(addresses, 2000);
    ASSERT_EQ(values.size(), addresses.size());
    // The false in the sixth place belongs to bad-name: it is the value of a failed read, and the
    // quality check in the loop sets it apart from a real false.
    const TagValue expected[] = {42, 1500, 3, 42, true, false, 7, std::string("pump")};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(values[i].value, expected[i]) << addresses[i];
        EXPECT_EQ(values[i].quality.has_value(), addresses[i] == "bad-name") << addresses[i];
    }
    // Copied before the next read, because the fields named LastCycle are replaced by each cycle.
    const auto stats = rig.driver.readStatistics();
    EXPECT_EQ(stats.slotsLastCycle, 8);
    EXPECT_EQ(stats.aggregateReadsLastCycle, 1);  // four members of a 120-byte structure in one read
    EXPECT_EQ(stats.individualReadsLastCycle, 3);
    // The second MyDint is served by the request of the first.
    EXPECT_EQ(stats.dedupedSlotsLastCycle, 1);
    EXPECT_EQ(stats.cipRequestsLastCycle, 4);
    EXPECT_EQ(stats.readErrorsTotal, 1);
    // One handle each for MyDint, Motor and the program's Counter; the members of Motor share
    // theirs.
    EXPECT_EQ(stats.handlesCreatedLastCycle, 3);
    EXPECT_EQ(rig.driver.readTags(addresses, 2000)[6], TagValue{7});
    // The same list again finds its handles in place.
    EXPECT_EQ(rig.driver.readStatistics().handlesCreatedLastCycle, 0);
    // An empty list returns at once with nothing and is not counted as a cycle, so the count below
    // stays at 2 after three calls.
    EXPECT_TRUE(rig.driver.readTagsTimestamped({}, 2000).empty());
    EXPECT_EQ(rig.driver.readStatistics().cycles, 2);
    EXPECT_TRUE(has(rig.decodedServices(), "0x52"));
}

// The offsets of members come from a cached template, so a reply of another length means they can
// no longer be relied on. The driver gives up that cycle, drops the template and reads it again in
// the next one.
TEST(ABDriver, AStructureThatChangesSizeIsBadForOneCycleThenReadAnew) {
    Rig rig;
    ASSERT_TRUE(rig.driver.connect());
    // Three members of Motor are enough for one read of the whole structure. With two of them the
    // driver reads each apart, and the length check would not come into play.
    const std::vector<std::string> addresses{"Motor.Speed", "Motor.Cfg.Mode", "Motor.Running"};
    for (const auto& v : rig.driver.readTagsTimestamped(addresses, 2000)) EXPECT_FALSE(v.quality.has_value());
    // Grows the structure from 120 to 128 bytes on the controller while the driver still holds the
    // old template.
    rig.plc.growTemplate(LogixController::kMotor, 8);
    LogCapture log;
    // All three are Bad, even those whose offset may not have moved, as the length alone does not
    // show which ones did.
    for (const auto& v : rig.driver.readTagsTimestamped(addresses, 2000)) EXPECT_EQ(v.quality, TagQuality::Bad);
    EXPECT_EQ(log.countContaining("aggregate read 'Motor' returned 128 byte(s), expected 120 from the cached UDT "
                                  "template (id 256) — template is stale. Marking 3 member(s) Bad"),
              1);
    const auto again = rig.driver.readTagsTimestamped(addresses, 2000);
    EXPECT_FALSE(again[0].quality.has_value());
    EXPECT_EQ(again[0].value, TagValue{1500});
    EXPECT_EQ(again[2].value, TagValue{true});
    EXPECT_EQ(rig.plc.requestsOf(0x03), 3);  // MotorData and MotorCfg, then MotorData once more
    EXPECT_TRUE(has(rig.decodedServices(), "0x4c"));

    // A reconnect reads the listing again but none of the templates it knows.
    rig.driver.disconnect();
    ASSERT_TRUE(rig.driver.connect());
    EXPECT_EQ(rig.driver.readTagsTimestamped(addresses, 2000)[1].value, TagValue{3});
    // The same count as before the disconnect, so the templates outlived it.
    EXPECT_EQ(rig.plc.requestsOf(0x03), 3);
}

// The caller gets one entry for each address even when no reply comes, and the batch ends at the
// overall deadline instead of waiting for one time-out after another.
TEST(ABDriver, ASilentControllerGivesACompleteBadListOnTime) {
    Rig rig;
    ASSERT_TRUE(rig.driver.connect());
    const std::vector<std::string> addresses{"MyDint", "MyInt", "Counts[3]", "Motor.Speed", "Motor.Cfg.Mode"};
    rig.driver.readTagsTimestamped(addresses, 2000);  // types and templates known, handles made
    // Set after the warm-up read, so the silence hits the reads and not the type lookups or the
    // handle creations.
    rig.plc.setSilent(true);
    LogCapture log;
    // The 400 ms passed here bound the whole batch and are far below the 5000 ms the driver was
    // built with.
    const auto values = rig.driver.readTagsTimestamped(addresses, 400);
    ASSERT_EQ(values.size(), addresses.size());
    for (const auto& v : values) EXPECT_EQ(v.quality, TagQuality::Bad);
    EXPECT_EQ(log.countContaining("readTags: overall deadline (400 ms) exceeded"), 1);
    EXPECT_EQ(log.countContaining("' timed out."), 5);  // two members of a 120-byte structure are read apart
    EXPECT_EQ(rig.driver.readStatistics().timeoutsTotal, 5);
    // Called for its check of the capture; the decoded list is not needed here.
    rig.decodedServices();
}

// A value that the tag's type cannot hold is refused before it is sent, and no rounding or
// wrapping takes place. The checks after the loop look at the controller's own memory, so a write
// that only seemed to succeed would show.
TEST(ABDriver, WritesOnlyWhatFitsAndTheControllerKeepsIt) {
    Rig rig;
    ASSERT_TRUE(rig.driver.connect());
    LogCapture log;
    struct Case {
        std::string address;
        TagValue value;
        bool written;
    };
    // The pairs sit on both sides of a limit. A double of 3.0 is whole and fits a DINT, 3.5 is
    // not, and 2147483648.0 is one past the largest. A SINT ends at 127, so 300 is refused, and
    // 1e39 is beyond the range of a float, while 0.1 is merely rounded to the nearest one.
    const Case cases[] = {
        {"Setpoint", 3.0, true},
        {"Setpoint", 3.5, false},
        {"Setpoint", 2147483648.0, false},
        {"Setpoint", std::int64_t{-2147483648LL}, true},
        {"MySint", 300, false},
        {"MySint", 127, true},
        {"MyBool", 5, true},
        {"MyBool", std::numeric_limits<double>::quiet_NaN(), false},
        {"MyReal", 1e39, false},
        {"MyReal", 0.1, true},
        {"MyUdint", -1, false},
        {"MyString", 5, false},
        {"MyDint", std::string("x"), false},
        {"MyString", std::string("world"), true},
        {"MyString", std::string(83, 'x'), false},
        {"Motor", 1, false},
        {"Status.3", false, false},
        {"Unknown", 1, false},
        {"Motor.Running", false, true},
        {"Program:MainProgram.Recipe.Speed", 99, true},
    };
    // The cases run in order and several share a tag, so what the controller holds afterwards is
    // the last write that was accepted.
    for (const auto& c : cases) EXPECT_EQ(rig.driver.writeTag(c.address, 2000, c.value), c.written) << c.address;
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int cannot
    // be spelled as one negated literal.
    EXPECT_EQ(rig.plc.dint("Setpoint"), -2147483647 - 1);
    EXPECT_EQ(rig.plc.bytes("MySint")[0], 127);
    // Any number but zero is true for a BOOL: the 5 is stored as 1, and the refused NaN leaves it
    // so.
    EXPECT_EQ(rig.plc.bytes("MyBool")[0], 1);
    // Still 8, with bit 3 set, so the refused write to Status.3 did not reach the word.
    EXPECT_EQ(rig.plc.dint("Status"), 8);
    // Running is the byte at offset 4 of Motor, and the accepted write of false cleared it.
    EXPECT_EQ(rig.plc.bytes("Motor")[4], 0);
    EXPECT_EQ(rig.plc.dint("Program:MainProgram.Recipe"), 99);
    EXPECT_EQ(rig.driver.readValue("MyString", 2000).value, TagValue{std::string("world")});
    // The double 0.1 went out as a REAL, so it comes back as the float nearest to it, which is not
    // equal to the double.
    EXPECT_EQ(rig.driver.readValue("MyReal", 2000).value, TagValue{0.1f});
    EXPECT_TRUE(log.has("error [ABDriver] Refusing to write a value that does not fit I32 tag 'Setpoint' (out of "
                        "range, fractional, or not finite)"));
    EXPECT_TRUE(log.has("error [ABDriver] Refusing to write string value to I32 tag 'MyDint'"));
    EXPECT_TRUE(log.has("error [ABDriver] Cannot write to 'Motor' — unsupported element type UDT: 256"));
    EXPECT_EQ(log.countContaining("Refusing to write 'Status.3' — bit-of-integer addressing"), 1);
    EXPECT_EQ(log.countContaining("Refusing to write 'Unknown' — no type information"), 1);
    EXPECT_TRUE(has(rig.decodedServices(), "0x4d"));
}

// The unrouted variant: the driver is given no path, and a read and a write must work all the
// same.
TEST(ABDriver, Micro800TakesRequestsWithoutARoute) {
    Rig rig(false);
    ASSERT_TRUE(rig.driver.connect()) << rig.driver.lastError();
    EXPECT_EQ(rig.driver.readValue("MyDint", kTimeoutMs).value, TagValue{42});
    EXPECT_TRUE(rig.driver.writeTag("Setpoint", kTimeoutMs, 11));
    EXPECT_EQ(rig.plc.dint("Setpoint"), 11);
    EXPECT_TRUE(has(rig.decodedServices(), "0x4d"));
}

TEST(ABDriver, AnUnreachableControllerFailsTheProbeWithItsReason) {
    int port;
    {
        // Opened to obtain a port number and closed again at the end of the block, so that nothing
        // listens there when the driver connects.
        LogixController gone("");
        port = gone.port();
    }
    ABDriver driver("127.0.0.1:" + std::to_string(port), "1,0", "controllogix", "ab_eip", 500, 200);
    LogCapture log;
    EXPECT_FALSE(driver.connect());
    EXPECT_FALSE(driver.isConnected());
    // The reason names the budget that ran out, which is the 500 ms given to the constructor.
    EXPECT_NE(driver.lastError().find("within 500 ms"), std::string::npos) << driver.lastError();
    // After a failed connect the calls still return, with an empty list and a Bad value.
    EXPECT_TRUE(driver.listTags(500).empty());
    EXPECT_EQ(driver.readValue("MyDint", 500).quality, TagQuality::Bad);
}

// A controller that drops the connect: it hangs in SYN retries for its 60 s time-out unless a
// stop ends it, on the driver and through the device connection that owns it.
TEST(ABDriver, AStopEndsAConnectToAControllerThatNeverAnswers) {
    using namespace std::chrono_literals;
    ostrel::test::BlackHoleListener hole;
    const std::string gateway = "127.0.0.1:" + std::to_string(hole.port());
    LogCapture log;
    {
        ABDriver driver(gateway, "1,0", "controllogix", "ab_eip", 60000, 200);
        auto connecting = std::async(std::launch::async, [&] { return driver.connect(); });
        // Waits until the connect really hangs, as a stop sent earlier would not show that it can
        // interrupt one.
        ASSERT_TRUE(ostrel::test::eventually([&] { return hole.connectHangs(); }));
        driver.requestStop();
        // Far less than the driver's 60 s, so a connect that ignored the stop would fail here.
        ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(connecting.get());
        EXPECT_EQ(driver.lastError(), "");  // a stop is no fault of the controller
        EXPECT_TRUE(log.has("debug [ABDriver] connect aborted (stopping)"));
        EXPECT_EQ(log.countContaining("connect() probe failed"), 0);
    }
    // The first connect must be gone before the second part starts; otherwise the next wait for a
    // hanging connect could be satisfied by the old one.
    ASSERT_TRUE(ostrel::test::eventually([&] { return !hole.connectHangs(); }));

    auto connection = std::make_shared<PolledDeviceConnection>(
        "plc", std::make_unique<ABDriver>(gateway, "1,0", "controllogix", "ab_eip", 60000, 200));
    // Returns while the connect is still under way, which is why the next line has to wait for it
    // to hang.
    connection->connect();
    ASSERT_TRUE(ostrel::test::eventually([&] { return hole.connectHangs(); }));
    // Run on another thread so that the time it takes can be bounded: disconnect has to end the
    // hanging connect first.
    auto stopping = std::async(std::launch::async, [&] { connection->disconnect(); });
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->lastError(), "");
}

// A peer that registers the session, then answers every request with `answer` behind the
// request's own header, declaring `declared` bytes.
class HostilePeer {
public:
    // Opens the listener before the thread starts, so gateway() is valid once the constructor
    // returns and an early connect waits in the backlog. The address is zeroed and its port left
    // at 0, so the kernel picks a free one and getsockname reports it.
    HostilePeer(std::vector<std::uint8_t> answer, std::uint16_t declared)
        : answer_(std::move(answer)), declared_(declared) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: the thread uses listener_, answer_ and declared_ without a lock, which
        // holds because none of them changes while it runs.
        thread_ = std::thread([this] {
            while (true) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                // The way out of the loop: the destructor shuts the listener down, accept fails
                // and the thread ends.
                if (fd < 0) return;
                std::uint8_t buf[4096];
                while (true) {
                    const auto n = ::recv(fd, buf, sizeof buf, 0);
                    // A frame starts with a header of 24 bytes. Less than that, which includes 0
                    // for a closed connection and -1 for an error, ends this connection and lets
                    // the next one be accepted.
                    if (n < 24) break;
                    // The request to register a session is echoed with session handle 1 in the
                    // header, so the driver goes on to send the request that gets the prepared
                    // answer.
                    if (buf[0] == 0x65) {
                        buf[4] = 1;
                        ::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                        continue;
                    }
                    // Keeping the request's own header makes the reply match the request it
                    // belongs to, so the driver looks at the contents and does not discard it as a
                    // stray.
                    std::vector<std::uint8_t> out(buf, buf + 24);
                    // The declared length goes into bytes 2 and 3, low byte first. It is
                    // independent of the number of bytes that follow: 0xFFFF can be declared with
                    // none sent.
                    out[2] = static_cast<std::uint8_t>(declared_);
                    out[3] = static_cast<std::uint8_t>(declared_ >> 8);
                    out.insert(out.end(), answer_.begin(), answer_.end());
                    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                }
                ::close(fd);
            }
        });
    }
    // The shutdown wakes a thread that is blocked in accept. A thread still in recv leaves when
    // its client closes the connection, and the join waits for that.
    ~HostilePeer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string gateway() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::vector<std::uint8_t> answer_;
    std::uint16_t declared_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A declared length of -1 stands for the true length of the answer, so only the first case lies
// about its frame. In the third an item claims 0x7FFF bytes where 4 follow, and in the fourth a
// name claims 0xFFFF bytes where 4 are left.
TEST(ABDriver, AHostileReplyFailsTheRequestAndNothingElse) {
    // A frame past the bound, a short item list, an item longer than the frame, a listing
    // entry whose name runs past the reply.
    const std::pair<std::vector<std::uint8_t>, int> answers[] = {
        {{}, 0xFFFF},
        {{0, 0, 0, 0, 0, 0, 2}, -1},
        {{0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xB2, 0, 0xFF, 0x7F, 0xD5, 0, 0, 0}, -1},
        {{0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xB2, 0, 14, 0, 0xD5, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 'a', 'b', 'c', 'd'},
         -1},
    };
    for (const auto& [answer, declared] : answers) {
        // Declared before the driver so that it is destroyed after it: the peer's thread is joined
        // once the driver's connection is gone.
        HostilePeer peer(answer, static_cast<std::uint16_t>(declared < 0 ? answer.size() : declared));
        ABDriver driver(peer.gateway(), "1,0", "controllogix", "ab_eip", 300, 200);
        LogCapture log;
        EXPECT_FALSE(driver.connect()) << declared;
        EXPECT_EQ(log.countContaining("Failed to read tag '@tags'"), 1) << answer.size();
        // The driver stays usable after the bad reply: the next call returns an empty list.
        EXPECT_TRUE(driver.listTags(300).empty());
    }
}

TEST(ABDriverFactory, RefusesWhatWouldBendTheAttributesAndLogsWhatItBuilds) {
    const std::string skip = " — skipping device.";
    const std::pair<json, std::string> refused[] = {
        {{{"driver", "ab-eip"}}, "ab-eip device has no gateway address (set \"gateway\" or \"endpoint\")"},
        {{{"gateway", "10.0.0.1&plc=x"}}, "ab-eip gateway '10.0.0.1&plc=x' is not a host or address with an optional port"},
        {{{"gateway", "10.0.0.1:0"}}, "ab-eip gateway '10.0.0.1:0' is not a host or address with an optional port"},
        {{{"gateway", "h"}, {"plcType", "controllogix&path=9"}},
         "ab-eip plcType 'controllogix&path=9' is not a Logix or Micro800 controller"},
        {{{"gateway", "h"}, {"plcType", "plc5"}}, "ab-eip plcType 'plc5' is not a Logix or Micro800 controller"},
        {{{"gateway", "h"}, {"path", "1,0&name=x"}}, "ab-eip path '1,0&name=x' may hold only digits, ',' and '.'"},
        {{{"gateway", "h"}, {"maxConcurrentReads", 2.5}}, "ab-eip maxConcurrentReads must be a whole number"},
        {{{"gateway", "h"}, {"maxConcurrentReads", "9"}}, "ab-eip maxConcurrentReads must be a whole number"},
        {{{"gateway", "h"}, {"maxConcurrentReads", 1001}}, "ab-eip maxConcurrentReads 1001 out of range [1,1000]"},
    };
    for (const auto& [entry, why] : refused) {
        LogCapture log;
        EXPECT_EQ(createDriver("ab-eip", entry), nullptr) << entry.dump();
        EXPECT_TRUE(log.has("error [DeviceConnectionManager] " + why + skip)) << entry.dump();
    }
    LogCapture log;
    // The gateway may also come under the key "host". A Micro800 takes no route, so the configured
    // path "1,0" is dropped, both in the log line and in the attribute string.
    auto driver = createDriver("ab-eip", {{"host", "127.0.0.1:44818"}, {"plcType", "Micro800"}, {"path", "1,0"},
                                          {"maxConcurrentReads", 50}});
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->driverType(), "ab-eip");
    EXPECT_TRUE(log.has("info [DeviceConnectionManager] ab-eip device at '127.0.0.1:44818': plcType 'Micro800', path "
                        "'', maxConcurrentReads 50."));
    EXPECT_EQ(dynamic_cast<ABDriver&>(*driver).attributeString(), "protocol=ab_eip&gateway=127.0.0.1:44818&plc=Micro800");
    // Only the gateway is given along with a negative timeout, so this shows the defaults: path
    // 1,0, type controllogix and 5000 ms in place of -3. The colons inside the brackets do not
    // count as a port separator.
    auto logix = createDriver("ab-eip", {{"gateway", "[::1]:44818"}, {"timeoutMs", -3}});
    ASSERT_NE(logix, nullptr);
    EXPECT_EQ(dynamic_cast<ABDriver&>(*logix).timeoutMs(), 5000);
    EXPECT_EQ(dynamic_cast<ABDriver&>(*logix).attributeString(),
              "protocol=ab_eip&gateway=[::1]:44818&path=1,0&plc=controllogix");
}

}  // namespace

namespace {

namespace ts = ostrel::drivers::ab::tagstatus;

// The driver builds on these answers: an access out of bounds is reported and not fatal, a second
// read on a busy handle is turned away, and an aborted handle can be used again.
TEST(EipTagApi, BusyHandlesOffsetsAndAbortsBehaveAsTheDriverRelies) {
    ostrel::test::TempDir dir;
    LogixController plc(dir.path() + "/api.pcap");
    ostrel::drivers::ab::EipTagApi api;
    const std::string base = "protocol=ab_eip&gateway=" + plc.gateway() + "&path=1,0&plc=controllogix&name=";
    const auto h = api.create(base + "Status.3", 2000);
    // A handle is zero or above; a negative result is the status code of the failure.
    ASSERT_GE(h, 0) << api.decodeError(h);
    // The handle was made for Status.3, so index 0 already means bit 3 of the word, although the
    // buffer holds all 4 bytes.
    EXPECT_EQ(api.getBit(h, 0), 1);  // bit 3 of Status
    EXPECT_EQ(api.size(h), 4);
    // Bytes 2 to 5 of a 4-byte buffer. The 0 returned could also be a real value, so the caller
    // has to ask lastStatus to tell them apart.
    EXPECT_EQ(api.getUInt(h, 2, 4), 0u);
    EXPECT_EQ(api.lastStatus(h), ts::kOutOfBounds);
    EXPECT_EQ(api.getBit(h, 40), ts::kOutOfBounds);
    EXPECT_EQ(api.getStringLength(h, 9), ts::kOutOfBounds);

    // Slow replies keep the first read in flight while the next calls are made.
    plc.setLatencyMs(300);
    // A timeout of 0 starts the read and returns at once with the pending status.
    EXPECT_EQ(api.read(h, 0), ts::kPending);
    EXPECT_EQ(api.read(h, 0), ts::kBusy);      // asynchronous: answered at once
    EXPECT_EQ(api.read(h, 3000), ts::kOk);    // synchronous: waits for the other, then reads
    EXPECT_EQ(api.read(h, 0), ts::kPending);
    EXPECT_EQ(api.abort(h), ts::kOk);
    EXPECT_NE(api.status(h), ts::kPending);
    plc.setLatencyMs(0);
    // The reply to the aborted read must not be taken for the answer to this one.
    EXPECT_EQ(api.read(h, 2000), ts::kOk);

    // With a timeout, create waits for the controller's verdict and returns it directly. Counts
    // has elements 0 to 999, so 1000 is one past the end.
    for (const char* bad : {"Missing", "Counts[1000]", "Motor.Nope"})
        EXPECT_EQ(api.create(base + bad, 2000), ts::kNotFound) << bad;
    // The '&' ends the name and begins another attribute, so the string is rejected as a bad
    // configuration and not looked up as a tag.
    EXPECT_EQ(api.create(base + "a&b=c", 2000), ts::kBadConfig);
    EXPECT_EQ(api.create("protocol=ab_eip&gateway=" + plc.gateway() + "&path=1,x&plc=lgx&name=MyDint", 2000),
              ts::kBadConfig);
    EXPECT_EQ(api.destroy(h), ts::kOk);
    // A destroyed handle is unknown afterwards and gives a status instead of stale data.
    EXPECT_EQ(api.status(h), ts::kNotFound);
}

}  // namespace

namespace {

// A value larger than one request goes out as Write Tag Fragmented pieces, in order, each
// inside the unconnected message limit; the controller ends with the whole value, and a
// value that fits stays one Write Tag.
TEST(EipTagApi, AValueLargerThanOneRequestIsWrittenInFragments) {
    ostrel::test::TempDir dir;
    LogixController plc(dir.path() + "/fragments.pcap");
    ostrel::drivers::ab::EipTagApi api;
    const std::string base = "protocol=ab_eip&gateway=" + plc.gateway() + "&path=1,0&plc=controllogix&name=";
    const auto h = api.create(base + "Batch", 5000);
    ASSERT_GE(h, 0) << api.decodeError(h);
    // The 2000 bytes are 500 DINTs, which the loop fills one by one.
    ASSERT_EQ(api.size(h), 2000);
    LogixController::Bytes expected;
    for (std::uint32_t i = 0; i < 500; ++i) {
        // Each DINT carries its own index, so a piece that was lost, repeated or put in the wrong
        // place changes the comparison.
        ASSERT_EQ(api.setUInt(h, static_cast<int>(4 * i), 4, 0xA5000000u + i), ts::kOk);
        const auto v = LogixController::le(0xA5000000u + i, 4);
        expected.insert(expected.end(), v.begin(), v.end());
    }
    EXPECT_EQ(api.write(h, 5000), ts::kOk);
    EXPECT_EQ(plc.bytes("Batch"), expected);
    // With at most 480 bytes in a message, 2000 bytes need at least five, as four carry no more
    // than 1920.
    EXPECT_GE(plc.requestsOf(0x53), 5);
    EXPECT_EQ(plc.requestsOf(0x4D), 0);
    // Read back whole through the controller's own fragments.
    ASSERT_EQ(api.setUInt(h, 1996, 4, 0), ts::kOk);
    // The last DINT, at offset 4 * 499 = 1996, was zeroed in the local buffer just above, so its
    // old value can only come back from the controller.
    ASSERT_EQ(api.read(h, 5000), ts::kOk);
    EXPECT_EQ(api.getUInt(h, 1996, 4), 0xA5000000u + 499);

    const auto small = api.create(base + "MyDint", 5000);
    ASSERT_GE(small, 0);
    ASSERT_EQ(api.setUInt(small, 0, 4, 7), ts::kOk);
    EXPECT_EQ(api.write(small, 5000), ts::kOk);
    EXPECT_EQ(plc.dint("MyDint"), 7);
    // The count was 0 after the large write, so this one request belongs to MyDint.
    EXPECT_EQ(plc.requestsOf(0x4D), 1);

    // tshark's reading of the pieces: each inside the unconnected message limit, its offset
    // where the one before ended, acknowledged, and together the value written.
    using ostrel::test::tsharkCleanFields;
    // Requests only; the replies carry the same service code with cip.rr set to 1.
    const std::string request = "cip.sc == 0x53 && cip.rr == 0";
    for (const auto& size : tsharkCleanFields(plc.capturePath(), "cip.cm.msg_req_size", request))
        EXPECT_LE(std::stoi(size), 480) << size;
    const auto pieces = tsharkCleanFields(plc.capturePath(), "cip.data", request);
    ASSERT_GE(pieces.size(), 5u);
    LogixController::Bytes reassembled;
    for (const auto& hex : pieces) {
        LogixController::Bytes b;
        // Two hex digits make one byte, and the condition i + 1 keeps substr from taking a lone
        // digit at the end.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Ten bytes precede the data: four fixed ones, a two-byte count and a four-byte offset. A
        // piece must carry something beyond them.
        ASSERT_GT(b.size(), 10u) << hex;
        EXPECT_EQ(LogixController::Bytes(b.begin(), b.begin() + 4), LogixController::Bytes({0xA0, 0x02, 0x04, 0x11}));
        EXPECT_EQ(b[4] | b[5] << 8, 1);
        // The offset is stored low byte first and must equal the number of data bytes gathered so
        // far: 0 for the first piece, then the sum of the lengths before it. A gap, an overlap or
        // a swapped pair would break this.
        EXPECT_EQ(static_cast<std::size_t>(b[6] | b[7] << 8 | b[8] << 16 | b[9] << 24), reassembled.size());
        reassembled.insert(reassembled.end(), b.begin() + 10, b.end());
    }
    EXPECT_EQ(reassembled, expected);
    const auto answers = tsharkCleanFields(plc.capturePath(), "cip.genstat", "cip.sc == 0x53 && cip.rr == 1");
    // One reply for each piece, and each with status 0x00.
    EXPECT_EQ(answers, std::vector<std::string>(pieces.size(), "0x00"));
}

}  // namespace
