/*
 * Pins the conversion between tag values and Modbus registers in both directions, and the numeric
 * conversions that decide whether a value fits its target. Encoding returns false and logs an
 * error for a value it cannot write; decoding returns a tag value whose alternative depends on the
 * register type. Integer targets take a value exactly or not at all, whereas floating-point
 * targets accept rounding but no overflow or infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogCapture.h"
#include "core/TagValuePrinter.h"
#include "core/ValueConditioning.h"
#include "drivers/ExactConversions.h"
#include "drivers/modbus/ModbusRegisterCodec.h"

using namespace ostrel::drivers;
using ostrel::core::TagValue;
using V = ModbusValueType;
using Regs = std::vector<std::uint16_t>;

namespace {

// One value with its expected registers in three layouts: high word and high byte first, words
// reversed, and the two bytes swapped within each register.
struct Layout {
    TagValue value;
    V type;
    Regs bigBig, littleWords, littleBytes;
};

}  // namespace

TEST(ModbusRegisterCodec, LaysOutEveryWordAndByteOrderAndDecodesBack) {
    // For example, 3000000000 is 0xB2D05E00: B2D0 5E00 in the big order, 5E00 B2D0 with reversed
    // words, D0B2 005E with swapped bytes. One-register types look the same under either word
    // order.
    const Layout layouts[] = {
        {std::int32_t{1}, V::Int16, {0x0001}, {0x0001}, {0x0100}},
        {std::int32_t{-2}, V::Int32, {0xFFFF, 0xFFFE}, {0xFFFE, 0xFFFF}, {0xFFFF, 0xFEFF}},
        {1.0f, V::Float32, {0x3F80, 0x0000}, {0x0000, 0x3F80}, {0x803F, 0x0000}},
        {std::int32_t{1}, V::Int64, {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 0, 0x0100}},
        {std::int32_t{40000}, V::UInt16, {0x9C40}, {0x9C40}, {0x409C}},
        {std::int64_t{3000000000}, V::UInt32, {0xB2D0, 0x5E00}, {0x5E00, 0xB2D0}, {0xD0B2, 0x005E}},
        {1.5, V::Float64, {0x3FF8, 0, 0, 0}, {0, 0, 0, 0x3FF8}, {0xF83F, 0, 0, 0}},
        {std::int64_t{0x0102030405060708}, V::UInt64, {0x0102, 0x0304, 0x0506, 0x0708},
         {0x0708, 0x0506, 0x0304, 0x0102}, {0x0201, 0x0403, 0x0605, 0x0807}},
    };
    for (const auto& l : layouts) {
        // Each tuple gives the word order, then the byte order, then the registers expected for
        // that pair.
        for (auto [word, byte, expected] : {std::tuple{kBigOrder, kBigOrder, l.bigBig},
                                            std::tuple{kLittleOrder, kBigOrder, l.littleWords},
                                            std::tuple{kBigOrder, kLittleOrder, l.littleBytes}}) {
            Regs out;
            ASSERT_TRUE(encodeRegisters(l.type, word, byte, l.value, out));
            EXPECT_EQ(out, expected) << valueTypeName(l.type) << " word " << word << " byte " << byte;
            TagValue back = decodeRegisters(l.type, word, byte, out);
            // Decoding gives the type's own alternative; compare as doubles.
            EXPECT_EQ(ostrel::core::numericValue(back), ostrel::core::numericValue(l.value)) << valueTypeName(l.type);
        }
    }
}

TEST(ModbusRegisterCodec, DecodesIntoTheTypesAlternative) {
    EXPECT_EQ(decodeRegisters(V::Int16, 0, 0, Regs{0xFFFF}), TagValue{std::int32_t{-1}});
    EXPECT_EQ(decodeRegisters(V::UInt16, 0, 0, Regs{0xFFFF}), TagValue{std::int32_t{65535}});
    // Both 32-bit integer types decode to int64, which holds the whole unsigned range; the 16-bit
    // types decode to int32. The same registers 0x8000 0 give -2147483648 or 2147483648, depending
    // on the signedness of the type.
    EXPECT_EQ(decodeRegisters(V::Int32, 0, 0, Regs{0x8000, 0}), TagValue{std::int64_t{-2147483648LL}});
    EXPECT_EQ(decodeRegisters(V::UInt32, 0, 0, Regs{0x8000, 0}), TagValue{std::int64_t{2147483648LL}});
    auto nan = decodeRegisters(V::Float32, 0, 0, Regs{0x7FC0, 0});
    ASSERT_TRUE(std::holds_alternative<float>(nan));
    // NaN never equals itself, so the alternative is checked first and then isnan, instead of
    // comparing tag values.
    EXPECT_TRUE(std::isnan(std::get<float>(nan)));
    EXPECT_EQ(decodeRegisters(V::Int32, 0, 0, Regs{1}), TagValue{false});  // too few registers
    EXPECT_EQ(decodeRegisters(V::Int16, 0, 0, Regs{7, 9}), TagValue{std::int32_t{7}});  // extras ignored
}

TEST(ModbusRegisterCodec, ClampsUInt64AboveTheInt64Range) {
    LogCapture log;
    // A tag value has no unsigned 64-bit alternative to hold this, so the result stops at the
    // int64 maximum and a warning tells of the lost value.
    EXPECT_EQ(decodeRegisters(V::UInt64, 0, 0, Regs{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}),
              TagValue{std::numeric_limits<std::int64_t>::max()});
    EXPECT_TRUE(log.has("warning [ModbusDriver] UInt64 value 18446744073709551615 exceeds int64 range — clamping"));
    // A second capture, opened after the warning, shows that the int64 maximum itself decodes
    // without one.
    LogCapture quiet;
    EXPECT_EQ(decodeRegisters(V::UInt64, 0, 0, Regs{0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}),
              TagValue{std::numeric_limits<std::int64_t>::max()});
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(ModbusRegisterCodec, RefusesValuesThatDoNotFit) {
    struct Refusal {
        TagValue value;
        V type;
        const char* typeName;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Several rows sit one step outside their range: 32768 for Int16, -1 for the unsigned types,
    // 2147483648 for Int32. 1e39 is finite as a double but exceeds the largest float, about
    // 3.4e38.
    const Refusal refusals[] = {
        {std::int32_t{32768}, V::Int16, "Int16"},       {std::int32_t{-1}, V::UInt16, "UInt16"},
        {2.5, V::Int32, "Int32"},                       {2147483648.0, V::Int32, "Int32"},
        {inf, V::Float64, "Float64"},                   {1e39, V::Float32, "Float32"},
        {1.5, V::Int16, "Int16"},                       {std::int64_t{-1}, V::UInt64, "UInt64"},
        {std::numeric_limits<double>::quiet_NaN(), V::Int64, "Int64"},
    };
    for (const auto& r : refusals) {
        LogCapture log;
        Regs out;
        EXPECT_FALSE(encodeRegisters(r.type, 0, 0, r.value, out)) << r.typeName;
        EXPECT_TRUE(log.has(std::string("error [ModbusDriver] Refusing to write a value that does not fit a ") +
                            r.typeName + " register target (out of range, fractional, or not finite)"));
    }
    LogCapture log;
    Regs out;
    // Text is not parsed, even when it spells a number, and it gets its own message; the count
    // below makes sure the range message is not logged as well.
    EXPECT_FALSE(encodeRegisters(V::Float32, 0, 0, TagValue{std::string("1")}, out));
    EXPECT_TRUE(log.has("error [ModbusDriver] Cannot write a string value to a Modbus register"));
    EXPECT_EQ(log.countContaining("Refusing"), 0);
}

TEST(ModbusRegisterCodec, AcceptsTheEdgesOfEachRange) {
    Regs out;
    EXPECT_TRUE(encodeRegisters(V::Int32, 0, 0, 2147483647.0, out));
    EXPECT_TRUE(encodeRegisters(V::Float32, 0, 0, 1e38, out));
    ASSERT_TRUE(encodeRegisters(V::Float32, 0, 0, true, out));
    EXPECT_EQ(out, (Regs{0x3F80, 0}));
    ASSERT_TRUE(encodeRegisters(V::Float64, 0, 0, true, out));
    EXPECT_EQ(out, (Regs{0x3FF0, 0, 0, 0}));
    // 2^53 + 1 has no exact double, so it is stored as 2^53: for Float64 rounding is no reason to
    // refuse.
    ASSERT_TRUE(encodeRegisters(V::Float64, 0, 0, std::int64_t{(1LL << 53) + 1}, out));
    EXPECT_EQ(decodeRegisters(V::Float64, 0, 0, out), TagValue{static_cast<double>(1LL << 53)});
    ASSERT_TRUE(encodeRegisters(V::Int16, 0, 0, true, out));
    EXPECT_EQ(out, (Regs{1}));
}

TEST(ExactConversions, KeepEveryValueOrNone) {
    // An empty optional marks a value the target cannot hold. A double counts for an integer
    // target only when it is whole and in range, so 127.0 passes while 127.5 and 128.0 do not.
    EXPECT_EQ(exactInt8(127.0), 127);
    EXPECT_EQ(exactInt8(127.5), std::nullopt);
    EXPECT_EQ(exactInt8(128.0), std::nullopt);
    EXPECT_EQ(exactInt8(-128.0), -128);
    EXPECT_EQ(exactInt8(std::int64_t{-129}), std::nullopt);
    EXPECT_EQ(exactInt8(true), 1);
    EXPECT_EQ(exactInt8(std::string("12")), std::nullopt);
    EXPECT_EQ(exactInt8(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(exactUInt8(255.0f), 255);
    EXPECT_EQ(exactUInt16(std::int32_t{65535}), 65535);
    EXPECT_EQ(exactUInt16(std::int32_t{65536}), std::nullopt);
    EXPECT_EQ(exactUInt16(-0.0), 0);
    EXPECT_EQ(exactUInt32(std::int32_t{-1}), std::nullopt);
    EXPECT_EQ(exactUInt32(std::int64_t{4294967295LL}), 4294967295u);
    EXPECT_EQ(exactUInt32(4294967296.0), std::nullopt);
    // 2^63 is past the int64 range but fits uint64; 2^64 is the first power of two that does not.
    EXPECT_EQ(exactUInt64(9223372036854775808.0), 9223372036854775808ull);
    EXPECT_EQ(exactUInt64(18446744073709551616.0), std::nullopt);
    EXPECT_EQ(finiteFloat(1e39), std::nullopt);
    EXPECT_EQ(finiteFloat(0.1), 0.1f);
    // 2^24 + 1 needs one bit more than a float's precision, so it rounds to 16777216 and is still
    // accepted.
    EXPECT_EQ(finiteFloat(std::int64_t{16777217}), 16777216.0f);
    EXPECT_EQ(finiteFloat(std::numeric_limits<double>::infinity()), std::nullopt);
}
