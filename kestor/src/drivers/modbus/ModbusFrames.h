#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::drivers {

using Bytes = std::vector<std::uint8_t>;

// Framing of Modbus TCP (MBAP header) and RTU (unit address and CRC). Free functions without
// state, shared with device discovery.

constexpr int kMbapMinLength = 2;
constexpr int kMbapMaxLength = 254;

struct MbapFrame {
    bool ok = false;
    std::string error;
    std::uint16_t transactionId = 0;
    std::uint8_t unitId = 0;
    Bytes pdu;
};

struct RtuFrame {
    bool ok = false;
    std::string error;
    std::uint8_t unitId = 0;
    Bytes pdu;
};

// Function code, then two big-endian words.
Bytes buildRequestPdu(int functionCode, int firstWord, int secondWord);
Bytes buildMbapAdu(std::uint16_t transactionId, std::uint8_t unitId, std::span<const std::uint8_t> pdu);
Bytes buildRtuAdu(std::uint8_t unitId, std::span<const std::uint8_t> pdu);
std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes);

MbapFrame decodeMbapFrame(std::span<const std::uint8_t> bytes);
MbapFrame checkMbapResponse(std::span<const std::uint8_t> bytes, std::uint16_t expectedTransactionId);
RtuFrame checkRtuFrame(std::span<const std::uint8_t> bytes);

// The whole length of an RTU reply whose first bytes are `head` (unit, function code and, for
// reads, the byte count); nothing while more bytes are needed to tell, or for an unknown code.
std::optional<std::size_t> expectedRtuReplyLength(std::span<const std::uint8_t> head);

std::string modbusExceptionText(int code);

}  // namespace ostrel::drivers
