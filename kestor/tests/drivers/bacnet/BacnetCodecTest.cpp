/*
 * Checks BACnet/IP encoding and decoding against literal bytes, with no socket involved: object
 * addresses, the BVLC, NPDU and APDU headers, and the ReadPropertyMultiple and WriteProperty
 * services. Small helpers assemble answer PDUs from tagged pieces, and table-driven loops run them
 * through the decoders. Error texts are compared in full, so rewording a message in the codec
 * breaks these tests. Failures sit at two levels that must stay apart: a malformed PDU fails the
 * whole decode, while a bad value or a device error inside a well-formed answer marks just its own
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogCapture.h"
#include "drivers/bacnet/BacnetAddress.h"
#include "drivers/bacnet/BacnetCodec.h"
#include "drivers/bacnet/BacnetServices.h"

using namespace ostrel::drivers;
using ostrel::core::TagValue;

namespace {

using OT = BacnetObjectType;

BacnetBytes bacHex(std::initializer_list<int> bytes) {
    BacnetBytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A ReadPropertyMultiple-ACK holding one result per object of `bodies`.
BacnetBytes rpmAck(std::initializer_list<BacnetBytes> bodies) {
    BacnetBytes out = bacHex({0x30, 0x05, 0x0E});
    for (const auto& b : bodies) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// One object's result: AI/AV/BI... instance with Present_Value `value` (an application-tagged primitive).
BacnetBytes rpmValue(std::uint8_t type, std::uint8_t instance, BacnetBytes value) {
    BacnetBytes out = bacHex({0x0C, 0, 0, 0x00, instance, 0x1E, 0x29, 0x55, 0x4E});
    // An object identifier is ten bits of type above 22 of instance, so the type straddles two
    // bytes: type 5 gives 5 >> 2 = 0x01 and the low byte of 5 << 6 = 0x40. The instance fills just
    // the last byte, which limits the helper to instances 0 to 255.
    out[1] = static_cast<std::uint8_t>(type >> 2);
    out[2] = static_cast<std::uint8_t>(type << 6);
    // The value must bring its own application tag, because it lands as it stands between opening
    // tag 4 (0x4E) and closing tag 4 (0x4F); 0x1F then ends the object's result list.
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), {0x4F, 0x1F});
    return out;
}

// The failed counterpart of rpmValue(): context tag 5 replaces tag 4 and wraps two one-byte
// enumerations, class then code. rpmError(0, 2, 1, 31) says that AI2 is an unknown object.
BacnetBytes rpmError(std::uint8_t type, std::uint8_t instance, std::uint8_t errorClass, std::uint8_t errorCode) {
    BacnetBytes out = bacHex({0x0C, 0, 0, 0x00, instance, 0x1E, 0x29, 0x55, 0x5E, 0x91, errorClass, 0x91, errorCode,
                              0x5F, 0x1F});
    out[1] = static_cast<std::uint8_t>(type >> 2);
    out[2] = static_cast<std::uint8_t>(type << 6);
    return out;
}

}  // namespace

TEST(BacnetAddress, ParsesAndRejectsAsTheGrammarSays) {
    // A null logLine marks an address that must parse, and its log is not checked. Two limits meet
    // here: 4194303 is 2^22 - 1, the largest instance, and 4294967295 is the largest 32-bit
    // number. One above the first is reported as out of range, one above the second as malformed.
    const struct {
        const char* text;
        std::optional<BacnetAddress> expected;
        const char* logLine;
    } cases[] = {
        {"ai0", BacnetAddress{OT::AnalogInput, 0}, nullptr},
        {"Ai0", BacnetAddress{OT::AnalogInput, 0}, nullptr},
        {"bv7", BacnetAddress{OT::BinaryValue, 7}, nullptr},
        {"AO007", BacnetAddress{OT::AnalogOutput, 7}, nullptr},
        {"BV4194303", BacnetAddress{OT::BinaryValue, 4194303}, nullptr},
        {"BV4194304", std::nullopt,
         "error [BacnetAddress] Instance 4194304 in 'BV4194304' exceeds the 22-bit maximum (4194303)"},
        {"AI4294967295", std::nullopt,
         "error [BacnetAddress] Instance 4294967295 in 'AI4294967295' exceeds the 22-bit maximum (4194303)"},
        {"AI4294967296", std::nullopt, "error [BacnetAddress] Malformed instance number in 'AI4294967296'"},
        {"", std::nullopt, "error [BacnetAddress] Unrecognized object-type prefix in '' (expected AI/AO/AV/BI/BO/BV)"},
        {"MSV1", std::nullopt,
         "error [BacnetAddress] Unrecognized object-type prefix in 'MSV1' (expected AI/AO/AV/BI/BO/BV)"},
        {"bo", std::nullopt, "error [BacnetAddress] Missing instance number in 'bo'"},
        {"AI 3", std::nullopt, "error [BacnetAddress] Malformed instance number in 'AI 3'"},
        {"AI-3", std::nullopt, "error [BacnetAddress] Malformed instance number in 'AI-3'"},
        {"AI3.0", std::nullopt, "error [BacnetAddress] Malformed instance number in 'AI3.0'"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(BacnetAddress::parse(c.text), c.expected) << c.text;
        if (c.logLine) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine}) << c.text;
        }
    }
    EXPECT_TRUE(BacnetAddress::isInput(OT::BinaryInput));
    EXPECT_FALSE(BacnetAddress::isInput(OT::AnalogValue));
    EXPECT_EQ(bacnetObjectTypeNumber(OT::BinaryValue), 5u);
}

TEST(BacnetCodec, FramesWhoIsAndDecodesHeaders) {
    // Eight bytes in total: four of BVLC, two of NPDU and two for the Who-Is. The BVLC length
    // field counts its own header too, hence 0x0008 and not 4.
    BacnetBytes npdu = encodeNpduHeader(false);
    const auto whoIs = encodeWhoIs();
    npdu.insert(npdu.end(), whoIs.begin(), whoIs.end());
    EXPECT_EQ(encodeBvlc(kBvlcOriginalBroadcast, npdu), bacHex({0x81, 0x0B, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08}));

    // The length in the header must equal the datagram's size, so the ten-byte row claiming 12
    // fails, while a bare four-byte header with no payload passes.
    const struct {
        BacnetBytes datagram;
        const char* error;
    } bvlcs[] = {
        {bacHex({0x81, 0x0A, 0x00}), "BVLC frame too short (3 bytes, need >= 4)"},
        {bacHex({0x82, 0x0A, 0x00, 0x04}), "not a BACnet/IP BVLC frame (type byte 0x82, expected 0x81)"},
        {bacHex({0x81, 0x0A, 0x00, 0x0C, 1, 0, 0, 0, 0, 0}), "BVLC length mismatch (header says 12, datagram is 10 bytes)"},
        {bacHex({0x81, 0x0A, 0x00, 0x04}), ""},
    };
    for (const auto& b : bvlcs) {
        const auto frame = decodeBvlcFrame(b.datagram);
        EXPECT_EQ(frame.ok, std::string(b.error).empty());
        EXPECT_EQ(frame.error, b.error);
    }
    // The offset shows which optional fields were stepped over. Control 0x08 adds a source: 2 + 2
    // (network) + 1 (address length) + 6 = 11. Control 0x20 adds a destination and a hop count: 2
    // + 2 + 1 + 0 + 1 = 6.
    const struct {
        BacnetBytes npdu;
        std::optional<std::uint64_t> offset;
        const char* error;
    } npdus[] = {
        {bacHex({0x02, 0x00}), std::nullopt, "unsupported NPDU protocol version 2"},
        {bacHex({0x01}), std::nullopt, "NPDU too short"},
        {bacHex({0x01, 0x00}), 2, ""},
        {bacHex({0x01, 0x08, 0x00, 0x05, 0x06, 1, 2, 3, 4, 5, 6}), 11, ""},
        {bacHex({0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF}), 6, ""},
        {bacHex({0x01, 0x80}), std::nullopt, "truncated NPDU (network layer message type)"},
        {bacHex({0x01, 0x20, 0xFF, 0xFF, 0x09}), std::nullopt, "truncated NPDU (destination address)"},
    };
    for (const auto& n : npdus) {
        const auto info = decodeNpdu(n.npdu);
        EXPECT_EQ(info.ok, n.offset.has_value()) << n.error;
        EXPECT_EQ(info.error, n.error);
        if (n.offset) EXPECT_EQ(info.apduOffset, *n.offset);
    }

    // The high four bits of the first byte give the PDU type. An unconfirmed request carries no
    // invoke id, so a recognized kind does not imply one. 0x3C announces a segmented ComplexACK,
    // which needs a sequence number and window size after the invoke id, and that row ends before
    // them.
    const struct {
        BacnetBytes apdu;
        BacnetPduKind kind;
        bool hasInvokeId;
        std::uint8_t invokeId;
    } apdus[] = {
        {bacHex({0x20, 0x05, 0x0F}), BacnetPduKind::SimpleAck, true, 5},
        {bacHex({0x30, 0x07, 0x0E}), BacnetPduKind::ComplexAck, true, 7},
        {bacHex({0x3C, 0x07}), BacnetPduKind::Unrecognized, false, 0},
        {bacHex({0x60, 0x05}), BacnetPduKind::Unrecognized, false, 0},
        {bacHex({0x10, 0x00}), BacnetPduKind::UnconfirmedRequest, false, 0},
        {bacHex({0x80, 0x05, 0x0F}), BacnetPduKind::Unrecognized, false, 0},
        {bacHex({}), BacnetPduKind::Unrecognized, false, 0},
    };
    for (const auto& a : apdus) {
        const auto header = parseApduHeader(a.apdu);
        EXPECT_EQ(header.kind, a.kind);
        EXPECT_EQ(header.hasInvokeId, a.hasInvokeId);
        EXPECT_EQ(header.invokeId, a.invokeId);
    }

    // I-Am of device 1234, max APDU 1476, segmentation none, vendor 260.
    const auto iAm = decodeIAm(bacHex({0x10, 0x00, 0xC4, 0x02, 0x00, 0x04, 0xD2, 0x22, 0x05, 0xC4, 0x91, 0x03, 0x22,
                                       0x01, 0x04}));
    // 0xC4 tags a four-byte object identifier: 0x020004D2 is type 8 (device) with instance 0x4D2 =
    // 1234. 0x22 tags a two-byte unsigned number, so 0x05C4 is 1476 and 0x0104 is 260.
    EXPECT_TRUE(iAm.ok) << iAm.error;
    EXPECT_EQ(iAm.deviceInstance, 1234u);
    EXPECT_EQ(iAm.maxApduLengthAccepted, 1476u);
    EXPECT_EQ(iAm.vendorId, 260u);
    EXPECT_EQ(decodeIAm(bacHex({0x10, 0x00, 0xC4, 0x02, 0x00})).error, "truncated object-identifier");
    EXPECT_EQ(decodeIAm(bacHex({0x10, 0x08})).error, "not an I-Am APDU");
}

TEST(BacnetServices, BuildsRequestsAndRefusesUnsafeWrites) {
    const BacnetAddress objects[] = {{OT::AnalogInput, 0}, {OT::BinaryValue, 7}};
    EXPECT_EQ(buildReadPropertyMultiple(3, objects, kBacnetPresentValue),
              bacHex({0x00, 0x05, 0x03, 0x0E, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x09, 0x55, 0x1F, 0x0C, 0x01, 0x40,
                      0x00, 0x07, 0x1E, 0x09, 0x55, 0x1F}));
    std::string error;
    EXPECT_EQ(buildWriteProperty(7, {OT::AnalogValue, 3}, TagValue(21.5f), 16, error),
              bacHex({0x00, 0x05, 0x07, 0x0F, 0x0C, 0x00, 0x80, 0x00, 0x03, 0x19, 0x55, 0x3E, 0x44, 0x41, 0xAC, 0x00,
                      0x00, 0x3F, 0x49, 0x10}));
    EXPECT_EQ(buildWriteProperty(0, {OT::BinaryOutput, 1}, TagValue(true), 8, error),
              bacHex({0x00, 0x05, 0x00, 0x0F, 0x0C, 0x01, 0x00, 0x00, 0x01, 0x19, 0x55, 0x3E, 0x91, 0x01, 0x3F, 0x49,
                      0x08}));
    // Without a priority the 0x49 field is absent altogether, not sent as zero. Negative zero has
    // to come out as 0, inactive.
    const auto noPriority = buildWriteProperty(0, {OT::BinaryOutput, 1}, TagValue(-0.0), std::nullopt, error);
    EXPECT_EQ(noPriority, bacHex({0x00, 0x05, 0x00, 0x0F, 0x0C, 0x01, 0x00, 0x00, 0x01, 0x19, 0x55, 0x3E, 0x91, 0x00,
                                  0x3F}));
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold exactly; it is rounded to 16777216
    // (0x4B800000) and sent, not refused.
    const auto rounded = buildWriteProperty(0, {OT::AnalogOutput, 1}, TagValue(std::int64_t{16777217}), 16, error);
    // The slice below reads up to index 16, so a short or empty buffer has to stop the test here.
    ASSERT_EQ(rounded.size(), 20u);
    EXPECT_EQ(BacnetBytes(rounded.begin() + 12, rounded.begin() + 17), bacHex({0x44, 0x4B, 0x80, 0x00, 0x00}));

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const char* analog = "value not representable as a BACnet analog present-value";
    const char* binary = "value not representable as a BACnet binary present-value";
    const char* input = "input objects have no priority array and are not writable";
    // 1e39 is finite as a double but beyond a float's largest value, about 3.4e38, so it is as
    // unrepresentable as NaN and infinity. Strings are not parsed, not even "1". Input objects are
    // refused for their type, although the values given for them here would encode.
    const struct {
        BacnetAddress object;
        TagValue value;
        const char* refusal;
    } refused[] = {
        {{OT::BinaryOutput, 1}, TagValue(nan), binary},
        {{OT::BinaryValue, 1}, TagValue(-inf), binary},
        {{OT::BinaryValue, 1}, TagValue(std::string("on")), binary},
        {{OT::AnalogOutput, 1}, TagValue(nan), analog},
        {{OT::AnalogValue, 1}, TagValue(inf), analog},
        {{OT::AnalogValue, 1}, TagValue(std::numeric_limits<float>::quiet_NaN()), analog},
        {{OT::AnalogValue, 1}, TagValue(1e39), analog},
        {{OT::AnalogValue, 1}, TagValue(-1e300), analog},
        {{OT::AnalogValue, 1}, TagValue(std::string("1")), analog},
        {{OT::AnalogInput, 1}, TagValue(1.0), input},
        {{OT::BinaryInput, 1}, TagValue(true), input},
    };
    for (const auto& r : refused) {
        std::string why;
        // An empty buffer is the refusal signal and the reason comes back through the
        // out-parameter, so a caller must test for emptiness before sending.
        EXPECT_TRUE(buildWriteProperty(1, r.object, r.value, 16, why).empty()) << r.refusal;
        EXPECT_EQ(why, r.refusal);
    }
}

TEST(BacnetServices, DecodesAnswersAndFailures) {
    // A tag byte holds the type in its high four bits and the length in its low three. The Boolean
    // 0x11 differs: its value sits in the length bits and no content follows. The byte 0xFF reads
    // as 255 under the unsigned tag 2 and as -1 under the signed tag 3.
    const struct {
        BacnetBytes value;
        bool ok;
        TagValue expected;
        const char* error;
    } values[] = {
        {bacHex({0x44, 0x42, 0xC8, 0x00, 0x00}), true, TagValue(100.0f), ""},
        {bacHex({0x91, 0x01}), true, TagValue(true), ""},
        {bacHex({0x11}), true, TagValue(true), ""},
        {bacHex({0x21, 0xFF}), true, TagValue(std::int64_t{255}), ""},
        {bacHex({0x31, 0xFF}), true, TagValue(std::int32_t{-1}), ""},
        // A Real must carry its four bytes: a shorter one is no reading at all.
        {bacHex({0x43, 0x42, 0xC8, 0x00}), false, TagValue(false), "Real property-value is not 4 bytes long"},
        {bacHex({0x40}), false, TagValue(false), "Real property-value is not 4 bytes long"},
        {bacHex({0x54, 0, 0, 0, 0}), false, TagValue(false), "unsupported application tag 5 in property-value"},
        {bacHex({0x72, 0x00, 0x41}), false, TagValue(false), "unsupported application tag 7 in property-value"},
    };
    for (const auto& v : values) {
        const auto decoded = decodeReadPropertyMultipleAck(rpmAck({rpmValue(2, 1, v.value)}));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.results.size(), 1u);
        EXPECT_EQ(decoded.results[0].ok, v.ok) << v.error;
        EXPECT_EQ(decoded.results[0].error, v.error);
        if (v.ok) EXPECT_EQ(decoded.results[0].value, v.expected);
    }

    const auto mixed = decodeReadPropertyMultipleAck(
        rpmAck({rpmValue(0, 1, bacHex({0x44, 0x42, 0xC8, 0x00, 0x00})), rpmError(0, 2, 1, 31)}));
    ASSERT_TRUE(mixed.ok) << mixed.error;
    ASSERT_EQ(mixed.results.size(), 2u);
    EXPECT_TRUE(mixed.results[0].ok);
    EXPECT_EQ(mixed.results[0].instance, 1u);
    EXPECT_FALSE(mixed.results[1].ok);
    EXPECT_EQ(mixed.results[1].error, "object/unknown-object");

    auto unclosed = rpmAck({rpmValue(0, 1, bacHex({0x44, 0x42, 0xC8, 0x00, 0x00}))});
    // The buffer ends in 0x4F, 0x1F. Removing the first of them leaves 0x1F where the value's
    // closing tag belongs.
    unclosed.erase(unclosed.end() - 2);
    // These fail as a whole. An Error PDU that stops after the service falls back to zeros, hence
    // device/code-0. The Abort row's 0x71 has the server bit set in its low half, so the type has
    // to come from the high four bits alone. The last two rows stop inside a field whose tag
    // promised more bytes.
    const struct {
        BacnetBytes apdu;
        const char* error;
    } answers[] = {
        {bacHex({0x3C, 0x05, 0x00, 0x04, 0x0E}),
         "segmented response not supported — reduce the number of objects polled per request, or the device's "
         "configured max-APDU-length"},
        {bacHex({0x30, 0x05, 0x0C}), "unexpected APDU (not a ReadPropertyMultiple-ACK)"},
        {bacHex({0x50, 0x05, 0x0E, 0x91, 0x02, 0x91, 0x20}),
         "device returned an error: property/unknown-property"},
        {bacHex({0x50, 0x05, 0x0E}), "device returned an error: device/code-0"},
        {bacHex({0x60, 0x05, 0x09}), "device rejected the request (reason 9)"},
        {bacHex({0x71, 0x05, 0x04}), "device aborted the request (reason 4)"},
        {unclosed, "missing property-value closing tag"},
        {bacHex({0x30, 0x05, 0x0E, 0x0C, 0x00, 0x00}), "truncated object-identifier"},
        {bacHex({0x30, 0x05, 0x0E, 0x0C, 0, 0, 0, 1, 0x1E, 0x29}), "truncated property-identifier"},
    };
    for (const auto& a : answers) {
        const auto decoded = decodeReadPropertyMultipleAck(a.apdu);
        EXPECT_FALSE(decoded.ok) << a.error;
        EXPECT_TRUE(decoded.results.empty());
        EXPECT_EQ(decoded.error, a.error);
    }
    // An ACK with no objects is well formed and succeeds, so a caller has to notice for itself
    // that an object it asked for is absent.
    const auto empty = decodeReadPropertyMultipleAck(bacHex({0x30, 0x05, 0x0E}));
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.results.empty());

    EXPECT_TRUE(decodeWritePropertyResponse(bacHex({0x20, 0x05, 0x0F})).ok);
    EXPECT_EQ(decodeWritePropertyResponse(bacHex({0x20, 0x05, 0x0E})).error,
              "unexpected APDU (not a WriteProperty response)");
    EXPECT_EQ(decodeWritePropertyResponse(bacHex({0x50, 0x05, 0x0F, 0x91, 0x02, 0x91, 0x28})).error,
              "device returned an error: property/write-access-denied");
    EXPECT_EQ(bacnetErrorText(9, 200), "class-9/code-200");
}
