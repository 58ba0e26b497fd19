#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "drivers/modbus/ModbusAddress.h"

namespace ostrel::drivers {

enum class ClickMemoryType : std::int32_t { X, Y, C, T, CT, SC, DS, DD, DH, DF, XD, YD, TD, CTD, SD, TXT };

enum class ClickIndexing : std::int32_t { Linear = 0, Point = 1, Text = 2 };

// One CLICK memory type and where its points live on Modbus.
struct ClickTypeRow {
    ClickMemoryType memoryType;
    std::string_view prefix;
    std::int32_t minIndex;
    std::int32_t maxIndex;
    ClickIndexing indexing;
    ModbusArea area;
    ModbusValueType valueType;
    std::uint16_t baseOffset;
    std::uint16_t stride;
    std::span<const std::uint32_t> writableIndices;  // these live in writableArea instead
    ModbusArea writableArea;
    bool upperSuffix;
};

std::span<const ClickTypeRow> clickTypes();

struct ClickParseResult {
    bool ok = false;
    std::string error;
    ModbusAddress address;
};

// A CLICK memory name (DS1, DD5, X001, XD0U, SC50, ...) as a Modbus point. Logs nothing:
// a failure is a reason text.
ClickParseResult parseClickAddress(std::string_view text);

}  // namespace ostrel::drivers
