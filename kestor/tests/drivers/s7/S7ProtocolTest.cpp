#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/TagValuePrinter.h"
#include "drivers/s7/S7Cotp.h"
#include "drivers/s7/S7Pdu.h"
#include "drivers/s7/S7ValueCodec.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using ostrel::core::TagValue;

namespace {

// An Ack-Data PDU around the given parameters and data.
Bytes ack(const Bytes& params, const Bytes& data, std::uint8_t errorClass = 0, std::uint8_t errorCode = 0) {
    Bytes pdu{0x32, 0x03, 0x00, 0x00, 0x00, 0x07, std::uint8_t(params.size() >> 8), std::uint8_t(params.size()),
              std::uint8_t(data.size() >> 8), std::uint8_t(data.size()), errorClass, errorCode};
    pdu.insert(pdu.end(), params.begin(), params.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
    return pdu;
}

}  // namespace

TEST(S7Cotp, ConnectionRequestCarriesRackAndSlotInTheCalledTsap) {
    const Bytes expected{0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
    EXPECT_EQ(buildConnectionRequest(0, 2), expected);
    const auto last = buildConnectionRequest(7, 31);
    ASSERT_EQ(last.size(), 22u);
    EXPECT_EQ(last[20], 0x01);
    EXPECT_EQ(last[21], 0xFF);
    EXPECT_EQ(buildConnectionRequest(0, 1)[21], 0x01);
}

TEST(S7Cotp, ChecksTheConnectionConfirm) {
    const Bytes confirm{0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                        0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
    EXPECT_TRUE(parseConnectionConfirm(confirm).ok);

    struct Case {
        Bytes frame;
        const char* error;
    };
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes f = confirm;
        f[at] = v;
        return f;
    };
    Bytes longer = confirm;
    longer.pop_back();  // the length field still says 22
    const Case cases[] = {
        {{0x03, 0x00, 0x00, 0x05, 0x00}, "Frame too short for a COTP connection response"},
        {with(0, 0x04), "Invalid TPKT version"},
        {longer, "TPKT length field does not match frame size"},
        {with(4, 0x12), "COTP length indicator exceeds frame size"},
        {with(5, 0xD1), "Expected COTP Connection Confirm (0xD0)"},
        {with(5, 0x80), "Connection rejected by peer (Disconnect Request)"},
    };
    for (const auto& c : cases) {
        auto r = parseConnectionConfirm(c.frame);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.rejected, std::string(c.error).starts_with("Connection rejected"));
    }
}

TEST(S7Cotp, WrapsAndUnwrapsDataTpdus) {
    const Bytes pdu{0x32, 0x01, 0xAA};
    const Bytes frame = wrapData(pdu);
    EXPECT_EQ(frame, (Bytes{0x03, 0x00, 0x00, 0x0A, 0x02, 0xF0, 0x80, 0x32, 0x01, 0xAA}));
    std::string error;
    EXPECT_EQ(unwrapData(frame, error), pdu);
    EXPECT_EQ(unwrapData(Bytes{0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80}, error), Bytes{});  // empty payload

    struct Case {
        Bytes frame;
        const char* error;
    };
    Bytes truncated = wrapData(Bytes(18, 0x00));
    truncated.pop_back();  // 25 announced, 24 held
    const Case cases[] = {
        {{0x03, 0x00, 0x00, 0x06, 0x02, 0xF0}, "Frame too short for TPKT+COTP DT header"},
        {{0x03, 0x00, 0x00, 0x04}, "Frame too short for TPKT+COTP DT header"},
        {{0x02, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 0x32}, "Invalid TPKT version"},
        {truncated, "TPKT length field does not match frame size"},
        {{0x03, 0x00, 0x00, 0x08, 0x01, 0xF0, 0x80, 0x32}, "COTP DT header too short"},
        {{0x03, 0x00, 0x00, 0x08, 0x09, 0xF0, 0x80, 0x32}, "COTP length indicator exceeds frame size"},
        {{0x03, 0x00, 0x00, 0x08, 0x02, 0xE0, 0x80, 0x32}, "Expected COTP Data TPDU (0xF0)"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(unwrapData(c.frame, why));
        EXPECT_EQ(why, c.error);
    }
    // The TPKT length mismatch is caught alike by the confirm parser.
    EXPECT_EQ(parseConnectionConfirm(truncated).error, "TPKT length field does not match frame size");
}

TEST(S7Pdu, SetupCommunicationRequestAndAnswer) {
    const Bytes request = buildSetupCommunication(1, 960);
    EXPECT_EQ(request, (Bytes{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x03, 0xC0}));
    EXPECT_EQ(wrapData(request).size(), 25u);

    auto granted = parseSetupCommunicationResponse(ack({0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0}, {}));
    EXPECT_TRUE(granted.ok) << granted.error;
    EXPECT_EQ(granted.pduSize, 240);

    struct Case {
        Bytes pdu;
        const char* error;
    };
    const Case cases[] = {
        {Bytes(11, 0x32), "S7 PDU too short for an Ack-Data header (need 12 bytes)"},
        {{0x33, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "Unexpected S7 protocol id"},
        {{0x32, 0x02, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "Expected Ack-Data ROSCTR (0x03)"},
        {{0x32, 0x03, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0xF0}, "S7 PDU shorter than its declared parameter+data length"},
        {ack({0xF0, 0, 0, 1, 0, 1, 0, 0xF0}, {}, 0x81, 0x04),
         "Setup Communication failed (errorClass=129, errorCode=4)"},
        {ack({0xF0, 0, 0, 1, 0, 1, 0}, {}), "Setup Communication parameter section too short"},
        {ack({0xF1, 0, 0, 1, 0, 1, 0, 0xF0}, {}), "Unexpected function code in Setup Communication response"},
    };
    for (const auto& c : cases) {
        auto r = parseSetupCommunicationResponse(c.pdu);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
    // A longer PDU than declared is fine: the surplus is ignored.
    Bytes surplus = ack({0xF0, 0, 0, 1, 0, 1, 0x01, 0xE0}, {});
    surplus.push_back(0x99);
    EXPECT_EQ(parseSetupCommunicationResponse(surplus).pduSize, 480);
}

TEST(S7Pdu, ReadVarRequestEncodesEachItem) {
    const S7RequestItem items[] = {
        {S7Area::DB, 1, 0, 0, false, 2},
        {S7Area::M, 0, 0, 7, true, 1},
        {S7Area::I, 0, 2097151, 7, true, 1},
        {S7Area::Q, 0, 1, 0, false, 4},
    };
    const Bytes pdu = buildReadVarRequest(0x1234, items);
    const Bytes expected{
        0x32, 0x01, 0x00, 0x00, 0x12, 0x34, 0x00, 0x32, 0x00, 0x00,  // header: 50 bytes of parameters
        0x04, 0x04,                                                  // Read Var, 4 items
        0x12, 0x0A, 0x10, 0x02, 0x00, 0x02, 0x00, 0x01, 0x84, 0x00, 0x00, 0x00,
        0x12, 0x0A, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x83, 0x00, 0x00, 0x07,
        0x12, 0x0A, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x81, 0xFF, 0xFF, 0xFF,
        0x12, 0x0A, 0x10, 0x02, 0x00, 0x04, 0x00, 0x00, 0x82, 0x00, 0x00, 0x08,
    };
    EXPECT_EQ(pdu, expected);
}

TEST(S7Pdu, ReadVarAnswerWithAFailedMiddleItemKeepsTheOthersInPlace) {
    // Item 0: one byte and its fill byte; item 1: "object does not exist" with its empty entry;
    // item 2: a word.
    const Bytes data{0xFF, 0x04, 0x00, 0x08, 0xC8, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x10, 0x04, 0xD2};
    auto r = parseReadVarResponse(ack({0x04, 0x03}, data), 3);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_TRUE(r.items[0].ok);
    EXPECT_EQ(r.items[0].data, Bytes{0xC8});
    EXPECT_FALSE(r.items[1].ok);
    EXPECT_EQ(r.items[1].returnCode, 0x0A);
    EXPECT_TRUE(r.items[1].data.empty());
    EXPECT_TRUE(r.items[2].ok);
    EXPECT_EQ(r.items[2].data, (Bytes{0x04, 0xD2}));

    // A failed item that declares data (and is odd-sized) is skipped whole, fill byte included.
    const Bytes declared{0x05, 0x04, 0x00, 0x08, 0xEE, 0x00, 0xFF, 0x03, 0x00, 0x01, 0x01};
    r = parseReadVarResponse(ack({0x04, 0x02}, declared), 2);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.items[0].returnCode, 0x05);
    EXPECT_TRUE(r.items[0].data.empty());
    EXPECT_EQ(r.items[1].data, Bytes{0x01});  // bit transport: one byte

    // A last item that failed may come without its header.
    r = parseReadVarResponse(ack({0x04, 0x02}, {0xFF, 0x04, 0x00, 0x10, 0x00, 0x01, 0x0A}), 2);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.items[1].returnCode, 0x0A);
}

TEST(S7Pdu, ReadVarAnswerFailures) {
    struct Case {
        Bytes pdu;
        std::size_t requested;
        const char* error;
    };
    const Case cases[] = {
        {ack({0x04, 0x01}, {}, 0x85, 0x00), 1, "Read Var failed at PDU level (errorClass=133, errorCode=0)"},
        {ack({0x04}, {0xFF}), 1, "Read Var parameter section too short"},
        {ack({0x05, 0x01}, {0xFF, 0x04, 0x00, 0x08, 0x01}), 1, "Unexpected function code in Read Var response"},
        {ack({0x04, 0x02}, {}), 3, "Read Var response item count (2) does not match the request (3)"},
        {ack({0x04, 0x02}, {0xFF, 0x04, 0x00, 0x08, 0x01}), 2, "Read Var data section truncated (item 1)"},
        {ack({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x08}), 1, "Read Var item 0 header truncated"},
        {ack({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x20, 0x01, 0x02}), 1, "Read Var item 0 data truncated"},
        {ack({0x04, 0x02}, {0x0A, 0x00}), 2, "Read Var item 0 header truncated"},
        {Bytes(5, 0x32), 1, "S7 PDU too short for an Ack-Data header (need 12 bytes)"},
    };
    for (const auto& c : cases) {
        auto r = parseReadVarResponse(c.pdu, c.requested);
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.items.empty());
    }
}

TEST(S7Pdu, WriteVarRequestCarriesBitsAndOddLengthsWithFillBytes) {
    const S7WriteItem items[] = {
        {{S7Area::DB, 1, 6, 3, true, 1}, {0x01}},
        {{S7Area::DB, 1, 14, 0, false, 1}, {0x07}},
        {{S7Area::M, 0, 2, 0, false, 2}, {0x12, 0x34}},
    };
    const Bytes pdu = buildWriteVarRequest(9, items);
    const Bytes expected{
        0x32, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x26, 0x00, 0x12,  // 38 bytes of parameters, 18 of data
        0x05, 0x03,
        0x12, 0x0A, 0x10, 0x01, 0x00, 0x01, 0x00, 0x01, 0x84, 0x00, 0x00, 0x33,
        0x12, 0x0A, 0x10, 0x02, 0x00, 0x01, 0x00, 0x01, 0x84, 0x00, 0x00, 0x70,
        0x12, 0x0A, 0x10, 0x02, 0x00, 0x02, 0x00, 0x00, 0x83, 0x00, 0x00, 0x10,
        0x00, 0x03, 0x00, 0x01, 0x01, 0x00,        // bit: transport 3, length 1, fill
        0x00, 0x04, 0x00, 0x08, 0x07, 0x00,        // byte: 8 bits, fill
        0x00, 0x04, 0x00, 0x10, 0x12, 0x34,        // word, last: no fill
    };
    EXPECT_EQ(pdu, expected);
}

TEST(S7Pdu, WriteVarAnswer) {
    auto r = parseWriteVarResponse(ack({0x05, 0x02}, {0xFF, 0x0A}), 2);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.returnCodes, (std::vector<std::uint8_t>{0xFF, 0x0A}));

    struct Case {
        Bytes pdu;
        const char* error;
    };
    const Case cases[] = {
        {ack({0x05, 0x01}, {0xFF}, 0x81, 0x04), "Write Var failed at PDU level (errorClass=129, errorCode=4)"},
        {ack({0x05}, {0xFF}), "Write Var parameter section too short"},
        {ack({0x04, 0x01}, {0xFF}), "Unexpected function code in Write Var response"},
        {ack({0x05, 0x02}, {0xFF, 0xFF}), "Write Var response item count (2) does not match the request (1)"},
        {ack({0x05, 0x01}, {}), "Write Var data section shorter than the item count"},
    };
    for (const auto& c : cases) {
        auto w = parseWriteVarResponse(c.pdu, 1);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.error, c.error);
    }
}

