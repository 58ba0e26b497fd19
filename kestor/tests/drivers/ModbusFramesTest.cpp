/*
 * Checks the byte-level Modbus functions without a socket or serial line: literal byte vectors go
 * in, and frames, decoded fields or exact error texts come out. The tests follow a message from
 * the request PDU, through its TCP (MBAP) or serial (RTU) wrapping, to the checks on the reply and
 * the decoding of its data. The last test covers the planner that turns a list of addresses into
 * read requests.
 */
#include <gtest/gtest.h>

#include "drivers/modbus/ModbusFrames.h"
#include "drivers/modbus/ModbusPdu.h"

using namespace ostrel::drivers;

TEST(ModbusFrames, BuildsRequestsAndFrames) {
    EXPECT_EQ(buildRequestPdu(3, 0x1234, 10), (Bytes{0x03, 0x12, 0x34, 0x00, 0x0A}));
    // Arguments wider than their field are cut to the low bits: function 0x103 becomes 0x03 and
    // address 0x1FFFF becomes 0xFFFF.
    EXPECT_EQ(buildRequestPdu(0x103, 0x1FFFF, 1), (Bytes{0x03, 0xFF, 0xFF, 0x00, 0x01}));
    const Bytes pdu{0x03, 0x00, 0x00, 0x00, 0x0A};
    // The MBAP length counts the unit id and the PDU, here 1 + 5 = 6, but not the six bytes up to
    // and including the length field itself.
    EXPECT_EQ(buildMbapAdu(1, 1, pdu), (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}));
    // The RTU checksum goes out low byte first: CRC 0xCDC5 is sent as C5 CD.
    EXPECT_EQ(buildRtuAdu(1, pdu), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

TEST(ModbusFrames, DecodesMbapFramesAndRefusesBrokenOnes) {
    struct Case {
        Bytes frame;
        const char* error;  // nullptr: accepted
    };
    // The smallest length is 2, a unit id and a function code; the largest is 254, a unit id and a
    // 253-byte PDU. A frame must measure six bytes plus its length field, so length 5 calls for 11
    // bytes and 12 are refused. The row with length 255 is also too short for its claim, yet the
    // range error is the one reported.
    const Case cases[] = {
        {{0, 1, 0, 0, 0, 2}, "MBAP frame too short (need at least 7 bytes for header)"},
        {{0, 1, 0, 1, 0, 2, 1, 3}, "Unexpected MBAP protocol id 1 (expected 0)"},
        {{0, 1, 0, 0, 0, 1, 1}, "MBAP length field 1 is outside 2..254"},
        {{0, 1, 0, 0, 0, 255, 1, 3}, "MBAP length field 255 is outside 2..254"},
        {{0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 1, 9}, "MBAP length field disagrees with frame size (12 bytes, length 5)"},
        {{0, 7, 0, 0, 0, 2, 9, 3}, nullptr},
    };
    for (const auto& c : cases) {
        auto f = decodeMbapFrame(c.frame);
        EXPECT_EQ(f.ok, c.error == nullptr);
        EXPECT_EQ(f.error, c.error ? c.error : "");
    }
    auto ok = decodeMbapFrame(Bytes{0, 7, 0, 0, 0, 2, 9, 3});
    EXPECT_EQ(ok.transactionId, 7);
    EXPECT_EQ(ok.unitId, 9);
    EXPECT_EQ(ok.pdu, (Bytes{3}));

    // A late answer to an earlier request is a mismatch, with the fields kept.
    auto stray = checkMbapResponse(Bytes{0, 6, 0, 0, 0, 2, 1, 3}, 7);
    EXPECT_FALSE(stray.ok);
    EXPECT_EQ(stray.error, "MBAP transaction id mismatch: got 6, expected 7");
    EXPECT_EQ(stray.transactionId, 6);
}

TEST(ModbusFrames, ChecksRtuFrames) {
    // Unit id, function code and two checksum bytes already make four, so three bytes cannot be a
    // frame.
    EXPECT_EQ(checkRtuFrame(Bytes{1, 3, 2}).error, "RTU frame too short");
    auto frame = buildRtuAdu(1, Bytes{0x03, 0x02, 0x00, 0x01});
    auto ok = checkRtuFrame(frame);
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.unitId, 1);
    EXPECT_EQ(ok.pdu, (Bytes{0x03, 0x02, 0x00, 0x01}));
    // Index 3 is the third PDU byte, after the unit id at index 0. Flipping it while leaving the
    // checksum alone forces the mismatch.
    frame[3] ^= 0xFF;
    auto bad = checkRtuFrame(frame);
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.error.starts_with("RTU CRC mismatch (received 0x")) << bad.error;
}

