#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusAddress.h"
#include "drivers/modbus/ModbusFrames.h"

namespace ostrel::drivers {

// A decoded answer to one request.
struct ModbusResponse {
    bool ok = false;
    bool isException = false;
    std::uint8_t exceptionCode = 0;
    std::string error;
    std::vector<std::uint16_t> registers;
    std::vector<bool> bits;
};

// True when the PDU is not a normal answer to the function code (error filled in).
bool checkResponsePdu(int functionCode, std::span<const std::uint8_t> pdu, ModbusResponse& response);

ModbusResponse decodeBitResponse(int functionCode, std::span<const std::uint8_t> pdu, int expectedBits);
ModbusResponse decodeRegisterResponse(int functionCode, std::span<const std::uint8_t> pdu, int expectedRegisters);

Bytes buildWriteSingleCoilRequest(std::uint16_t offset, bool on);
Bytes buildWriteSingleRegisterRequest(std::uint16_t offset, std::uint16_t value);
Bytes buildWriteMultipleRegistersRequest(std::uint16_t offset, std::span<const std::uint16_t> registers);

// A write's answer against its request: the echo must repeat the address and the value (05,
// 06) or the address and the quantity (16).
ModbusResponse checkWriteSingleCoilEcho(std::span<const std::uint8_t> request, std::span<const std::uint8_t> pdu);
ModbusResponse checkWriteSingleRegisterEcho(std::span<const std::uint8_t> request, std::span<const std::uint8_t> pdu);
ModbusResponse checkWriteMultipleRegistersEcho(std::span<const std::uint8_t> request,
                                               std::span<const std::uint8_t> pdu);

int readFunctionCode(ModbusArea area);

// One planned read request.
struct ReadBlock {
    ModbusArea area;
    std::uint16_t start;
    std::uint16_t count;

    friend bool operator==(const ReadBlock&, const ReadBlock&) = default;
};

// Packs points of one area into shared requests: gaps of at most maxGap unread registers (or
// bits) are bridged, and no request grows past the area's limit. Areas come out in the order
// HR, IR, C, DI.
std::vector<ReadBlock> planReadBlocks(std::span<const ModbusAddress> addresses, int maxGap, int maxRegisters,
                                      int maxBits);

}  // namespace ostrel::drivers
