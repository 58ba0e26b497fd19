#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::drivers {

// Memory areas; the item specification carries kS7AreaCodes[area].
enum class S7Area : std::int32_t { DB = 0, M = 1, I = 2, Q = 3 };

enum class S7DataType : std::int32_t { Bit = 0, Byte = 1, Int = 2, Real = 3, DInt = 4, Word = 5 };

// Largest values the request item can carry: 16 bits of DB number, 24 bits of bit address.
constexpr std::int32_t kS7MaxDbNumber = 65535;
constexpr std::int32_t kS7MaxByteOffset = 2097151;

// Bytes a value of the type takes on the wire (a bit travels as one byte); 0 for an unknown type.
int byteSize(S7DataType type);

// A parsed S7 address in the classic notation (DB1.DBX0.3, DB5.DBW4:UINT, MD20:DINT, M3.1,
// I0.0, Q1.7).
struct S7Address {
    S7Area area = S7Area::DB;
    std::int32_t dbNumber = 0;
    std::int32_t byteOffset = 0;
    std::int32_t bit = 0;
    S7DataType type = S7DataType::Bit;

    // Nothing for a rejected text, after one error line saying why.
    static std::optional<S7Address> parse(std::string_view text);

    friend bool operator==(const S7Address&, const S7Address&) = default;
};

}  // namespace ostrel::drivers