TEST(S7Pdu, ReturnCodeTexts) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x01, "Hardware error"},
        {0x03, "Access denied"},
        {0x05, "Invalid address / out of range"},
        {0x06, "Data type not supported"},
        {0x07, "Data type inconsistent"},
        {0x0A, "Object does not exist"},
        {0xFF, "Success"},
        {0x00, "Return code 0x00"},
        {0x8C, "Return code 0x8C"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(returnCodeText(code), text);
}

TEST(S7ValueCodec, DecodesEachType) {
    using T = S7DataType;
    const Bytes fffe{0xFF, 0xFE};
    EXPECT_EQ(decodeValue(T::Int, fffe), TagValue(std::int32_t{-2}));
    EXPECT_EQ(decodeValue(T::Word, fffe), TagValue(std::int32_t{65534}));
    EXPECT_EQ(decodeValue(T::DInt, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), TagValue(std::int64_t{-1}));
    EXPECT_EQ(decodeValue(T::Real, Bytes{0x3F, 0x80, 0x00, 0x00}), TagValue(1.0f));
    EXPECT_EQ(decodeValue(T::Real, Bytes{0x3F, 0x80}), TagValue(false));
    EXPECT_EQ(decodeValue(T::Byte, Bytes{0xC8, 0x99}), TagValue(std::int32_t{200}));
    EXPECT_EQ(decodeValue(T::Bit, Bytes{0x03}), TagValue(true));
    EXPECT_EQ(decodeValue(T::Bit, Bytes{0x02}), TagValue(false));
    EXPECT_EQ(decodeValue(T::Bit, Bytes{}), TagValue(false));
    EXPECT_EQ(decodeValue(static_cast<T>(9), Bytes{1, 2, 3, 4}), TagValue(false));
}

