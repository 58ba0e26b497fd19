#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::drivers {

enum class ModbusArea : std::int32_t { HoldingRegisters = 0, InputRegisters = 1, Coils = 2, DiscreteInputs = 3 };

inline bool isBitArea(ModbusArea a) { return a == ModbusArea::Coils || a == ModbusArea::DiscreteInputs; }

enum class ModbusValueType : std::int32_t {
    Int16 = 0,
    UInt16 = 1,
    Int32 = 2,
    UInt32 = 3,
    Float32 = 4,
    Bool = 5,
    Int64 = 6,
    UInt64 = 7,
    Float64 = 8,
};

// One whole point: coils and discrete inputs always carry Bool, register areas never do.
struct ModbusAddress {
    ModbusArea area = ModbusArea::HoldingRegisters;
    std::uint16_t offset = 0;
    ModbusValueType valueType = ModbusValueType::Int16;

    friend bool operator==(const ModbusAddress&, const ModbusAddress&) = default;
};

// "HR100", "HR100:float32", "IR30:uint16", "C5", "DI2"; offsets are protocol addresses.
// A rejection is logged here and gives nothing.
std::optional<ModbusAddress> parseModbusAddress(std::string_view text);

int registerCount(ModbusValueType type);
std::string_view areaName(ModbusArea area);
std::string_view valueTypeName(ModbusValueType type);

}  // namespace ostrel::drivers
