#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::drivers {

// Omron memory areas.
enum class FinsArea : std::int32_t { DM = 0, CIO = 1, WR = 2, HR = 3, AR = 4 };

enum class FinsValueType : std::int32_t { Bit = 0, Int16 = 1, UInt16 = 2, Int32 = 3, UInt32 = 4, Float32 = 5 };

// The last word a FINS memory address can name: the command carries 16 bits of word.
constexpr std::int32_t kFinsMaxWord = 65535;

// Words a value of the type occupies; 0 for an unknown type.
int finsWordCount(FinsValueType type);
// The memory-area code of Memory Area Read and Write: bit access or word access.
std::uint8_t finsAreaCode(FinsArea area, bool isBit);
// "bit", "Int16", "UInt16", "Int32", "UInt32" or "Float32".
const char* finsValueTypeName(FinsValueType type);

// A parsed address: D100, DM100:FLOAT32, CIO0.15, W10, A448:uint16.
struct OmronAddress {
    FinsArea area = FinsArea::DM;
    std::int32_t word = 0;
    std::int32_t bit = 0;
    FinsValueType type = FinsValueType::Int16;

    bool isBit() const { return type == FinsValueType::Bit; }
    friend bool operator==(const OmronAddress&, const OmronAddress&) = default;
};

// Nothing for a rejected text, after one error line saying why. An address whose words reach
// past word 65535 is rejected: the frame could not name it.
std::optional<OmronAddress> parseOmronAddress(std::string_view text);

// The decimal rule of addresses and node numbers: an optional "-" and digits, within 0 to
// 2147483647 ("-0" reads as 0).
std::optional<std::int32_t> parseNonNegativeInt32(std::string_view text);

}  // namespace ostrel::drivers