TEST(S7ValueCodec, EncodesWhatFitsAndRefusesTheRest) {
    using T = S7DataType;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        T type;
        TagValue value;
        std::optional<Bytes> bytes;  // nothing: refused
    };
    const Case cases[] = {
        {T::Bit, true, Bytes{0x01}},
        {T::Bit, std::int32_t{0}, Bytes{0x00}},
        {T::Bit, std::int64_t{5}, Bytes{0x01}},
        {T::Bit, -0.5, Bytes{0x01}},
        {T::Bit, std::numeric_limits<float>::quiet_NaN(), std::nullopt},
        {T::Byte, std::int32_t{255}, Bytes{0xFF}},
        {T::Byte, std::int32_t{256}, std::nullopt},
        {T::Int, std::int32_t{-2}, Bytes{0xFF, 0xFE}},
        {T::Int, std::int32_t{70000}, std::nullopt},
        {T::Int, 1.5, std::nullopt},
        {T::Word, std::int32_t{65535}, Bytes{0xFF, 0xFF}},
        {T::Word, std::int32_t{-1}, std::nullopt},
        {T::Real, 1.5, Bytes{0x3F, 0xC0, 0x00, 0x00}},
        {T::Real, true, Bytes{0x3F, 0x80, 0x00, 0x00}},
        {T::Real, 1e38, Bytes{0x7E, 0x96, 0x76, 0x99}},
        {T::Real, 1e39, std::nullopt},
        {T::Real, nan, std::nullopt},
        {T::DInt, 2147483647.0, Bytes{0x7F, 0xFF, 0xFF, 0xFF}},
        {T::DInt, 2147483648.0, std::nullopt},
        {T::DInt, -2147483648.0, Bytes{0x80, 0x00, 0x00, 0x00}},
        {T::DInt, 1.5, std::nullopt},
        {T::DInt, std::int64_t{-2147483649LL}, std::nullopt},
        {T::DInt, std::int32_t{-1}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {T::DInt, false, Bytes{0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Bytes out{0xAA};
        const bool ok = encodeValue(c.type, c.value, out);
        EXPECT_EQ(ok, c.bytes.has_value()) << static_cast<int>(c.type) << " " << ::testing::PrintToString(c.value);
        if (c.bytes) {
            EXPECT_EQ(out, *c.bytes);
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(log.countContaining("[S7Protocol] Refusing to write a value that does not fit an S7 "), 1);
        }
    }
    LogCapture log;
    Bytes out;
    EXPECT_FALSE(encodeValue(T::Int, std::int32_t{70000}, out));
    EXPECT_TRUE(log.has("error [S7Protocol] Refusing to write a value that does not fit an S7 INT/WORD (out of range, "
                        "fractional, or not finite)"));
    for (T type : {T::Bit, T::Byte, T::Int, T::Real, T::DInt, T::Word}) {
        LogCapture strings;
        EXPECT_FALSE(encodeValue(type, std::string("1"), out));
        EXPECT_TRUE(strings.has("error [S7Protocol] Cannot write a string value to an S7 address"));
    }
    LogCapture quiet;
    EXPECT_FALSE(encodeValue(static_cast<T>(9), std::int32_t{1}, out));
    EXPECT_TRUE(quiet.lines().empty());
}
