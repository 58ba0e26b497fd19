// The link, transport and application codecs against the protocol's own byte examples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/dnp3/Dnp3Application.h"
#include "drivers/dnp3/Dnp3Link.h"
#include "drivers/dnp3/Dnp3Outstation.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using Dnp3TestBytes = std::vector<std::uint8_t>;

namespace {

// Byte i is i * 7 + 1 modulo 256, so the run starts 1, 8, 15. As 7 and 256 share no factor, no
// value repeats within 256 bytes, and a dropped, swapped or shifted byte shows up in a comparison.
Dnp3TestBytes dnp3Filled(std::size_t n) {
    Dnp3TestBytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}

}  // namespace

TEST(Dnp3Link, CrcAndFramesMatchTheReferenceBytes) {
    const std::string digits = "123456789";
    // 0xEA82 is the published check value of CRC-16/DNP over the nine ASCII digits.
    EXPECT_EQ(dnp3Crc16(Dnp3TestBytes(digits.begin(), digits.end())), 0xEA82);
    // The fixture computes the same CRC by table.
    EXPECT_EQ(ostrel::test::Dnp3Outstation::crc(reinterpret_cast<const std::uint8_t*>(digits.data()), 9), 0xEA82);

    // The two true flags become the top bits of the control byte, 0xC0. LENGTH is 5 without user
    // data: one control byte and two addresses of two bytes each. Addresses and the closing CRC go
    // low byte first.
    const auto reset = buildLinkFrame({true, true, false, false, 0}, 10, 1, {});
    EXPECT_EQ(reset, (Dnp3TestBytes{0x05, 0x64, 0x05, 0xC0, 0x0A, 0x00, 0x01, 0x00, 0xB1, 0xAC}));
    const auto ack = buildLinkFrame({false, false, false, false, 0}, 1, 10, {});
    EXPECT_EQ(ack, (Dnp3TestBytes{0x05, 0x64, 0x05, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x2E, 0xDD}));
    const auto parsed = parseLinkFrame(ack);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_FALSE(parsed.prm);
    EXPECT_EQ(parsed.function, 0);
    EXPECT_EQ(parsed.destination, 1);
    EXPECT_EQ(parsed.source, 10);
    EXPECT_TRUE(parsed.userData.empty());

    // Sizes by user-data length: LENGTH byte and whole frame.
    const std::tuple<std::size_t, int, std::size_t> sizes[] = {{1, 6, 13}, {16, 21, 28}, {17, 22, 31}, {250, 255, 292}};
    // The whole frame is a 10-byte header, the data, and a 2-byte CRC for each started block of
    // 16. For 17 bytes that is 10 + 17 + 2 * 2 = 31, for 250 it is 10 + 250 + 16 * 2 = 292. LENGTH
    // is the data plus 5, so 250 bytes bring it to 255, the most a byte can hold.
    for (const auto& [n, length, total] : sizes) {
        const auto data = dnp3Filled(n);
        const auto frame = buildLinkFrame({true, true, false, false, 4}, 10, 1, data);
        ASSERT_EQ(frame.size(), total) << n;
        EXPECT_EQ(frame[2], length) << n;
        EXPECT_EQ(frame[3], 0xC4);
        // The result is the number of bytes still to be read after the header, block CRCs
        // included: 21 for 17 bytes of data.
        EXPECT_EQ(checkLinkHeader(frame), total - 10) << n;
        const auto back = parseLinkFrame(frame);
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.userData, data);
        // Compared with the fixture's own builder, because a mistake shared by buildLinkFrame()
        // and parseLinkFrame() would survive the round trip above.
        EXPECT_EQ(frame, ostrel::test::Dnp3Outstation::linkFrame(0xC4, 10, 1, data)) << n;
    }
    LogCapture log;
    // One byte over the limit yields an empty frame, so an empty result means refusal.
    EXPECT_TRUE(buildLinkFrame({}, 1, 2, dnp3Filled(251)).empty());
    EXPECT_TRUE(log.has("error [Dnp3Protocol] buildLinkFrame() refused 251 bytes of user data (max 250)"));
}

