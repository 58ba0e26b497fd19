/*
 * Converts between tag values and the registers of one Modbus point, for either word order and
 * either byte order. The join and put helpers arrange whole registers by word order, while byte
 * order is one separate pass over the registers, made first when decoding and last when encoding,
 * so the two settings combine freely. Encoding converts the value to the target type first and
 * stops with a logged refusal when that conversion yields nothing. No state is shared, and the two
 * directions must keep mirroring each other.
 */
#include "drivers/modbus/ModbusRegisterCodec.h"

#include <bit>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "drivers/ExactConversions.h"

namespace ostrel::drivers {
namespace {

std::uint16_t swapped(std::uint16_t r) { return static_cast<std::uint16_t>((r << 8) | (r >> 8)); }

// Needs at least two registers, which decodeRegisters checks beforehand. Registers 0x1234, 0x5678
// give 0x12345678 in big order and 0x56781234 in little order.
std::uint32_t join32(std::span<const std::uint16_t> r, int wordOrder) {
    std::uint32_t hi = wordOrder == kLittleOrder ? r[1] : r[0];
    std::uint32_t lo = wordOrder == kLittleOrder ? r[0] : r[1];
    return (hi << 16) | lo;
}

std::uint64_t join64(std::span<const std::uint16_t> r, int wordOrder) {
    std::uint64_t v = 0;
    // Takes the most significant word first in both orders and shifts it up; little order simply
    // walks the four registers from the back.
    for (int i = 0; i < 4; ++i) v = (v << 16) | (wordOrder == kLittleOrder ? r[3 - i] : r[i]);
    return v;
}

void put32(std::uint32_t bits, int wordOrder, std::vector<std::uint16_t>& out) {
    auto hi = static_cast<std::uint16_t>(bits >> 16), lo = static_cast<std::uint16_t>(bits & 0xFFFF);
    if (wordOrder == kLittleOrder) out = {lo, hi};
    else out = {hi, lo};
}

void put64(std::uint64_t bits, int wordOrder, std::vector<std::uint16_t>& out) {
    // The casts keep the low 16 bits of each shifted value, which cuts the number into words
    // without masks.
    auto w = orderQuadWords(static_cast<std::uint16_t>(bits >> 48), static_cast<std::uint16_t>(bits >> 32),
                            static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits), wordOrder);
    out.assign(w.begin(), w.end());
}

// A finite whole double in [lo, hi).
std::optional<std::int64_t> wholeIn(double d, double lo, double hi) {
    // The tests come before the cast because converting an out-of-range or non-finite double to an
    // integer is undefined. The upper bound is exclusive so that it can be an exact power of two:
    // 2^63 is a double, but 2^63 - 1 is not.
    if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d >= hi) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<std::int32_t> toInt32(const core::TagValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (auto* l = std::get_if<std::int64_t>(&v)) {
        if (*l < std::numeric_limits<std::int32_t>::min() || *l > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(*l);
    }
    double d = std::holds_alternative<float>(v) ? std::get<float>(v) : std::get<double>(v);
    // The bounds are -2^31 and 2^31, so 2147483647.0 passes and 2147483648.0 is refused.
    if (auto w = wholeIn(d, -2147483648.0, 2147483648.0)) return static_cast<std::int32_t>(*w);
    return std::nullopt;
}

std::optional<std::int64_t> toInt64(const core::TagValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (auto* l = std::get_if<std::int64_t>(&v)) return *l;
    double d = std::holds_alternative<float>(v) ? std::get<float>(v) : std::get<double>(v);
    return wholeIn(d, -9223372036854775808.0, 9223372036854775808.0);
}

std::optional<double> toFloat64(const core::TagValue& v) {
    double d = 0;
    if (auto* b = std::get_if<bool>(&v)) d = *b ? 1.0 : 0.0;
    else if (auto* i = std::get_if<std::int32_t>(&v)) d = *i;
    else if (auto* l = std::get_if<std::int64_t>(&v)) d = static_cast<double>(*l);
    else if (auto* f = std::get_if<float>(&v)) d = *f;
    else d = std::get<double>(v);
    // NaN and the infinities are refused when writing, though decodeRegisters passes them on when
    // a device sends them.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

// The result is always false, so encodeRegisters can log and fail in a single return statement.
bool refuseRegisterValue(std::string_view typeName) {
    spdlog::error(
        "[ModbusDriver] Refusing to write a value that does not fit a {} register target (out of range, fractional, "
        "or not finite)",
        typeName);
    return false;
}

// Swaps in place within each register, 0x1234 to 0x3412, and leaves the order of the registers
// alone. Applying it twice restores the input, which is why both directions can share it.
void swapRegisterBytes(int byteOrder, std::span<std::uint16_t> registers) {
    if (byteOrder != kLittleOrder) return;
    for (auto& r : registers) r = swapped(r);
}

std::array<std::uint16_t, 4> orderQuadWords(std::uint16_t w3, std::uint16_t w2, std::uint16_t w1, std::uint16_t w0,
                                            int wordOrder) {
    if (wordOrder == kLittleOrder) return {w0, w1, w2, w3};
    return {w3, w2, w1, w0};
}

core::TagValue decodeRegisters(ModbusValueType type, int wordOrder, int byteOrder,
                               std::span<const std::uint16_t> registers) {
    core::TagValue result{false};
    // A copy, since the caller's registers are read-only and the byte swap works in place.
    std::vector<std::uint16_t> r(registers.begin(), registers.end());
    swapRegisterBytes(byteOrder, r);
    if (type == ModbusValueType::Bool) {
        spdlog::error("[ModbusDriver] decodeRegisters() called with Bool type — coils use a separate path");
        return result;
    }
    // Guards the indexing below; surplus registers are ignored.
    if (static_cast<int>(r.size()) < registerCount(type)) return result;
    switch (type) {
        // The step through int16_t brings in the sign: 0xFFFF becomes -1 here and 65535 in the
        // unsigned case.
        case ModbusValueType::Int16: return static_cast<std::int32_t>(static_cast<std::int16_t>(r[0]));
        case ModbusValueType::UInt16: return static_cast<std::int32_t>(r[0]);
        case ModbusValueType::Int32:
            return static_cast<std::int64_t>(static_cast<std::int32_t>(join32(r, wordOrder)));
        // Widened to 64 bits because the upper half of the range, such as 4294967295, does not fit
        // an int32.
        case ModbusValueType::UInt32: return static_cast<std::int64_t>(join32(r, wordOrder));
        case ModbusValueType::Float32: return std::bit_cast<float>(join32(r, wordOrder));
        case ModbusValueType::Int64: return static_cast<std::int64_t>(join64(r, wordOrder));
        case ModbusValueType::UInt64: {
            auto u = join64(r, wordOrder);
            // The top bit set means 2^63 or more, which a signed 64-bit tag would show as
            // negative; the largest int64 is returned instead.
            if (u >> 63) {
                spdlog::warn("[ModbusDriver] UInt64 value {} exceeds int64 range — clamping", u);
                return std::numeric_limits<std::int64_t>::max();
            }
            return static_cast<std::int64_t>(u);
        }
        case ModbusValueType::Float64: return std::bit_cast<double>(join64(r, wordOrder));
        default: return result;
    }
}

bool encodeRegisters(ModbusValueType type, int wordOrder, int byteOrder, const core::TagValue& value,
                     std::vector<std::uint16_t>& out) {
    if (std::holds_alternative<std::string>(value)) {
        spdlog::error("[ModbusDriver] Cannot write a string value to a Modbus register");
        return false;
    }
    // From here on a refused value leaves out empty, whereas the string refusal above returns with
    // its earlier content still in place.
    out.clear();
    switch (type) {
        case ModbusValueType::Int16: {
            auto v = exactInt16(value);
            if (!v) return refuseRegisterValue("Int16");
            out = {static_cast<std::uint16_t>(*v)};
            break;
        }
        case ModbusValueType::UInt16: {
            auto v = exactUInt16(value);
            if (!v) return refuseRegisterValue("UInt16");
            out = {*v};
            break;
        }
        case ModbusValueType::Int32: {
            auto v = toInt32(value);
            if (!v) return refuseRegisterValue("Int32");
            put32(static_cast<std::uint32_t>(*v), wordOrder, out);
            break;
        }
        case ModbusValueType::UInt32: {
            auto v = exactUInt32(value);
            if (!v) return refuseRegisterValue("UInt32");
            put32(*v, wordOrder, out);
            break;
        }
        case ModbusValueType::Float32: {
            auto v = finiteFloat(value);
            if (!v) return refuseRegisterValue("Float32");
            // The bit pattern is stored, not the rounded number: 1.0f goes out as 0x3F80, 0x0000
            // in big word order.
            put32(std::bit_cast<std::uint32_t>(*v), wordOrder, out);
            break;
        }
        case ModbusValueType::Int64: {
            auto v = toInt64(value);
            if (!v) return refuseRegisterValue("Int64");
            put64(static_cast<std::uint64_t>(*v), wordOrder, out);
            break;
        }
        case ModbusValueType::UInt64: {
            auto v = exactUInt64(value);
            if (!v) return refuseRegisterValue("UInt64");
            put64(*v, wordOrder, out);
            break;
        }
        case ModbusValueType::Float64: {
            auto v = toFloat64(value);
            if (!v) return refuseRegisterValue("Float64");
            put64(std::bit_cast<std::uint64_t>(*v), wordOrder, out);
            break;
        }
        case ModbusValueType::Bool:
            spdlog::error("[ModbusDriver] encodeRegisters() called with Bool type — coils use a separate path");
            return false;
        default: return false;
    }
    // Runs once for all types, after the words are in place; the cases above must therefore break
    // on success and not return.
    swapRegisterBytes(byteOrder, out);
    return true;
}

}  // namespace ostrel::drivers
