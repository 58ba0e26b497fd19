/*
 * Drives the OMRON driver over real loopback sockets against the simulated PLC and checks both
 * ends: the values, log lines and errors the driver reports, and the frames and memory the PLC
 * holds. Each test builds a rig, fills PLC words, connects a driver and then switches failures,
 * noise or silence on between calls. Two of the tests finally destroy the PLC and let tshark
 * decode its capture as an independent check of the traffic. Expected log and error texts are
 * compared literally, so rewording a driver message means changing it here too.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "drivers/TsharkCapture.h"
#include "drivers/fins/FinsPlc.h"
#include "drivers/fins/OmronDriver.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::FinsPlc;

namespace {

// Milliseconds, used both as the configured timeout and as the limit for single calls. Tests that
// expect a timeout use 300 instead, to stay short.
constexpr int kFinsWait = 2000;

OmronDriverConfig finsConfig(FinsTransport transport, std::uint16_t port) {
    OmronDriverConfig c;
    c.transport = transport;
    c.host = "127.0.0.1";
    c.port = port;
    c.timeoutMs = kFinsWait;
    return c;
}

// A value without a quality counts as good; the driver need not set one on success.
bool finsGood(const DriverValue& v) { return !v.quality || *v.quality == TagQuality::Good; }

// The commands tshark decoded in the capture, as its hex texts ("0x0101").
std::vector<std::string> finsCommandTexts(const std::vector<std::uint16_t>& commands) {
    std::vector<std::string> out;
    for (auto c : commands) {
        // Six characters and the terminator fit, since a 16-bit value never needs more than four
        // hex digits.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", c);
        out.push_back(text);
    }
    return out;
}

// tshark decodes every command and every answer the PLC gave, in order.
void expectFinsCapture(const std::string& capture, const std::vector<std::uint16_t>& commands) {
    const auto decoded = ostrel::test::tsharkCleanFields(capture, "omron.command");
    std::vector<std::string> expected;
    // Each text appears twice because an answer repeats its command's code: a read then a write
    // gives 0x0101, 0x0101, 0x0102, 0x0102. This holds only where each command got exactly one
    // answer.
    for (const auto& text : finsCommandTexts(commands)) expected.insert(expected.end(), {text, text});
    EXPECT_EQ(decoded, expected);
}

// The directory comes first because the PLC's capture path is built from it. Members are destroyed
// in reverse, so the PLC finishes with its file before the directory object goes.
struct FinsRig {
    ostrel::test::TempDir dir;
    std::unique_ptr<FinsPlc> plc = std::make_unique<FinsPlc>(dir.path() + "/fins.pcap");
};

}  // namespace

// Walks one TCP connection through reads, refused reads, writes and refused writes. The point
// throughout is that an end code is an answer, not a broken link, so the driver must stay
// connected.
TEST(OmronDriver, TcpReadsWritesAndKeepsTheLinkOnEndCodes) {
    FinsRig rig;
    auto& plc = *rig.plc;
    // 0xFFFE reads as -2 below, which shows that a plain D address is taken as a signed 16-bit
    // number.
    plc.setWord(0, 100, 0xFFFE);
    // The bits of 21.5 are 0x41AC0000. The low word 0x0000 goes to D200 and the high word 0x41AC
    // to D201, the word order the driver expects.
    const auto f = std::bit_cast<std::uint32_t>(21.5f);
    plc.setWord(0, 200, static_cast<std::uint16_t>(f));
    plc.setWord(0, 201, static_cast<std::uint16_t>(f >> 16));
    plc.setWord(1, 0, 1 << 5);
    plc.setWord(2, 3, 33);
    plc.setWord(3, 4, 44);
    plc.setWord(4, 5, 55);
    plc.failReadsFrom(0, 5000, 0x1103);
    plc.protect(4, 0x2503);

    auto config = finsConfig(FinsTransport::Tcp, plc.tcpPort());
    // The PLC grants 7 for a requested 5, so the log line below proves that the driver adopts the
    // granted node and not its own setting.
    config.localNode = 5;
    OmronDriver driver(config);
    {
        LogCapture log;
        ASSERT_TRUE(driver.connect()) << driver.lastError();
        EXPECT_TRUE(log.has("info [OmronDriver] Connected to '127.0.0.1:" + std::to_string(plc.tcpPort()) +
                            "' via TCP (local node 7, remote node 1)"));
    }
    EXPECT_EQ(plc.handshakeNodes(), std::vector<std::uint8_t>{5});
    // Connecting while connected succeeds without opening a second socket, as the unchanged count
    // shows.
    EXPECT_TRUE(driver.connect());
    EXPECT_EQ(plc.connections(), 1);

    {
        LogCapture log;
        const auto values = driver.readTagsTimestamped(
            {"D100", "D200:float32", "CIO0.5", "CIO0.4", "W3", "H4", "A5:uint16", "D5000", "D5001", "D70000"}, kFinsWait);
        ASSERT_EQ(values.size(), 10u);
        EXPECT_EQ(values[0].value, TagValue(std::int32_t{-2}));
        EXPECT_EQ(values[1].value, TagValue(21.5f));
        EXPECT_EQ(values[2].value, TagValue(true));
        EXPECT_EQ(values[3].value, TagValue(false));
        EXPECT_EQ(values[4].value, TagValue(std::int32_t{33}));
        EXPECT_EQ(values[5].value, TagValue(std::int32_t{44}));
        EXPECT_EQ(values[6].value, TagValue(std::int32_t{55}));
        for (int i = 0; i < 7; ++i) EXPECT_TRUE(finsGood(values[i])) << i;
        // The block past the readable range fails alone, and the link stays up.
        EXPECT_EQ(values[7].quality, TagQuality::Bad);
        EXPECT_EQ(values[8].quality, TagQuality::Bad);
        EXPECT_EQ(values[9].quality, TagQuality::Bad);
        // One line for two bad tags: D5000 and D5001 travel in a single block, and its failure is
        // logged once.
        EXPECT_EQ(log.count("error [OmronDriver] readTags() block failed — FINS end code 0x1103 (address range "
                            "exceeded)"),
                  1);
        EXPECT_TRUE(log.has("error [OmronDriver] readTags() rejected malformed address 'D70000'"));
    }
    EXPECT_TRUE(driver.isConnected());
    {
        // A list read again is answered as it stands: a rejection is logged each time, and a list
        // that differs in one address reads that address.
        LogCapture log;
        // The malformed address sits beside a valid one, whose value must still arrive on the
        // first and on the repeated call.
        EXPECT_EQ(driver.readTagsTimestamped({"D100", "D70000"}, kFinsWait)[0].value, TagValue(std::int32_t{-2}));
        EXPECT_EQ(driver.readTagsTimestamped({"D100", "D70000"}, kFinsWait)[0].value, TagValue(std::int32_t{-2}));
        EXPECT_EQ(log.count("error [OmronDriver] readTags() rejected malformed address 'D70000'"), 2);
        EXPECT_EQ(driver.readTagsTimestamped({"D100", "W3"}, kFinsWait)[1].value, TagValue(std::int32_t{33}));
        EXPECT_EQ(driver.readTagsTimestamped({"D100", "W3"}, kFinsWait)[1].value, TagValue(std::int32_t{33}));
        // Only the second address differs from the previous list. A plan wrongly reused from that
        // list would return 33 from W3 instead of 44.
        const auto changed = driver.readTagsTimestamped({"D100", "H4"}, kFinsWait);
        EXPECT_EQ(changed[1].value, TagValue(std::int32_t{44}));
        EXPECT_TRUE(finsGood(changed[0]) && finsGood(changed[1]));
    }

    // A bit write changes only its bit; a 32-bit write lands low word first.
    EXPECT_TRUE(driver.writeTag("CIO0.3", kFinsWait, TagValue(true)));
    // Bit 5 was set at the start and must survive: 0x0020 becomes 0x0028.
    EXPECT_EQ(plc.word(1, 0), (1 << 5) | (1 << 3));
    EXPECT_TRUE(driver.writeTag("D300:int32", kFinsWait, TagValue(std::int64_t{-65535})));
    // -65535 is 0xFFFF0001 in 32 bits, so D300 holds 0x0001 and D301 holds 0xFFFF.
    EXPECT_EQ(plc.word(0, 300), 1);
    EXPECT_EQ(plc.word(0, 301), 0xFFFF);
    // The newest frame is the D300 write, so the bit write is the one before it.
    const auto bitWrite = plc.frames().at(plc.frames().size() - 2);
    // The service id is compared with itself, which leaves it out of this check; the loop further
    // down covers it.
    EXPECT_EQ(std::vector<std::uint8_t>(bitWrite.begin() + 4, bitWrite.begin() + 10),
              (std::vector<std::uint8_t>{1, 0, 0, 7, 0, bitWrite[9]}));  // DA1 1, SA1 7
    // Write command 0102, area code 0x30 for CIO bits, word 0, bit 3, one element, and a single
    // data byte of 1.
    EXPECT_EQ(std::vector<std::uint8_t>(bitWrite.begin() + 10, bitWrite.end()),
              (std::vector<std::uint8_t>{0x01, 0x02, 0x30, 0x00, 0x00, 0x03, 0x00, 0x01, 0x01}));
    {
        LogCapture log;
        EXPECT_FALSE(driver.writeTag("A5", kFinsWait, TagValue(std::int32_t{1})));
        EXPECT_TRUE(log.has("error [OmronDriver] writeTag('A5') failed — FINS end code 0x2503 (write not possible — "
                            "protected/read-only)"));
        // The two writes below must be refused inside the driver: 3.5 does not fit an integer word
        // and D65536 lies past the last word. An unchanged command count shows that nothing was
        // sent.
        const auto before = plc.commands().size();
        EXPECT_FALSE(driver.writeTag("D100", kFinsWait, TagValue(3.5)));
        EXPECT_TRUE(log.has("error [OmronDriver] writeTag('D100') rejected — value not representable for this type"));
        EXPECT_FALSE(driver.writeTag("D65536", kFinsWait, TagValue(std::int32_t{1})));
        EXPECT_EQ(plc.commands().size(), before);
    }
    EXPECT_TRUE(driver.isConnected());
    EXPECT_EQ(driver.readValue("D100", kFinsWait).value, TagValue(std::int32_t{-2}));

    // Consecutive service ids, one per request.
    const auto frames = plc.frames();
    // The cast wraps the id in one byte, so 255 is followed by 0.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i][9], static_cast<std::uint8_t>(frames[i - 1][9] + 1));

    driver.disconnect();
    EXPECT_FALSE(driver.isConnected());
    // Copied out first, because the reference plc dangles once the rig's pointer is reset.
    const auto commands = plc.commands();
    // Destroying the PLC joins its thread and ends the capture, so tshark reads a finished file.
    rig.plc.reset();
    expectFinsCapture(rig.dir.path() + "/fins.pcap", commands);
}

// Polls one list three times and expects identical results each round, so anything the driver
// keeps between calls must not change values, order or failures.
TEST(OmronDriver, AListPolledAgainGivesEveryValueAsTheFirstTime) {
    FinsRig rig;
    auto& plc = *rig.plc;
    for (int w = 10; w <= 14; ++w) plc.setWord(0, w, static_cast<std::uint16_t>(w));
    // The float fills D15 and D16, between signed words and the unsigned D17, so the types change
    // inside one contiguous block.
    const auto f = std::bit_cast<std::uint32_t>(2.5f);
    plc.setWord(0, 15, static_cast<std::uint16_t>(f));
    plc.setWord(0, 16, static_cast<std::uint16_t>(f >> 16));
    plc.setWord(0, 17, 0xFFFF);
    plc.setWord(1, 0, 1 << 2);
    plc.failReadsFrom(0, 5000, 0x1103);
    OmronDriver driver(finsConfig(FinsTransport::Tcp, plc.tcpPort()));
    ASSERT_TRUE(driver.connect()) << driver.lastError();

    // Neighbours of one type, a change of type inside the block, repeats and overlaps, a bit and
    // a failed block, all in one list.
    const std::vector<std::string> list{"D10", "D11", "D12", "D13", "D14",  "D15:float32", "D17:uint16",
                                        "D11", "D10:int32", "CIO0.2", "D5000", "D5001", "D12"};
    // Entries follow the order of the list, not of the addresses. D10:int32 joins D11 as the high
    // word with D10 as the low one: 11 * 65536 + 10 = 720906. An empty entry marks a tag that must
    // fail.
    const std::vector<std::optional<TagValue>> expected{
        TagValue(std::int32_t{10}), TagValue(std::int32_t{11}), TagValue(std::int32_t{12}),
        TagValue(std::int32_t{13}), TagValue(std::int32_t{14}), TagValue(2.5f),
        TagValue(std::int32_t{65535}), TagValue(std::int32_t{11}), TagValue(std::int64_t{11 << 16 | 10}),
        TagValue(true), std::nullopt, std::nullopt, TagValue(std::int32_t{12})};
    LogCapture log;
    for (int round = 0; round < 3; ++round) {
        const auto values = driver.readTagsTimestamped(list, kFinsWait);
        ASSERT_EQ(values.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (expected[i]) {
                EXPECT_EQ(values[i].value, *expected[i]) << round << " " << list[i];
                EXPECT_TRUE(finsGood(values[i])) << round << " " << list[i];
            } else {
                EXPECT_EQ(values[i].quality, TagQuality::Bad) << round << " " << list[i];
                // A failed tag still carries a value, namely false, so callers have to look at the
                // quality.
                EXPECT_EQ(values[i].value, TagValue(false)) << round << " " << list[i];
            }
        }
    }
    // Once per round: the failed block is asked for again each time rather than remembered as bad.
    EXPECT_EQ(log.count("error [OmronDriver] readTags() block failed — FINS end code 0x1103 (address range exceeded)"),
              3);
    // Three rounds of three commands. Repeated and overlapping tags cost no extra request, and the
    // failing block stays apart from DM 10-17, whose values would otherwise be lost with it.
    EXPECT_EQ(plc.commands().size(), 9u);  // the bit, DM 10-17 and DM 5000-5001, each round
    EXPECT_TRUE(driver.isConnected());
}

// UDP has no handshake to agree on nodes, so the driver derives them from addresses. It must also
// sort out by itself which datagram answers the request in flight.
TEST(OmronDriver, UdpDerivesNodesAndSkipsStrayDatagrams) {
    FinsRig rig;
    auto& plc = *rig.plc;
    plc.setWord(0, 100, 100);
    plc.setWord(0, 101, 101);
    OmronDriver driver(finsConfig(FinsTransport::Udp, plc.udpPort()));
    {
        LogCapture log;
        ASSERT_TRUE(driver.connect()) << driver.lastError();
        EXPECT_TRUE(log.has("warning [OmronDriver] No remoteNode configured for FINS/UDP — derived node 1 from the last "
                            "octet of '127.0.0.1'. Set \"remoteNode\" explicitly if the PLC's configured FINS node "
                            "differs from its IP address."));
        // Matched in part, while the lines around it are compared in full.
        EXPECT_EQ(log.countContaining("No localNode configured for FINS/UDP — derived node 1 from this host's own "
                                      "outgoing IPv4 address (127.0.0.1)"),
                  1);
        EXPECT_TRUE(log.has("info [OmronDriver] Connected to '127.0.0.1:" + std::to_string(plc.udpPort()) +
                            "' via UDP (local node 1, remote node 1)"));
    }
    // Late answers to the previous request, another node's answers and duplicates are never
    // taken for the answer of the request in flight.
    plc.setUdpNoise(true);
    for (int round = 0; round < 3; ++round) {
        // A new value each round (1000, 1001, 1002) makes an answer left over from an earlier
        // round visible as a wrong number.
        plc.setWord(0, 100, static_cast<std::uint16_t>(1000 + round));
        const auto values = driver.readTagsTimestamped({"D100", "D101", "CIO0.0"}, kFinsWait);
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[0].value, TagValue(std::int32_t{1000 + round})) << round;
        EXPECT_EQ(values[1].value, TagValue(std::int32_t{101}));
        EXPECT_EQ(values[2].value, TagValue(false));
        EXPECT_TRUE(finsGood(values[0]) && finsGood(values[1]) && finsGood(values[2]));
    }
    EXPECT_TRUE(driver.writeTag("D102", kFinsWait, TagValue(std::int32_t{7})));
    EXPECT_EQ(plc.word(0, 102), 7);
    // Noise goes off first, so the silence that follows is the only disturbance in the next step.
    plc.setUdpNoise(false);

    // A silent PLC: the read fails at its deadline, the link drops, and comes back once it answers.
    plc.setSilent(true);
    {
        LogCapture log;
        // Two areas need two requests. The first runs into the 300 ms limit and drops the link;
        // the second then finds the driver disconnected, which explains the two different log
        // lines.
        const auto values = driver.readTagsTimestamped({"D100", "W0"}, 300);
        EXPECT_EQ(values[0].quality, TagQuality::Bad);
        EXPECT_EQ(values[1].quality, TagQuality::Bad);
        EXPECT_TRUE(log.has("error [OmronDriver] UDP recv failed or timed out"));
        EXPECT_TRUE(log.has("error [OmronDriver] transact() called while disconnected"));
    }
    EXPECT_FALSE(driver.isConnected());
    plc.setSilent(false);
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.readValue("D101", kFinsWait).value, TagValue(std::int32_t{101}));

    driver.disconnect();
    rig.plc.reset();
    // Noise adds extra answers and silence leaves requests without one, so the strict pairing of
    // expectFinsCapture() does not apply. It is enough that a read and a write were decoded.
    const auto decoded = ostrel::test::tsharkCleanFields(rig.dir.path() + "/fins.pcap", "omron.command");
    EXPECT_NE(std::ranges::find(decoded, "0x0101"), decoded.end());
    EXPECT_NE(std::ranges::find(decoded, "0x0102"), decoded.end());
}

// Goes through the ways a connect can fail: refused, unanswered, stopped and badly configured.
// After the first three a driver must also be able to connect or have left a clear state behind.
TEST(OmronDriver, ConnectFailuresLeaveTheDriverDisconnected) {
    FinsRig rig;
    auto& plc = *rig.plc;
    plc.setHandshakeError(1);
    OmronDriver refused(finsConfig(FinsTransport::Tcp, plc.tcpPort()));
    EXPECT_FALSE(refused.connect());
    EXPECT_EQ(refused.lastError(), "FINS/TCP handshake failed: FINS/TCP handshake refused, error code 1");
    EXPECT_FALSE(refused.isConnected());
    // Without a configured localNode the driver asks for node 0, leaving the choice to the PLC.
    EXPECT_EQ(plc.handshakeNodes(), std::vector<std::uint8_t>{0});

    plc.setHandshakeError(0);
    plc.setSilent(true);
    auto quick = finsConfig(FinsTransport::Tcp, plc.tcpPort());
    quick.timeoutMs = 300;
    OmronDriver silent(quick);
    EXPECT_FALSE(silent.connect());
    EXPECT_EQ(silent.lastError(), "no response to FINS/TCP handshake from '127.0.0.1:" +
                                      std::to_string(plc.tcpPort()) + "'");
    plc.setSilent(false);
    // The same driver object is used again, and its earlier error text must be gone after success.
    ASSERT_TRUE(silent.connect());
    EXPECT_EQ(silent.lastError(), "");

    // A TCP read that is never answered closes the link.
    plc.setSilent(true);
    // The limit of this call, 300, bounds the wait for the answer.
    EXPECT_EQ(silent.readValue("D0", 300).quality, TagQuality::Bad);
    EXPECT_FALSE(silent.isConnected());
    plc.setSilent(false);
    ASSERT_TRUE(silent.connect());
    EXPECT_TRUE(finsGood(silent.readValue("D0", kFinsWait)));

    // A stop request ends a connect at once and stays until the next disconnect.
    OmronDriver stopped(finsConfig(FinsTransport::Tcp, plc.tcpPort()));
    stopped.requestStop();
    EXPECT_FALSE(stopped.connect());
    // Being stopped is not reported as an error, so the text stays empty although connect()
    // returned false.
    EXPECT_EQ(stopped.lastError(), "");
    stopped.disconnect();
    // The PLC keeps one client at a time, so this connection replaces the one of the driver above,
    // which is not used again.
    EXPECT_TRUE(stopped.connect());

    auto named = finsConfig(FinsTransport::Udp, plc.udpPort());
    // A name has no last octet to derive a node from, so the connect is refused until remoteNode
    // is given.
    named.host = "localhost";
    OmronDriver noRemote(named);
    EXPECT_FALSE(noRemote.connect());
    EXPECT_EQ(noRemote.lastError(), "FINS/UDP requires \"remoteNode\" when the host is not a plain IPv4 address");
    named.remoteNode = 1;
    named.localNode = 9;
    OmronDriver withRemote(named);
    EXPECT_TRUE(withRemote.connect()) << withRemote.lastError();
}

// Both transports wait for answers in their own way, so the same steps run for each with a fresh
// PLC.
TEST(OmronDriver, AStopRequestEndsTheWaitForAnAnswer) {
    for (const auto transport : {FinsTransport::Tcp, FinsTransport::Udp}) {
        FinsRig rig;
        auto& plc = *rig.plc;
        OmronDriver driver(finsConfig(transport, transport == FinsTransport::Tcp ? plc.tcpPort() : plc.udpPort()));
        ASSERT_TRUE(driver.connect());
        plc.setSilent(true);
        // Taken after connect() has returned, so a TCP handshake is already in the count and the
        // next message must be the read.
        const int before = plc.received();
        // The limit of 120 seconds is far beyond the waits below, so a read that ends in time was
        // ended by the stop and not by its own timeout.
        auto read = std::async(std::launch::async, [&driver] { return driver.readValue("D0", 120000); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The stop must hit a read that is already waiting. The PLC's counter proves that the
        // request has arrived, and the 30 second bound keeps a failure from hanging here.
        while (plc.received() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Exactly one message: the unanswered request has not been sent again.
        ASSERT_EQ(plc.received(), before + 1) << static_cast<int>(transport);
        driver.requestStop();
        ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << static_cast<int>(transport);
        EXPECT_EQ(read.get().quality, TagQuality::Bad);
        // An abandoned request costs the link, just as a timeout does.
        EXPECT_FALSE(driver.isConnected());
        driver.disconnect();
    }
}