TEST(Dnp3Link, RefusesDamagedFramesWithTheirReason) {
    // 20 data bytes make 34 in all: the header (0 to 9), a full block of 16 + 2 (10 to 27) and a
    // block of 4 + 2 (28 to 33).
    auto good = buildLinkFrame({true, true, false, false, 4}, 10, 1, dnp3Filled(20));
    {
        LogCapture log;
        auto badStart = good;
        badStart[1] = 0x65;
        EXPECT_FALSE(checkLinkHeader(badStart));
        EXPECT_TRUE(log.has("error [Dnp3Protocol] bad link-frame start bytes (0x05 0x65)"));
    }
    {
        // A wrong CRC is reported before a bad LENGTH.
        LogCapture log;
        auto badCrc = good;
        // LENGTH was 25. Changing it also invalidates the header CRC, so this one edit holds both
        // faults and shows which is reported.
        badCrc[2] = 4;
        EXPECT_FALSE(checkLinkHeader(badCrc));
        EXPECT_EQ(log.countContaining("link-frame header CRC mismatch (got 0x"), 1);
        EXPECT_EQ(log.countContaining("LENGTH"), 0);
        // The CRC covers the first eight bytes. Recomputing it over the altered header leaves
        // LENGTH as the remaining fault.
        const auto crc = dnp3Crc16(std::span(badCrc).first(8));
        badCrc[8] = static_cast<std::uint8_t>(crc);
        badCrc[9] = static_cast<std::uint8_t>(crc >> 8);
        EXPECT_FALSE(checkLinkHeader(badCrc));
        EXPECT_TRUE(log.has("error [Dnp3Protocol] link-frame LENGTH 4 is below the minimum of 5"));
    }
    LogCapture quiet;
    EXPECT_EQ(parseLinkFrame(std::span(good).first(9)).error, "frame shorter than the header block");
    auto headerBroken = good;
    // Turns destination 10 into 11, a plausible address that just the header CRC can expose.
    headerBroken[4] ^= 1;
    EXPECT_EQ(parseLinkFrame(headerBroken).error, "invalid link-frame header");
    // The header promises 20 data bytes and two CRCs, 24 in all; with the last byte cut off 23 are
    // left.
    EXPECT_EQ(parseLinkFrame(std::span(good).first(good.size() - 1)).error,
              "link-frame size mismatch (header declares 24 additional bytes, buffer has 23)");
    auto blockBroken = good;
    blockBroken[28] ^= 0x40;  // in the second block, which starts at offset 28
    const auto refused = parseLinkFrame(blockBroken);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "data block CRC mismatch at offset 28");
    // The first block was intact, yet none of its bytes are handed out: a refused frame carries no
    // partial data.
    EXPECT_TRUE(refused.userData.empty());
}

TEST(Dnp3Transport, SegmentsAndReassemblesFragments) {
    // A link frame holds 250 bytes of user data and the transport header takes one, so 249 is the
    // largest fragment that fits one segment. 0xC0 is FIN (0x80) and FIR (0x40) with sequence 0.
    const auto one = segmentFragment(dnp3Filled(249));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][0], 0xC0);
    EXPECT_EQ(one[0].size(), 250u);
    // One byte more needs a second segment: 0x40 is FIR with sequence 0, 0x81 is FIN with sequence
    // 1, and the second segment is its header plus the one byte left over.
    const auto two = segmentFragment(dnp3Filled(250));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0][0], 0x40);
    EXPECT_EQ(two[1][0], 0x81);
    EXPECT_EQ(two[1].size(), 2u);
    // An empty fragment still becomes one segment, made of the header alone.
    EXPECT_EQ(segmentFragment({}), std::vector<Dnp3TestBytes>{{0xC0}});
    const auto back = reassembleSegments(two);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.fragment, dnp3Filled(250));
    const auto header = parseTransportHeader(0x81);
    EXPECT_TRUE(header.fin);
    EXPECT_FALSE(header.fir);
    EXPECT_EQ(header.sequence, 1);

    // A sequence may start anywhere, as the first row runs 5, 6, 7. It has six bits, so 63 (0x7F
    // with FIR) is followed by 0 (0x80 with FIN) and the second row is in order. The rows after
    // that break one rule each.
    const std::pair<std::vector<Dnp3TestBytes>, std::string> cases[] = {
        {{{0x45, 1}, {0x06, 2}, {0x87, 3}}, ""},
        {{{0x7F, 1}, {0x80, 2}}, ""},
        {{{0x45, 1}, {0x85, 2}}, "transport sequence out of order or duplicate (expected 6, got 5)"},
        {{{0x45, 1}}, "last transport segment is missing FIN"},
        {{}, "no transport segments to reassemble"},
        {{{0x45, 1}, {}}, "empty transport segment (missing header byte)"},
        {{{0x85, 1}}, "first transport segment is missing FIR"},
        {{{0x45, 1}, {0xC6, 2}}, "unexpected FIR bit on a non-first transport segment (sequence 6)"},
        {{{0xC5, 1}, {0x86, 2}}, "unexpected FIN bit on a non-last transport segment (sequence 5)"},
    };
    for (const auto& [segments, error] : cases) {
        const auto r = reassembleSegments(segments);
        EXPECT_EQ(r.ok, error.empty()) << error;
        EXPECT_EQ(r.error, error);
        // Also holds where earlier segments were good, so a caller can't pick up half a fragment.
        if (!r.ok) EXPECT_TRUE(r.fragment.empty());
    }
    EXPECT_EQ(reassembleSegments({{0x45, 1}, {0x06, 2}, {0x87, 3}}).fragment, (Dnp3TestBytes{1, 2, 3}));
}

