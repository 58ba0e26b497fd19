/*
 * Checks the parts of the FINS driver that work on text and bytes alone, so no controller or
 * socket is needed. They follow the path of a tag: its address text is parsed, addresses are
 * packed into read blocks, commands are built and wrapped for TCP, responses are checked, and the
 * data is converted to and from tag values. Expected frames are written out octet by octet, so a
 * change in the layout shows up even if building and parsing change together. Where logging is
 * part of the contract, a new capture is opened for each case before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogCapture.h"
#include "drivers/fins/FinsProtocol.h"
#include "drivers/fins/OmronAddress.h"
#include "drivers/fins/OmronDriver.h"

using namespace ostrel::drivers;
using ostrel::core::TagValue;

namespace {

using FA = FinsArea;
using FT = FinsValueType;

// Just one of expected and logLine is set in each case: a null logLine means that the text must
// parse and log nothing.
struct OmronAddressCase {
    const char* text;
    std::optional<OmronAddress> expected;
    const char* logLine;  // the rejection, when rejected
};

// Taking ints lets character literals, numbers and uint8_t variables mix in one list without
// narrowing errors. Only the low eight bits of each are kept.
FinsBytes finsHex(std::initializer_list<int> bytes) {
    FinsBytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A response frame: ten header bytes, the command code, the end code and the data.
FinsBytes finsResponse(std::uint8_t mrc, std::uint8_t src, std::uint8_t mres, std::uint8_t sres, FinsBytes data) {
    // Compared with the commands built below, nodes 1 and 10 have changed places, since a response
    // travels the other way. The command code sits at offsets 10 and 11, the end code at 12 and
    // 13, and data starts at 14.
    FinsBytes out = finsHex({0xC0, 0, 2, 0, 10, 0, 0, 1, 0, 7, mrc, src, mres, sres});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

// A bare word address is Int16, a dot makes it a bit, and a suffix picks another type. Letter case
// does not matter. The longer prefix has to win: if "DM5" were taken as area D, the rest "M5"
// would be an invalid offset.
TEST(OmronAddress, ParsesAndRejectsAsTheGrammarSays) {
    // A 32-bit value needs two words, so D65534:float32 just fits in words 65534 and 65535 while
    // D65535:int32 does not. D70000 is a readable number that is out of range, but D2147483648 is
    // one more than a signed 32-bit integer holds and is reported as an invalid offset. "D-0"
    // passes as word 0, yet "D+5" is refused. Everything after the first colon is the suffix, and
    // the message shows it in upper case.
    const OmronAddressCase cases[] = {
        {"D100", OmronAddress{FA::DM, 100, 0, FT::Int16}, nullptr},
        {"d100:Float32", OmronAddress{FA::DM, 100, 0, FT::Float32}, nullptr},
        {"DM100:FLOAT32", OmronAddress{FA::DM, 100, 0, FT::Float32}, nullptr},
        {"dm100:float32", OmronAddress{FA::DM, 100, 0, FT::Float32}, nullptr},
        {"DM5", OmronAddress{FA::DM, 5, 0, FT::Int16}, nullptr},
        {"CIO0.15", OmronAddress{FA::CIO, 0, 15, FT::Bit}, nullptr},
        {"W10", OmronAddress{FA::WR, 10, 0, FT::Int16}, nullptr},
        {"WR10", OmronAddress{FA::WR, 10, 0, FT::Int16}, nullptr},
        {"H3:int32", OmronAddress{FA::HR, 3, 0, FT::Int32}, nullptr},
        {"A448:uint16", OmronAddress{FA::AR, 448, 0, FT::UInt16}, nullptr},
        {"AR1:uint32", OmronAddress{FA::AR, 1, 0, FT::UInt32}, nullptr},
        {"D-0", OmronAddress{FA::DM, 0, 0, FT::Int16}, nullptr},
        {"D65535", OmronAddress{FA::DM, 65535, 0, FT::Int16}, nullptr},
        {"D65534:float32", OmronAddress{FA::DM, 65534, 0, FT::Float32}, nullptr},
        {"CIO65535.15", OmronAddress{FA::CIO, 65535, 15, FT::Bit}, nullptr},
        {"", std::nullopt, "error [OmronAddress] Rejected empty address"},
        {" D100", std::nullopt,
         "error [OmronAddress] Rejected ' D100' — unknown area prefix (expected D/DM/CIO/W/WR/H/HR/A/AR)"},
        {"100", std::nullopt,
         "error [OmronAddress] Rejected '100' — unknown area prefix (expected D/DM/CIO/W/WR/H/HR/A/AR)"},
        {"E5", std::nullopt,
         "error [OmronAddress] Rejected 'E5' — unknown area prefix (expected D/DM/CIO/W/WR/H/HR/A/AR)"},
        {"DMX", std::nullopt, "error [OmronAddress] Rejected 'DMX' — invalid word offset"},
        {"D", std::nullopt, "error [OmronAddress] Rejected 'D' — invalid word offset"},
        {"ABC", std::nullopt, "error [OmronAddress] Rejected 'ABC' — invalid word offset"},
        {"D+5", std::nullopt, "error [OmronAddress] Rejected 'D+5' — invalid word offset"},
        {"D1e3", std::nullopt, "error [OmronAddress] Rejected 'D1e3' — invalid word offset"},
        {"D2147483648", std::nullopt, "error [OmronAddress] Rejected 'D2147483648' — invalid word offset"},
        {"D100:", std::nullopt,
         "error [OmronAddress] Rejected 'D100:' — unknown type suffix ':' (expected int16/uint16/int32/uint32/float32)"},
        {"D100:real", std::nullopt,
         "error [OmronAddress] Rejected 'D100:real' — unknown type suffix ':REAL' (expected "
         "int16/uint16/int32/uint32/float32)"},
        {"D100:int16:x", std::nullopt,
         "error [OmronAddress] Rejected 'D100:int16:x' — unknown type suffix ':INT16:X' (expected "
         "int16/uint16/int32/uint32/float32)"},
        {"CIO0.16", std::nullopt, "error [OmronAddress] Rejected 'CIO0.16' — invalid word/bit offset (bit must be 0-15)"},
        {"CIO0.-1", std::nullopt, "error [OmronAddress] Rejected 'CIO0.-1' — invalid word/bit offset (bit must be 0-15)"},
        {"CIO.3", std::nullopt, "error [OmronAddress] Rejected 'CIO.3' — invalid word/bit offset (bit must be 0-15)"},
        {"CIO3.", std::nullopt, "error [OmronAddress] Rejected 'CIO3.' — invalid word/bit offset (bit must be 0-15)"},
        {"D100.3:int16", std::nullopt,
         "error [OmronAddress] Rejected 'D100.3:int16' — a bit address does not accept a :type suffix"},
        // Words the 16-bit frame field cannot name are refused, never wrapped onto another word.
        {"D70000", std::nullopt, "error [OmronAddress] Rejected 'D70000' — word offset beyond the FINS word range (0-65535)"},
        {"D65536", std::nullopt, "error [OmronAddress] Rejected 'D65536' — word offset beyond the FINS word range (0-65535)"},
        {"D65535:int32", std::nullopt,
         "error [OmronAddress] Rejected 'D65535:int32' — word offset beyond the FINS word range (0-65535)"},
        {"CIO65536.0", std::nullopt,
         "error [OmronAddress] Rejected 'CIO65536.0' — word offset beyond the FINS word range (0-65535)"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(parseOmronAddress(c.text), c.expected) << c.text;
        if (c.logLine) {
            // Comparing the whole list demands exactly one line, so a rejection may not be
            // reported twice.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine}) << c.text;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.text;
        }
    }
    EXPECT_EQ(finsWordCount(FT::Bit), 1);
    EXPECT_EQ(finsWordCount(FT::UInt16), 1);
    EXPECT_EQ(finsWordCount(FT::Int32), 2);
    EXPECT_EQ(finsWordCount(FT::Float32), 2);
    // The flag selects bit access, which has its own code: HR is 0x32 for bits but 0xB2 for words,
    // as the write frame in the next test shows.
    EXPECT_EQ(finsAreaCode(FA::HR, true), 0x32);
    EXPECT_EQ(finsAreaCode(FA::AR, false), 0xB3);
}

TEST(FinsProtocol, BuildsCommandsAndFinsTcpFrames) {
    // Destination node 1, source node 10 and service id 7 appear at offsets 4, 7 and 9 of each
    // command.
    const FinsAddressing addressing{1, 10, 7};
    const auto read = buildMemoryAreaRead(addressing, FA::DM, 100, 0, false, 2);
    // After the ten header octets come the command 0x0101, area 0x82, word 100 as 0x0064, bit 0
    // and a count of 2, with the high octet first.
    EXPECT_EQ(read, finsHex({0x80, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x07, 0x01, 0x01, 0x82, 0x00,
                             0x64, 0x00, 0x00, 0x02}));
    // For a bit read the area code changes to 0x30 and the bit number, 3, follows the word; the
    // count then means bits.
    EXPECT_EQ(buildMemoryAreaRead(addressing, FA::CIO, 5, 3, true, 1),
              finsHex({0x80, 0, 2, 0, 1, 0, 0, 10, 0, 7, 0x01, 0x01, 0x30, 0x00, 0x05, 0x03, 0x00, 0x01}));
    const std::uint8_t data[] = {0x00, 0x00, 0x3F, 0x80};
    // The data follows the count unchanged, so the caller must supply two octets for each word:
    // here 2 words and 4 octets.
    EXPECT_EQ(buildMemoryAreaWrite(addressing, FA::HR, 0x1234, 0, false, 2, data),
              finsHex({0x80, 0, 2, 0, 1, 0, 0, 10, 0, 7, 0x01, 0x02, 0xB2, 0x12, 0x34, 0x00, 0x00, 0x02, 0x00, 0x00,
                       0x3F, 0x80}));
    // The length covers what follows the length field: command, error code and node, four octets
    // each, make 12. The whole message is thus 20 octets.
    EXPECT_EQ(buildNodeAddressRequest(5),
              finsHex({'F', 'I', 'N', 'S', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
    const auto wrapped = wrapFinsTcpFrame(read);
    // The 18-octet command gains a 16-octet header. Its length field holds 26 (0x1A), the command
    // plus the four-octet command code and four-octet error code.
    ASSERT_EQ(wrapped.size(), 34u);
    EXPECT_EQ(FinsBytes(wrapped.begin(), wrapped.begin() + 16),
              finsHex({'F', 'I', 'N', 'S', 0, 0, 0, 0x1A, 0, 0, 0, 2, 0, 0, 0, 0}));
    std::string error;
    EXPECT_EQ(unwrapFinsTcpFrame(wrapped, error), read);

    // 0x07E4 is 2020, the largest length accepted, and 0x07E5 is the first one refused. Four 0xFF
    // octets must be read as unsigned, since a signed -1 would slip under the limit. On success
    // the error text stays empty.
    const struct {
        FinsBytes header;
        std::optional<std::uint32_t> length;
        const char* error;
    } headers[] = {
        {finsHex({'F', 'I', 'N', 'S', 0, 0, 0x07, 0xE4}), 2020, ""},
        {finsHex({'F', 'I', 'N', 'S', 0, 0, 0x07, 0xE5}), std::nullopt,
         "FINS/TCP length 2021 exceeds the protocol maximum of 2020"},
        {finsHex({'F', 'I', 'N', 'S', 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt,
         "FINS/TCP length 4294967295 exceeds the protocol maximum of 2020"},
        {finsHex({'F', 'I', 'N', 'X', 0, 0, 0, 8}), std::nullopt, "missing 'FINS' magic in the FINS/TCP header"},
    };
    for (const auto& h : headers) {
        std::string why;
        EXPECT_EQ(parseFinsTcpHeader(h.header, why), h.length);
        EXPECT_EQ(why, h.error);
    }
    // The first message has 15 octets, one fewer than the fixed header needs. The other two are
    // long enough, so they get as far as the command code and the error code.
    const struct {
        FinsBytes message;
        const char* error;
    } unwraps[] = {
        {finsHex({'F', 'I', 'N', 'S', 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0}),
         "frame shorter than the fixed FINS/TCP header + command code + error code"},
        {finsHex({'F', 'I', 'N', 'S', 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0}),
         "unexpected FINS/TCP command code 1 (expected frame relay)"},
        {finsHex({'F', 'I', 'N', 'S', 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 3}), "FINS/TCP frame carries error code 3"},
    };
    for (const auto& u : unwraps) {
        std::string why;
        EXPECT_FALSE(unwrapFinsTcpFrame(u.message, why));
        EXPECT_EQ(why, u.error);
    }
}

TEST(FinsProtocol, ChecksResponsesAndHandshakes) {
    // Three words need six octets; the response carries eight, and the surplus 7 and 8 are dropped
    // instead of failing the read.
    const auto three = parseMemoryAreaReadResponse(finsResponse(1, 1, 0, 0, finsHex({1, 2, 3, 4, 5, 6, 7, 8})), 3,
                                                   false);
    EXPECT_TRUE(three.ok);
    EXPECT_EQ(three.data, finsHex({1, 2, 3, 4, 5, 6}));
    // A bit takes one octet in the response, so the same count of 1 asks for less data than one
    // word would.
    const auto bit = parseMemoryAreaReadResponse(finsResponse(1, 1, 0, 0, finsHex({1})), 1, true);
    EXPECT_TRUE(bit.ok);
    EXPECT_EQ(bit.data, finsHex({1}));

    // An end code is the controller's own answer and is returned without a log line, even when its
    // meaning is unknown. A frame that breaks the format is also logged. The short ones miss by
    // one octet: 5 of the 6 data octets, and 13 of the 14 in the fixed prefix.
    const struct {
        FinsBytes frame;
        const char* error;
        bool logged;
    } reads[] = {
        {finsResponse(1, 1, 0x11, 0x03, {}), "FINS end code 0x1103 (address range exceeded)", false},
        {finsResponse(1, 1, 0x00, 0x40, {}), "FINS end code 0x0040 (unrecognized end code)", false},
        {finsResponse(1, 1, 0, 0, finsHex({1, 2, 3, 4, 5})), "response data shorter than the requested item count", true},
        {finsResponse(1, 2, 0, 0, finsHex({1, 2, 3, 4, 5, 6})),
         "response command code does not match Memory Area Read (0101)", true},
        {finsHex({0xC0, 0, 2, 0, 10, 0, 0, 1, 0, 7, 1, 1, 0}), "frame shorter than the fixed response prefix", true},
    };
    for (const auto& r : reads) {
        LogCapture log;
        const auto parsed = parseMemoryAreaReadResponse(r.frame, 3, false);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error, r.error);
        EXPECT_EQ(log.lines().size(), r.logged ? 1u : 0u) << r.error;
    }
    EXPECT_TRUE(parseMemoryAreaWriteResponse(finsResponse(1, 2, 0, 0, {})).ok);
    // The two end code octets are joined high first, so 0x25 and 0x03 are reported as 0x2503.
    EXPECT_EQ(parseMemoryAreaWriteResponse(finsResponse(1, 2, 0x25, 0x03, {})).error,
              "FINS end code 0x2503 (write not possible — protected/read-only)");
    // A read response is no proof that a write was done, so it is refused even with a zero end
    // code.
    EXPECT_EQ(parseMemoryAreaWriteResponse(finsResponse(1, 1, 0, 0, {})).error,
              "response command code does not match Memory Area Write (0102)");

    // Each field takes four octets with the high one first, so a small value sits in the last of
    // them: the error code at offset 15, the client node at 19 and the server node at 23.
    auto handshake = [](std::uint8_t error, std::uint8_t client, std::uint8_t server) {
        return finsHex({'F', 'I', 'N', 'S', 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, error, 0, 0, 0, client, 0, 0, 0, server});
    };
    const auto nodes = parseNodeAddressResponse(handshake(0, 0x0B, 0x01));
    EXPECT_TRUE(nodes.ok);
    EXPECT_EQ(nodes.clientNode, 11);
    EXPECT_EQ(nodes.serverNode, 1);
    // Handshake errors are printed in decimal, so 0x21 appears as 33, while FINS end codes are
    // printed in hexadecimal.
    EXPECT_EQ(parseNodeAddressResponse(handshake(0x21, 1, 1)).error, "FINS/TCP handshake refused, error code 33");
    auto shortAnswer = handshake(0, 1, 1);
    // Cutting to 20 octets removes the server node but leaves the length field at 16, so the check
    // has to rest on the octets actually present.
    shortAnswer.resize(20);
    EXPECT_EQ(parseNodeAddressResponse(shortAnswer).error,
              "handshake response payload shorter than errorCode+clientNode+serverNode");
    auto relay = handshake(0, 1, 1);
    // Offset 11 is the low octet of the command code; 2 marks a relayed frame, which is no answer
    // to a node request.
    relay[11] = 2;
    EXPECT_EQ(parseNodeAddressResponse(relay).error,
              "unexpected FINS/TCP command code 2 (expected node-address response)");
    EXPECT_EQ(parseNodeAddressResponse(finsHex({'F', 'I', 'N'})).error,
              "handshake response shorter than the fixed FINS/TCP header + command code");
}

TEST(FinsProtocol, DecodesAndEncodesTheWordLayout) {
    // 16-bit values come back as 32-bit integers and 32-bit values as 64-bit ones, so unsigned
    // values such as 65534 and 4294901761 keep their sign.
    EXPECT_EQ(decodeFinsValue(FT::Int16, finsHex({0xFF, 0xFE})), TagValue(std::int32_t{-2}));
    EXPECT_EQ(decodeFinsValue(FT::UInt16, finsHex({0xFF, 0xFE})), TagValue(std::int32_t{65534}));
    // The low word comes first, with the high octet first inside each word. 00 01 FF FF is
    // therefore 0xFFFF0001, which is -65535 signed and 4294901761 unsigned.
    EXPECT_EQ(decodeFinsValue(FT::Int32, finsHex({0x00, 0x01, 0xFF, 0xFF})), TagValue(std::int64_t{-65535}));
    EXPECT_EQ(decodeFinsValue(FT::UInt32, finsHex({0x00, 0x01, 0xFF, 0xFF})), TagValue(std::int64_t{4294901761}));
    EXPECT_EQ(decodeFinsValue(FT::Float32, finsHex({0x00, 0x00, 0x3F, 0x80})), TagValue(1.0f));
    EXPECT_EQ(decodeFinsValue(FT::Bit, finsHex({0x01})), TagValue(true));
    // Int32 needs four octets; with three, the result is false rather than a number made from
    // partial data.
    EXPECT_EQ(decodeFinsValue(FT::Int32, finsHex({1, 2, 3})), TagValue(false));

    // A value is written only if the target can hold it. 2147483648 is one above the Int32
    // maximum, 1e39 is beyond the float range, and 2.5 is refused instead of rounded. For a bit, 7
    // counts as set and -0.0 as clear, but NaN is neither and is refused.
    const struct {
        FT type;
        TagValue value;
        std::optional<FinsBytes> bytes;  // nothing: refused
        const char* refusal;
    } writes[] = {
        {FT::Float32, TagValue(1.0), finsHex({0x00, 0x00, 0x3F, 0x80}), nullptr},
        {FT::Int16, TagValue(std::int32_t{-2}), finsHex({0xFF, 0xFE}), nullptr},
        {FT::Int32, TagValue(std::int64_t{-65535}), finsHex({0x00, 0x01, 0xFF, 0xFF}), nullptr},
        {FT::UInt32, TagValue(std::int64_t{4294901761}), finsHex({0x00, 0x01, 0xFF, 0xFF}), nullptr},
        {FT::Bit, TagValue(-0.0), finsHex({0x00}), nullptr},
        {FT::Bit, TagValue(std::int32_t{7}), finsHex({0x01}), nullptr},
        {FT::Int32, TagValue(std::int64_t{2147483648}), std::nullopt, "Int32"},
        {FT::Int32, TagValue(2.5), std::nullopt, "Int32"},
        {FT::Int16, TagValue(3.5), std::nullopt, "Int16"},
        {FT::UInt16, TagValue(std::int32_t{-1}), std::nullopt, "UInt16"},
        {FT::Bit, TagValue(std::numeric_limits<double>::quiet_NaN()), std::nullopt, "bit"},
        {FT::Float32, TagValue(1e39), std::nullopt, "Float32"},
        {FT::Float32, TagValue(std::numeric_limits<double>::infinity()), std::nullopt, "Float32"},
    };
    for (const auto& w : writes) {
        LogCapture log;
        FinsBytes out;
        EXPECT_EQ(encodeFinsValue(w.type, w.value, out), w.bytes.has_value()) << finsValueTypeName(w.type);
        if (w.bytes) {
            EXPECT_EQ(out, *w.bytes) << finsValueTypeName(w.type);
        } else {
            EXPECT_TRUE(log.has(std::string("error [FinsProtocol] Refusing to write a value that does not fit a FINS ") +
                                w.refusal + " target (out of range, fractional, or not finite)"))
                << w.refusal;
        }
    }
    // Even the text "1", which could be read as a number, is refused for bit, integer and float
    // targets alike; strings are not converted.
    for (FT type : {FT::Bit, FT::Int16, FT::Float32}) {
        LogCapture log;
        FinsBytes out;
        EXPECT_FALSE(encodeFinsValue(type, TagValue(std::string("1")), out));
        EXPECT_TRUE(log.has("error [FinsProtocol] Cannot write a string value to an Omron FINS address"));
    }
}

TEST(FinsProtocol, DerivesNodesFromDottedAddresses) {
    const struct {
        const char* text;
        std::optional<std::uint8_t> node;
    } cases[] = {
        {"192.168.1.10", 10}, {"10.0.0.0", 0},          {"001.002.003.004", 4}, {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt}, {"1.2.3.256", std::nullopt}, {"1.2.3.0004", std::nullopt},
        {"plc.local", std::nullopt}, {"::1", std::nullopt},         {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nodeFromDottedIpv4(c.text), c.node) << c.text;
}

TEST(OmronDriverPlan, PacksNearbyWordsAndReadsBitsAlone) {
    // The parse result is dereferenced unchecked, so every text in the table below must be a valid
    // address.
    auto parsed = [](std::initializer_list<const char*> texts) {
        std::vector<OmronAddress> out;
        for (const char* t : texts) out.push_back(*parseOmronAddress(t));
        return out;
    };
    // Words are sorted and merged across small gaps: D100 and D109 leave eight unused words
    // between them and share a block of 10, while D100 and D110 leave nine and are split. Overlap
    // is counted once, so D100:int32 with D101 takes two words. D0 and D9 exactly fill a limit of
    // 10. A two-word value is never cut, so D0:float32 yields a block of 2 even when the limit is
    // 1.
    const struct {
        std::vector<OmronAddress> addresses;
        std::int32_t maxWords;
        std::vector<FinsReadBlock> blocks;
    } cases[] = {
        {{}, 990, {}},
        {parsed({"D100", "D101", "D102"}), 990, {{FA::DM, false, 100, 0, 3}}},
        {parsed({"D100", "D109"}), 990, {{FA::DM, false, 100, 0, 10}}},
        {parsed({"D110", "D100"}), 990, {{FA::DM, false, 100, 0, 1}, {FA::DM, false, 110, 0, 1}}},
        {parsed({"D100:int32", "D101"}), 990, {{FA::DM, false, 100, 0, 2}}},
        {parsed({"D0", "D9"}), 10, {{FA::DM, false, 0, 0, 10}}},
        {parsed({"D0", "D10"}), 10, {{FA::DM, false, 0, 0, 1}, {FA::DM, false, 10, 0, 1}}},
        {parsed({"D0:float32"}), 1, {{FA::DM, false, 0, 0, 2}}},
        {parsed({"W5", "D7", "CIO0.1", "CIO0.1"}), 990,
         {{FA::CIO, true, 0, 1, 1}, {FA::CIO, true, 0, 1, 1}, {FA::DM, false, 7, 0, 1}, {FA::WR, false, 5, 0, 1}}},
    };
    // Blocks are compared in order, so the sorting counts too: CIO, DM and WR come out in that
    // order although the input was the reverse. Each bit address gets its own block, and a
    // repeated bit is read twice.
    for (const auto& c : cases) EXPECT_EQ(OmronDriver::planBlocks(c.addresses, c.maxWords), c.blocks);
}
