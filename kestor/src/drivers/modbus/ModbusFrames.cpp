#include "drivers/modbus/ModbusFrames.h"

#include <format>

namespace ostrel::drivers {
namespace {

void putWord(Bytes& out, int word) {
    out.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

int wordAt(std::span<const std::uint8_t> b, std::size_t i) { return (b[i] << 8) | b[i + 1]; }

}  // namespace

Bytes buildRequestPdu(int functionCode, int firstWord, int secondWord) {
    Bytes pdu{static_cast<std::uint8_t>(functionCode & 0xFF)};
    putWord(pdu, firstWord & 0xFFFF);
    putWord(pdu, secondWord & 0xFFFF);
    return pdu;
}

Bytes buildMbapAdu(std::uint16_t transactionId, std::uint8_t unitId, std::span<const std::uint8_t> pdu) {
    Bytes out;
    out.reserve(7 + pdu.size());
    putWord(out, transactionId);
    putWord(out, 0);
    putWord(out, static_cast<int>((pdu.size() + 1) & 0xFFFF));
    out.push_back(unitId);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (auto b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

Bytes buildRtuAdu(std::uint8_t unitId, std::span<const std::uint8_t> pdu) {
    Bytes out{unitId};
    out.insert(out.end(), pdu.begin(), pdu.end());
    auto crc = modbusCrc16(out);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

MbapFrame decodeMbapFrame(std::span<const std::uint8_t> bytes) {
    MbapFrame f;
    if (bytes.size() < 7) {
        f.error = "MBAP frame too short (need at least 7 bytes for header)";
        return f;
    }
    int protocol = wordAt(bytes, 2);
    if (protocol != 0) {
        f.error = std::format("Unexpected MBAP protocol id {} (expected 0)", protocol);
        return f;
    }
    int length = wordAt(bytes, 4);
    if (length < kMbapMinLength || length > kMbapMaxLength) {
        f.error = std::format("MBAP length field {} is outside {}..{}", length, kMbapMinLength, kMbapMaxLength);
        return f;
    }
    if (bytes.size() != static_cast<std::size_t>(length) + 6) {
        f.error = std::format("MBAP length field disagrees with frame size ({} bytes, length {})", bytes.size(), length);
        return f;
    }
    f.ok = true;
    f.transactionId = static_cast<std::uint16_t>(wordAt(bytes, 0));
    f.unitId = bytes[6];
    f.pdu.assign(bytes.begin() + 7, bytes.end());
    return f;
}

MbapFrame checkMbapResponse(std::span<const std::uint8_t> bytes, std::uint16_t expectedTransactionId) {
    auto f = decodeMbapFrame(bytes);
    if (f.ok && f.transactionId != expectedTransactionId) {
        f.ok = false;
        f.error = std::format("MBAP transaction id mismatch: got {}, expected {}", f.transactionId,
                              expectedTransactionId);
    }
    return f;
}

RtuFrame checkRtuFrame(std::span<const std::uint8_t> bytes) {
    RtuFrame f;
    if (bytes.size() < 4) {
        f.error = "RTU frame too short";
        return f;
    }
    std::uint16_t received = static_cast<std::uint16_t>(bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8));
    std::uint16_t computed = modbusCrc16(bytes.first(bytes.size() - 2));
    if (received != computed) {
        f.error = std::format("RTU CRC mismatch (received 0x{:04X}, computed 0x{:04X})", received, computed);
        return f;
    }
    f.ok = true;
    f.unitId = bytes[0];
    f.pdu.assign(bytes.begin() + 1, bytes.end() - 2);
    return f;
}

std::optional<std::size_t> expectedRtuReplyLength(std::span<const std::uint8_t> head) {
    if (head.size() < 2) return std::nullopt;
    const int fc = head[1];
    if (fc & 0x80) return 5;  // unit, code, exception code, CRC
    switch (fc) {
        case 1:
        case 2:
        case 3:
        case 4:
            if (head.size() < 3) return std::nullopt;
            return 3 + static_cast<std::size_t>(head[2]) + 2;
        case 5:
        case 6:
        case 15:
        case 16: return 8;
        default: return std::nullopt;
    }
}

std::string modbusExceptionText(int code) {
    switch (code) {
        case 1: return "Illegal function";
        case 2: return "Illegal data address";
        case 3: return "Illegal data value";
        case 4: return "Slave device failure";
        case 5: return "Acknowledge";
        case 6: return "Slave device busy";
        case 8: return "Memory parity error";
        case 10: return "Gateway path unavailable";
        case 11: return "Gateway target device failed to respond";
        default: return "Unknown exception " + std::to_string(code);
    }
}

}  // namespace ostrel::drivers