TEST(Dnp3Application, BuildsRequestsByteForByte) {
    // 0xC3 is FIR and FIN with sequence 3, then function 1 (READ). Group 60 variation 1 stands for
    // Class 0, and qualifier 0x06 asks for all of its objects without a range.
    EXPECT_EQ(buildClass0Poll(3), (Dnp3TestBytes{0xC3, 0x01, 0x3C, 0x01, 0x06}));
    // Variations 2, 3 and 4 of group 60 are event classes 1, 2 and 3. A class that isn't wanted
    // has its header left out, here variation 3.
    EXPECT_EQ(buildEventPoll(4, true, false, true), (Dnp3TestBytes{0xC4, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x04, 0x06}));
    EXPECT_EQ(buildEventPoll(0, true, true, true),
              (Dnp3TestBytes{0xC0, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06}));
    EXPECT_EQ(buildConfirm(2, false), (Dnp3TestBytes{0xC2, 0x00}));
    // A confirmation repeats the sequence of what it confirms; for an unsolicited response the UNS
    // bit (0x10) is set too, turning 0xC2 into 0xD2.
    EXPECT_EQ(buildConfirm(2, true), (Dnp3TestBytes{0xD2, 0x00}));
    // After the object header (group 12 variation 1, qualifier 0x17, count 1) come index 7,
    // control code 3 for latch on, a repeat count of 1, two 4-byte times and the status byte.
    EXPECT_EQ(buildCrobRequest(1, 5, 7, latchCrob(true)),
              (Dnp3TestBytes{0xC1, 0x05, 0x0C, 0x01, 0x17, 0x01, 0x07, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(latchCrob(false).controlCode, 4);
    // -2 goes out in two's complement, low byte first, followed by the status byte.
    EXPECT_EQ(buildAnalogOutputRequest(9, 3, 2, {-2, 0}),
              (Dnp3TestBytes{0xC9, 0x03, 0x29, 0x01, 0x17, 0x01, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}));
    const auto control = parseAppControl(0xF5);
    EXPECT_TRUE(control.fir && control.fin && control.con && control.uns);
    EXPECT_EQ(control.seq, 5);
}

TEST(Dnp3Application, ParsesStaticResponses) {
    // The range 0 to 3 is followed by one flag byte per point: bit 7 is the state and bit 0 means
    // online. So 0x81 is on, 0x01 is off but online, and 0x00 is off and offline.
    const auto bits = parseStaticResponse(Dnp3TestBytes{0xC0, 0x81, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x03, 0x81,
                                                        0x01, 0x00, 0x81});
    ASSERT_TRUE(bits.ok) << bits.error;
    ASSERT_EQ(bits.points.size(), 4u);
    const bool values[] = {true, false, false, true};
    const bool online[] = {true, true, false, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bits.points[i].group, 1);
        EXPECT_EQ(bits.points[i].index, static_cast<std::uint32_t>(i));
        EXPECT_EQ(bits.points[i].value, ostrel::core::TagValue{values[i]}) << i;
        EXPECT_EQ(bits.points[i].online, online[i]) << i;
    }

    // Every static kind in one response.
    const auto all = parseStaticResponse(Dnp3TestBytes{
        0xC0, 0x81, 0x00, 0x00,                                     //
        0x01, 0x01, 0x00, 0x00, 0x09, 0x05, 0x02,                   // g1v1: 10 packed bits
        0x0A, 0x02, 0x00, 0x02, 0x02, 0x81,                         // g10v2 index 2
        0x14, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, // g20v1: 4294967295
        0x14, 0x02, 0x00, 0x04, 0x04, 0x01, 0xFE, 0xFF,             // g20v2: 65534
        0x1E, 0x01, 0x00, 0x03, 0x03, 0x01, 0x00, 0x00, 0x00, 0x80, // g30v1: int32 min
        0x1E, 0x02, 0x00, 0x05, 0x05, 0x01, 0xFE, 0xFF,             // g30v2: -2
        0x28, 0x02, 0x00, 0x01, 0x01, 0x00, 0x10, 0x00,             // g40v2: 16, offline
        0x3C, 0x01, 0x06,                                           // a class header is skipped
    });
    ASSERT_TRUE(all.ok) << all.error;
    // Ten packed bits and six single points; the class header at the end adds none.
    ASSERT_EQ(all.points.size(), 16u);
    // Packed bits fill each byte from the lowest bit. 0x05 sets points 0 and 2, and 0x02 in the
    // second byte sets point 9.
    EXPECT_EQ(all.points[0].value, ostrel::core::TagValue{true});
    EXPECT_EQ(all.points[2].value, ostrel::core::TagValue{true});
    EXPECT_EQ(all.points[9].value, ostrel::core::TagValue{true});
    EXPECT_EQ(all.points[10].group, 10);
    EXPECT_EQ(all.points[10].value, ostrel::core::TagValue{true});
    // Counters are unsigned and widen to 64 bits, or 0xFFFFFFFF would come out as -1. The same
    // bytes FE FF are 65534 as a counter and -2 as an analog input below.
    EXPECT_EQ(all.points[11].value, ostrel::core::TagValue{std::int64_t{4294967295}});
    EXPECT_EQ(all.points[12].value, ostrel::core::TagValue{std::int64_t{65534}});
    EXPECT_EQ(all.points[12].index, 4u);
    // Written as a subtraction because 2147483648 without its sign doesn't fit an int.
    EXPECT_EQ(all.points[13].value, ostrel::core::TagValue{std::int32_t{-2147483647 - 1}});
    EXPECT_EQ(all.points[14].value, ostrel::core::TagValue{std::int32_t{-2}});
    EXPECT_TRUE(all.points[14].online);
    EXPECT_EQ(all.points[15].value, ostrel::core::TagValue{std::int32_t{16}});
    // The flag byte is 0x00; an offline point still reports its value.
    EXPECT_FALSE(all.points[15].online);

    LogCapture log;
    // Offsets count from the start of the fragment, so the first object header is at 4, after
    // control, function and two IIN bytes. In the last row a valid point takes bytes 4 to 9 and
    // the lone 0x1E at 10 is refused.
    const std::pair<Dnp3TestBytes, std::string> refused[] = {
        {{0xC0, 0x81, 0x00}, "response too short for application control + function + IIN"},
        {{0xC0, 0x01, 0x00, 0x00}, "not a Response/Unsolicited-Response APDU (function code 1)"},
        {{0xC0, 0x81, 0x00, 0x00, 0x1E, 0x01, 0x00, 0x05, 0x04},
         "malformed object header at offset 4: range stop index precedes start index"},
        {{0xC0, 0x81, 0x00, 0x00, 0x1E, 0x01, 0x28, 0x01}, "malformed object header at offset 4: unsupported "
                                                           "object-header qualifier 40"},
        {{0xC0, 0x81, 0x00, 0x00, 0x1E, 0x01, 0x00, 0x00}, "malformed object header at offset 4: truncated range "
                                                           "object header"},
        {{0xC0, 0x81, 0x00, 0x00, 0x15, 0x01, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0},
         "unrecognized static object group 21 variation 1"},
        {{0xC0, 0x81, 0x00, 0x00, 0x1E, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00},
         "truncated static object data for group 30"},
        {{0xC0, 0x81, 0x00, 0x00, 0x20, 0x01, 0x17, 0x01, 0x00, 0x01, 0, 0, 0, 0},
         "object header in a static response used an unexpected qualifier for this driver"},
        {{0xC0, 0x81, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x81, 0x1E},
         "malformed object header at offset 10: truncated object header"},
    };
    for (const auto& [fragment, error] : refused) {
        const auto r = parseStaticResponse(fragment);
        EXPECT_FALSE(r.ok) << error;
        EXPECT_EQ(r.error, error);
        // The last row had already decoded one point; an error later in the fragment discards it.
        EXPECT_TRUE(r.points.empty()) << error;
    }
    // Range 0 to 1 means two points of a flag byte and four value bytes each, 10 in all, while 14
    // - 9 = 5 bytes remain.
    EXPECT_TRUE(log.has("error [Dnp3Protocol] truncated static object data for group 30 variation 1 (2 point(s) needs "
                        "10 bytes, 5 available)"));
}

TEST(Dnp3Application, ParsesEventsAndControlEchoes) {
    // Qualifier 0x17 is a one-byte count with a one-byte index before each object. Function 0x82
    // marks the response as unsolicited.
    const auto general = parseGeneralResponse(Dnp3TestBytes{
        0xE3, 0x82, 0x02, 0x00,                                                  //
        0x02, 0x02, 0x17, 0x01, 0x04, 0x81, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01,  // g2v2 index 4
        0x20, 0x01, 0x17, 0x01, 0x03, 0x01, 0xE8, 0x03, 0x00, 0x00,              // g32v1 index 3: 1000
        0x20, 0x03, 0x17, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x1E, 0x02, 0x00, 0x01, 0x01, 0x01, 0x05, 0x00,  // a static point among the events
    });
    ASSERT_TRUE(general.ok) << general.error;
    EXPECT_TRUE(general.iin.class1Events);
    ASSERT_EQ(general.events.size(), 3u);
    EXPECT_EQ(general.events[0].group, 2);
    EXPECT_EQ(general.events[0].index, 4u);
    EXPECT_EQ(general.events[0].value, ostrel::core::TagValue{true});
    // Six bytes of milliseconds, low byte first: 10 32 54 76 98 01.
    EXPECT_EQ(general.events[0].timestamp, 0x0198765432'10);
    EXPECT_EQ(general.events[1].value, ostrel::core::TagValue{std::int32_t{1000}});
    // Variation 1 has no time field, which must read as absent and not as time 0.
    EXPECT_FALSE(general.events[1].timestamp);
    EXPECT_EQ(general.events[2].value, ostrel::core::TagValue{std::int32_t{-1}});
    EXPECT_EQ(general.events[2].timestamp, 1);
    EXPECT_FALSE(general.events[2].online);
    // A static object in the same fragment goes to points, so a caller has to look at both lists.
    ASSERT_EQ(general.points.size(), 1u);
    EXPECT_EQ(general.points[0].value, ostrel::core::TagValue{std::int32_t{5}});

    LogCapture log;
    // The second row announces two events and holds one complete one. That event is dropped with
    // the rest, as the check on both lists shows.
    const std::pair<Dnp3TestBytes, std::string> refusedGeneral[] = {
        {{0xC0, 0x81, 0, 0, 0x02, 0x01, 0x17, 0x01, 0x00, 0x01}, "unrecognized event object group 2 variation 1"},
        {{0xC0, 0x81, 0, 0, 0x20, 0x01, 0x17, 0x02, 0x00, 0x01, 0, 0, 0, 0},
         "truncated event object data for group 32"},
        {{0xC0, 0x81, 0, 0, 0x20, 0x01, 0x07, 0x02},
         "malformed object header at offset 4: unsupported object-header qualifier 7"},
        {{0xC0, 0x81, 0, 0, 0x0C, 0x01, 0x17, 0x01, 0x00, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "unrecognized event object group 12 variation 1"},
    };
    for (const auto& [fragment, error] : refusedGeneral) {
        const auto r = parseGeneralResponse(fragment);
        EXPECT_FALSE(r.ok) << error;
        EXPECT_EQ(r.error, error);
        EXPECT_TRUE(r.events.empty() && r.points.empty()) << error;
    }

    const auto crob = parseControlResponse(
        Dnp3TestBytes{0xC1, 0x81, 0x00, 0x00, 0x0C, 0x01, 0x17, 0x01, 0x07, 0x03, 0x01, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x02});
    // ok says the echo was readable and nothing more. This one carries status 2, a refusal, so
    // callers must check status as well.
    ASSERT_TRUE(crob.ok) << crob.error;
    EXPECT_EQ(crob.echoIndex, 7);
    EXPECT_EQ(crob.status, 2);
    ASSERT_TRUE(crob.crob);
    EXPECT_EQ(crob.crob->controlCode, 3);
    EXPECT_EQ(crob.crob->onTimeMs, 16u);
    EXPECT_EQ(crob.crob->offTimeMs, 32u);
    const auto ao =
        parseControlResponse(Dnp3TestBytes{0xC1, 0x81, 0x00, 0x00, 0x29, 0x01, 0x17, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x04});
    ASSERT_TRUE(ao.ok) << ao.error;
    EXPECT_EQ(ao.analogOutput->value, 2147483647);
    EXPECT_EQ(ao.status, 4);
    // Function 130 is an unsolicited response, which can't answer a control request.
    const std::pair<Dnp3TestBytes, std::string> refusedControl[] = {
        {{0xC1, 0x82, 0, 0, 0x0C, 0x01, 0x17, 0x01}, "not a Response APDU (function code 130)"},
        {{0xC1, 0x81, 0, 0, 0x0C, 0x01, 0x17, 0x02, 0x01}, "expected a single index-prefixed control echo object"},
        {{0xC1, 0x81, 0, 0, 0x0C, 0x01, 0x17, 0x01}, "truncated control echo (missing index)"},
        {{0xC1, 0x81, 0, 0, 0x0C, 0x01, 0x17, 0x01, 0x07, 0x03}, "truncated CROB echo"},
        {{0xC1, 0x81, 0, 0, 0x29, 0x01, 0x17, 0x01, 0x07, 0x03}, "truncated Analog Output Block echo"},
        {{0xC1, 0x81, 0, 0, 0x1E, 0x01, 0x17, 0x01, 0x07, 0x03}, "unexpected control echo object group 30"},
        {{0xC1, 0x81, 0, 0, 0x0C}, "malformed object header: truncated object header"},
    };
    for (const auto& [fragment, error] : refusedControl) EXPECT_EQ(parseControlResponse(fragment).error, error);
}

TEST(Dnp3Application, NamesIndicationsAndStatuses) {
    // 0x90 sets bit 7 (restart) and bit 4 (need time) of the first byte, and 0x08 sets bit 3
    // (overflow) of the second.
    const auto restart = Dnp3Iin::decode(0x90, 0x08);
    EXPECT_EQ(iinNames(restart), "DEVICE_RESTART,NEED_TIME,EVENT_BUFFER_OVERFLOW");
    EXPECT_TRUE(iinHasCondition(restart));
    EXPECT_EQ(iinNames(Dnp3Iin::decode(0x02, 0x00)), "CLASS_1_EVENTS");
    // Waiting class events are routine and don't count as a condition.
    EXPECT_FALSE(iinHasCondition(Dnp3Iin::decode(0x02, 0x00)));
    EXPECT_FALSE(iinHasCondition(Dnp3Iin::decode(0x2F, 0x00)));  // broadcast, local control, class events
    EXPECT_EQ(iinNames(Dnp3Iin::decode(0x00, 0x00)), "none");
    // All sixteen bits are set but fourteen names come back; the two top bits of the second byte
    // have none. The names don't follow bit order: BROADCAST, the lowest bit, comes last.
    EXPECT_EQ(iinNames(Dnp3Iin::decode(0xFF, 0xFF)),
              "DEVICE_RESTART,DEVICE_TROUBLE,NEED_TIME,LOCAL_CONTROL,EVENT_BUFFER_OVERFLOW,CONFIG_CORRUPT,"
              "PARAMETER_ERROR,OBJECT_UNKNOWN,FUNCTION_NOT_SUPPORTED,ALREADY_EXECUTING,CLASS_1_EVENTS,CLASS_2_EVENTS,"
              "CLASS_3_EVENTS,BROADCAST");
    const char* statuses[] = {"success", "timeout",        "no-select", "format-error", "not-supported",
                              "already-active", "hardware-error", "local", "too-many-ops", "not-authorized"};
    // The position in the table is the status code.
    for (std::uint8_t code = 0; code < 10; ++code) EXPECT_EQ(controlStatusName(code), statuses[code]);
    // A code without a name keeps its number, so it can still be traced from a log.
    EXPECT_EQ(controlStatusName(126), "code-126");
}
