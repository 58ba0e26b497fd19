#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/TagValue.h"
#include "drivers/modbus/ModbusAddress.h"

namespace ostrel::drivers {

// Layout settings: 0 big, 1 little.
constexpr int kBigOrder = 0;
constexpr int kLittleOrder = 1;

// Registers to a tag value; anything that cannot be decoded comes back as the bool false.
core::TagValue decodeRegisters(ModbusValueType type, int wordOrder, int byteOrder,
                               std::span<const std::uint16_t> registers);
// A tag value to 1, 2 or 4 registers; false (with the reason logged) when it does not fit.
bool encodeRegisters(ModbusValueType type, int wordOrder, int byteOrder, const core::TagValue& value,
                     std::vector<std::uint16_t>& out);

bool refuseRegisterValue(std::string_view typeName);
void swapRegisterBytes(int byteOrder, std::span<std::uint16_t> registers);
// w3 is the most significant word of the 64-bit value.
std::array<std::uint16_t, 4> orderQuadWords(std::uint16_t w3, std::uint16_t w2, std::uint16_t w1, std::uint16_t w0,
                                            int wordOrder);

}  // namespace ostrel::drivers
