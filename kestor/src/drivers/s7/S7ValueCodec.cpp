/*
 * Converts between the raw bytes of an S7 item and a tag value, with multi-byte numbers most
 * significant byte first. Decoding checks the length once and then reads by type. Encoding asks a
 * conversion helper for an exact value of the target type, and an empty result means refusal, so
 * nothing is rounded to an integer or clipped on the way to the device. Neither direction keeps
 * state.
 */
#include "drivers/s7/S7ValueCodec.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include <spdlog/spdlog.h>

#include "drivers/ExactConversions.h"

namespace ostrel::drivers {
namespace {

// Reads b[0] to b[3] unchecked, so the caller must have made sure of four bytes. The casts come
// before the shifts because a byte promotes to int, where a shift by 24 could reach the sign bit.
std::uint32_t big32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// Appends the low `bytes` bytes of v, highest first: 0x1234 with 2 shifts by 8, then 0, and gives
// 12 34.
void putBig(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

const char* refusalName(S7DataType type) {
    switch (type) {
        case S7DataType::Bit: return "bit";
        case S7DataType::Byte: return "BYTE";
        case S7DataType::Int: return "INT/WORD";
        case S7DataType::Real: return "REAL";
        case S7DataType::DInt: return "DINT";
        case S7DataType::Word: return "WORD (unsigned 16-bit)";
    }
    return "?";
}

// Any nonzero number counts as true, 0.5 included. NaN has to be refused before the comparison,
// since NaN != 0 is true.
std::optional<bool> asBit(const core::TagValue& v) {
    return std::visit(
        [](const auto& x) -> std::optional<bool> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return x;
            else if constexpr (std::is_integral_v<T>) return x != 0;
            else if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(x)) return std::nullopt;
                return x != 0;
            } else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(v));
}

std::optional<std::int32_t> asDInt(const core::TagValue& v) {
    return std::visit(
        [](const auto& x) -> std::optional<std::int32_t> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return x ? 1 : 0;
            else if constexpr (std::is_same_v<T, std::int32_t>) return x;
            else if constexpr (std::is_same_v<T, std::int64_t>) {
                if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
                return static_cast<std::int32_t>(x);
            } else if constexpr (std::is_floating_point_v<T>) {
                const double d = x;
                // The upper bound is exclusive because 2147483648.0 is one above the largest
                // int32; casting it would be undefined. 7.0 passes, 7.5 fails the trunc test.
                if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d >= 2147483648.0)
                    return std::nullopt;
                return static_cast<std::int32_t>(d);
            } else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(v));
}

}  // namespace

core::TagValue decodeValue(S7DataType type, std::span<const std::uint8_t> b) {
    // The length check covers every index used below; extra bytes are ignored.
    if (b.size() < static_cast<std::size_t>(byteSize(type)) || byteSize(type) == 0) return false;
    switch (type) {
        // Only the lowest bit counts: 0x03 reads true, 0x02 false.
        case S7DataType::Bit: return (b[0] & 0x01) != 0;
        case S7DataType::Byte: return std::int32_t{b[0]};
        // The int16 cast restores the sign: FF FE becomes -2 here, but 65534 as a Word.
        case S7DataType::Int: return std::int32_t{static_cast<std::int16_t>(b[0] << 8 | b[1])};
        case S7DataType::Word: return std::int32_t{b[0] << 8 | b[1]};
        case S7DataType::Real: return std::bit_cast<float>(big32(b));
        // Sign is restored at 32 bits before widening to int64; asDInt takes int64 back, so a
        // value read can be written again.
        case S7DataType::DInt: return std::int64_t{static_cast<std::int32_t>(big32(b))};
    }
    return false;
}

bool encodeValue(S7DataType type, const core::TagValue& value, Bytes& out) {
    // Cleared first, so a refusal never leaves bytes of an earlier value in `out`.
    out.clear();
    if (std::holds_alternative<std::string>(value)) {
        spdlog::error("[S7Protocol] Cannot write a string value to an S7 address");
        return false;
    }
    bool fits = false;
    switch (type) {
        case S7DataType::Bit:
            if (auto b = asBit(value)) {
                out.push_back(*b ? 0x01 : 0x00);
                fits = true;
            }
            break;
        case S7DataType::Byte:
            if (auto v = exactUInt8(value)) {
                out.push_back(*v);
                fits = true;
            }
            break;
        case S7DataType::Int:
            if (auto v = exactInt16(value)) {
                // A negative value travels as two's complement: -2 becomes 0xFFFE, sent as FF FE.
                putBig(out, static_cast<std::uint16_t>(*v), 2);
                fits = true;
            }
            break;
        case S7DataType::Word:
            if (auto v = exactUInt16(value)) {
                putBig(out, *v, 2);
                fits = true;
            }
            break;
        case S7DataType::Real:
            if (auto v = finiteFloat(value)) {
                // The float's bit pattern is sent, not its rounded number: 1.0 is 0x3F800000, sent
                // as 3F 80 00 00.
                putBig(out, std::bit_cast<std::uint32_t>(*v), 4);
                fits = true;
            }
            break;
        case S7DataType::DInt:
            if (auto v = asDInt(value)) {
                putBig(out, static_cast<std::uint32_t>(*v), 4);
                fits = true;
            }
            break;
        default: return false;
    }
    if (!fits) {
        spdlog::error(
            "[S7Protocol] Refusing to write a value that does not fit an S7 {} (out of range, fractional, or not "
            "finite)",
            refusalName(type));
    }
    return fits;
}

}  // namespace ostrel::drivers