// RTU frames carry no overall length, so the reader works it out from the first bytes; nullopt
// means more bytes are needed before it can tell. A read reply is three leading bytes, the data
// and two checksum bytes: a byte count of 4 gives 3 + 4 + 2 = 9. Write echoes have a fixed size of
// 8.
TEST(ModbusFrames, KnowsTheLengthOfAnRtuReply) {
    EXPECT_EQ(expectedRtuReplyLength(Bytes{1}), std::nullopt);
    EXPECT_EQ(expectedRtuReplyLength(Bytes{1, 0x83}), 5u);  // exception
    EXPECT_EQ(expectedRtuReplyLength(Bytes{1, 3}), std::nullopt);
    EXPECT_EQ(expectedRtuReplyLength(Bytes{1, 3, 4}), 9u);
    EXPECT_EQ(expectedRtuReplyLength(Bytes{1, 6}), 8u);
    EXPECT_EQ(expectedRtuReplyLength(Bytes{1, 16}), 8u);
}

TEST(ModbusFrames, ExceptionResponsesAndTheirTexts) {
    struct Case {
        Bytes pdu;
        bool refused;
        bool isException;
        int code;
        const char* error;
    };
    // An exception reply sets the top bit of the function code, so 0x83 answers function 3.
    // checkResponsePdu returns true when the PDU is refused. Without its code byte the frame is
    // refused but isException stays false, so exceptionCode means something only when that flag is
    // set.
    const Case cases[] = {
        {{}, true, false, 0, "Empty PDU"},
        {{0x83, 0x02}, true, true, 2, "Illegal data address"},
        {{0x83}, true, false, 0, "Exception frame missing exception code"},
        {{0x83, 0x07}, true, true, 7, "Unknown exception 7"},
        {{0x04, 0x02, 0, 1}, true, false, 0, "Unexpected function code 0x04 (expected 0x03)"},
        {{0x03, 0x02, 0x00, 0x01}, false, false, 0, ""},
    };
    for (const auto& c : cases) {
        ModbusResponse r;
        EXPECT_EQ(checkResponsePdu(3, c.pdu, r), c.refused);
        EXPECT_EQ(r.isException, c.isException);
        EXPECT_EQ(r.exceptionCode, c.code);
        EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(modbusExceptionText(5), "Acknowledge");
    EXPECT_EQ(modbusExceptionText(11), "Gateway target device failed to respond");
}

TEST(ModbusFrames, DecodesReadResponses) {
    // Bits are packed lowest first: 0b00000101 sets bits 0 and 2, and the ninth bit is the lowest
    // one of the second byte. Nine bits therefore need a byte count of 2.
    auto bits = decodeBitResponse(1, Bytes{0x01, 0x02, 0b0000'0101, 0b0000'0001}, 9);
    ASSERT_TRUE(bits.ok);
    EXPECT_EQ(bits.bits, (std::vector<bool>{true, false, true, false, false, false, false, false, true}));
    EXPECT_EQ(decodeBitResponse(1, Bytes{0x01, 0x01, 0xFF}, 9).error, "Byte count 1 does not match expected bit count 9");
    EXPECT_EQ(decodeBitResponse(1, Bytes{0x01}, 1).error, "Short frame: missing byte count");
    // The byte count 8 is right for four registers, but only five data bytes follow it, so the
    // check against the data present is the one that fails.
    EXPECT_EQ(decodeRegisterResponse(3, Bytes{0x03, 0x08, 0, 1, 0, 2, 0}, 4).error,
              "Short frame: byte count exceeds available data");
    EXPECT_EQ(decodeRegisterResponse(3, Bytes{0x03, 0x02, 0, 1}, 2).error,
              "Byte count 2 does not match expected register count 2");
    // The byte count 4 ends the data before 0xAA. Registers arrive high byte first.
    auto regs = decodeRegisterResponse(3, Bytes{0x03, 0x04, 0x12, 0x34, 0xFF, 0xFE, 0xAA}, 2);
    ASSERT_TRUE(regs.ok);  // trailing bytes are ignored
    EXPECT_EQ(regs.registers, (std::vector<std::uint16_t>{0x1234, 0xFFFE}));
    auto ex = decodeRegisterResponse(4, Bytes{0x84, 0x02}, 2);
    EXPECT_FALSE(ex.ok);
    EXPECT_TRUE(ex.isException);
    EXPECT_EQ(ex.error, "Illegal data address");
}

TEST(ModbusFrames, WriteRequestsAndEchoes) {
    // A coil is switched on with 0xFF00 and off with 0x0000, whatever the address.
    EXPECT_EQ(buildWriteSingleCoilRequest(0x0102, true), (Bytes{0x05, 0x01, 0x02, 0xFF, 0x00}));
    EXPECT_EQ(buildWriteSingleCoilRequest(3, false), (Bytes{0x05, 0x00, 0x03, 0x00, 0x00}));
    EXPECT_EQ(buildWriteSingleRegisterRequest(7, 0x0001), (Bytes{0x06, 0x00, 0x07, 0x00, 0x01}));
    const std::uint16_t regs[] = {0x3F80, 0x0000};
    // Address 100 is 0x0064, followed by the quantity 2, the byte count 4 and the two registers.
    EXPECT_EQ(buildWriteMultipleRegistersRequest(100, regs),
              (Bytes{0x10, 0x00, 0x64, 0x00, 0x02, 0x04, 0x3F, 0x80, 0x00, 0x00}));

    const Bytes coilOn = buildWriteSingleCoilRequest(3, true);
    const Bytes reg7 = buildWriteSingleRegisterRequest(7, 0x0001);
    const Bytes multi = buildWriteMultipleRegistersRequest(100, regs);
    struct Case {
        const char* name;
        // A function pointer lets the three echo checks share one table; the request comes first,
        // the echo second.
        ModbusResponse (*check)(std::span<const std::uint8_t>, std::span<const std::uint8_t>);
        Bytes request;
        Bytes echo;
        std::string error;  // empty: ok
    };
    // A matching echo proves that the reply belongs to this write, which is why a well-formed echo
    // with another address or value is refused. For multiple registers the echo holds only address
    // and quantity, so the register values cannot be confirmed from it.
    const Case cases[] = {
        {"coil echoed", checkWriteSingleCoilEcho, coilOn, {0x05, 0, 3, 0xFF, 0}, ""},
        {"coil echo of another state", checkWriteSingleCoilEcho, coilOn, {0x05, 0, 3, 0, 0},
         "Write-single-coil echo does not match the request (address or value)"},
        {"coil echo of another address", checkWriteSingleCoilEcho, coilOn, {0x05, 0, 4, 0xFF, 0},
         "Write-single-coil echo does not match the request (address or value)"},
        {"coil short", checkWriteSingleCoilEcho, coilOn, {0x05, 0}, "Short frame for write-single-coil echo"},
        {"register echoed", checkWriteSingleRegisterEcho, reg7, {0x06, 0, 7, 0, 1}, ""},
        {"register echo of an earlier write", checkWriteSingleRegisterEcho, reg7, {0x06, 0, 9, 0, 9},
         "Write-single-register echo does not match the request (address or value)"},
        {"register short", checkWriteSingleRegisterEcho, reg7, {0x06, 0, 7, 0},
         "Short frame for write-single-register echo"},
        {"multiple echoed", checkWriteMultipleRegistersEcho, multi, {0x10, 0, 100, 0, 2}, ""},
        {"multiple echo of another quantity", checkWriteMultipleRegistersEcho, multi, {0x10, 0, 100, 0, 4},
         "Write-multiple-registers echo does not match the request (address or quantity)"},
        {"multiple short", checkWriteMultipleRegistersEcho, multi, {0x10}, "Short frame for write-multiple-registers echo"},
        {"exception", checkWriteMultipleRegistersEcho, multi, {0x90, 0x03}, "Illegal data value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.check(c.request, c.echo);
        EXPECT_EQ(r.ok, c.error.empty());
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(ModbusReadPlan, PacksNeighboursIntoSharedRequests) {
    using A = ModbusArea;
    using V = ModbusValueType;
    // The limits are a gap of at most 8 unused items inside a block, 125 registers per request and
    // 2000 bits per request.
    auto plan = [](std::vector<ModbusAddress> a) { return planReadBlocks(a, 8, 125, 2000); };

    // The Float32 at 1 covers registers 1 and 2. Reaching 12 would mean reading nine unused
    // registers, 3 to 11, so a new block starts there.
    EXPECT_EQ(plan({{A::HoldingRegisters, 0, V::Int16}, {A::HoldingRegisters, 1, V::Float32},
                    {A::HoldingRegisters, 12, V::Int16}, {A::HoldingRegisters, 300, V::Int16}}),
              (std::vector<ReadBlock>{{A::HoldingRegisters, 0, 3}, {A::HoldingRegisters, 12, 1},
                                      {A::HoldingRegisters, 300, 1}}));
    // Here the gap is registers 3 to 10, exactly eight, so one block of 12 covers it.
    EXPECT_EQ(plan({{A::HoldingRegisters, 0, V::Int16}, {A::HoldingRegisters, 1, V::Float32},
                    {A::HoldingRegisters, 11, V::Int16}}),
              (std::vector<ReadBlock>{{A::HoldingRegisters, 0, 12}}));
    // Overlapping addresses share registers: the Int32 covers 10 and 11, and the Int16 at 11 adds
    // nothing.
    EXPECT_EQ(plan({{A::HoldingRegisters, 10, V::Int32}, {A::HoldingRegisters, 11, V::Int16}}),
              (std::vector<ReadBlock>{{A::HoldingRegisters, 10, 2}}));

    std::vector<ModbusAddress> run;
    for (int i = 0; i < 126; ++i) run.push_back({A::HoldingRegisters, static_cast<std::uint16_t>(i), V::Int16});
    // The size limit splits even a run without gaps: 126 registers become 125 and 1.
    EXPECT_EQ(plan(run), (std::vector<ReadBlock>{{A::HoldingRegisters, 0, 125}, {A::HoldingRegisters, 125, 1}}));

    // For bits the gap is counted in coils: 1 to 8 is eight and merges, while one more splits.
    EXPECT_EQ(plan({{A::Coils, 0, V::Bool}, {A::Coils, 9, V::Bool}}), (std::vector<ReadBlock>{{A::Coils, 0, 10}}));
    EXPECT_EQ(plan({{A::Coils, 0, V::Bool}, {A::Coils, 10, V::Bool}}),
              (std::vector<ReadBlock>{{A::Coils, 0, 1}, {A::Coils, 10, 1}}));
    std::vector<ModbusAddress> coils;
    for (int i = 0; i < 2001; ++i) coils.push_back({A::Coils, static_cast<std::uint16_t>(i), V::Bool});
    EXPECT_EQ(plan(coils), (std::vector<ReadBlock>{{A::Coils, 0, 2000}, {A::Coils, 2000, 1}}));

    // Areas are planned apart and come out HR, IR, C, DI whatever the input order.
    EXPECT_EQ(plan({{A::DiscreteInputs, 5, V::Bool}, {A::Coils, 5, V::Bool}, {A::InputRegisters, 5, V::Int16},
                    {A::HoldingRegisters, 5, V::Int16}, {A::HoldingRegisters, 5, V::Int16}}),
              (std::vector<ReadBlock>{{A::HoldingRegisters, 5, 1}, {A::InputRegisters, 5, 1}, {A::Coils, 5, 1},
                                      {A::DiscreteInputs, 5, 1}}));
    EXPECT_EQ(plan({{A::HoldingRegisters, 65534, V::Int64}}),
              (std::vector<ReadBlock>{{A::HoldingRegisters, 65534, 4}}));
}
