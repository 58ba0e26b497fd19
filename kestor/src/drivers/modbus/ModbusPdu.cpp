/*
 * Works on bare Modbus PDUs, without unit address, header or CRC: builds write requests, decodes
 * read answers, checks write echoes and plans which registers or bits to read together. Read
 * answers and write echoes both pass through checkResponsePdu first, which filters out empty PDUs,
 * exceptions and foreign function codes, so the later steps deal only with lengths and content. A
 * ModbusResponse starts with ok false and has it set as the last step, so an early return reports
 * a failure. No state is kept between calls.
 */
#include "drivers/modbus/ModbusPdu.h"

#include <algorithm>
#include <format>

namespace ostrel::drivers {
namespace {

// Steps shared by the two read decoders: the function check, the byte count's presence and
// that the counted bytes are there.
bool readHeaderFails(int fc, std::span<const std::uint8_t> pdu, ModbusResponse& r) {
    // Must come first: it rules out an empty PDU and an exception frame, whose second byte is an
    // exception code and not a byte count.
    if (checkResponsePdu(fc, pdu, r)) return true;
    if (pdu.size() < 2) {
        r.error = "Short frame: missing byte count";
        return true;
    }
    return false;
}

// The echo of a write names the request's address and value (05, 06) or address and quantity
// (16) in its bytes 1-4: a late echo of an earlier write must not confirm this one.
ModbusResponse checkEcho(int fc, std::span<const std::uint8_t> request, std::span<const std::uint8_t> pdu,
                         const char* shortText, const char* mismatchText) {
    ModbusResponse r;
    if (checkResponsePdu(fc, pdu, r)) return r;
    if (pdu.size() < 5) {
        r.error = shortText;
        return r;
    }
    // The lengths of both spans are tested before the comparison, since std::equal does no bounds
    // check of its own. Byte 0 is left out because checkResponsePdu has already matched the
    // function code.
    if (request.size() < 5 || !std::equal(pdu.begin() + 1, pdu.begin() + 5, request.begin() + 1)) {
        r.error = mismatchText;
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace

// Returns true for failure, so callers can leave at once with the response already filled in. On
// false the response is untouched and pdu holds at least the function code, but nothing is
// promised about further bytes.
bool checkResponsePdu(int functionCode, std::span<const std::uint8_t> pdu, ModbusResponse& response) {
    const int fc = functionCode & 0xFF;
    if (pdu.empty()) {
        response.error = "Empty PDU";
        return true;
    }
    // An exception answer repeats the function code with the top bit set: a refused read with code
    // 3 comes back as 0x83 followed by the exception code.
    if (pdu[0] == (fc | 0x80)) {
        if (pdu.size() < 2) {
            response.error = "Exception frame missing exception code";
            return true;
        }
        // Set only when a code was really received; a truncated exception frame leaves isException
        // false and carries just the error text.
        response.isException = true;
        response.exceptionCode = pdu[1];
        response.error = modbusExceptionText(pdu[1]);
        return true;
    }
    if (pdu[0] == fc) return false;
    response.error = std::format("Unexpected function code 0x{:02X} (expected 0x{:02X})", pdu[0], fc);
    return true;
}

ModbusResponse decodeBitResponse(int functionCode, std::span<const std::uint8_t> pdu, int expectedBits) {
    ModbusResponse r;
    if (readHeaderFails(functionCode, pdu, r)) return r;
    // Bits are packed eight to a byte and rounded up, so 10 expected bits need a byte count of 2.
    // Demanding the exact count keeps the loop below inside the counted bytes.
    if (pdu[1] != (expectedBits + 7) / 8) {
        r.error = std::format("Byte count {} does not match expected bit count {}", pdu[1], expectedBits);
        return r;
    }
    // The two added bytes are the function code and the byte count. Bytes beyond the counted ones
    // are tolerated and ignored.
    if (pdu.size() < static_cast<std::size_t>(pdu[1]) + 2) {
        r.error = "Short frame: byte count exceeds available data";
        return r;
    }
    r.bits.resize(static_cast<std::size_t>(expectedBits));
    // The lowest bit of each byte comes first: bit 9 is read from pdu[3], shifted right by 1.
    // Unused high bits of the last byte are never looked at.
    for (int i = 0; i < expectedBits; ++i) r.bits[i] = (pdu[2 + i / 8] >> (i % 8)) & 1;
    r.ok = true;
    return r;
}

ModbusResponse decodeRegisterResponse(int functionCode, std::span<const std::uint8_t> pdu, int expectedRegisters) {
    ModbusResponse r;
    if (readHeaderFails(functionCode, pdu, r)) return r;
    // Compared as int, so an expected count above 127 registers can never match the single byte.
    if (pdu[1] != 2 * expectedRegisters) {
        r.error = std::format("Byte count {} does not match expected register count {}", pdu[1], expectedRegisters);
        return r;
    }
    if (pdu.size() < static_cast<std::size_t>(pdu[1]) + 2) {
        r.error = "Short frame: byte count exceeds available data";
        return r;
    }
    r.registers.resize(static_cast<std::size_t>(expectedRegisters));
    // Registers arrive high byte first, so the bytes 0x12 0x34 become 0x1234. Any other byte order
    // of the device is left for swapRegisterBytes.
    for (int i = 0; i < expectedRegisters; ++i)
        r.registers[i] = static_cast<std::uint16_t>(pdu[2 + 2 * i] * 256 + pdu[3 + 2 * i]);
    r.ok = true;
    return r;
}

// A coil is switched on with the value 0xFF00 and off with 0x0000; the protocol gives no other
// value a meaning here.
Bytes buildWriteSingleCoilRequest(std::uint16_t offset, bool on) {
    return {0x05, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF),
            static_cast<std::uint8_t>(on ? 0xFF : 0x00), 0x00};
}

Bytes buildWriteSingleRegisterRequest(std::uint16_t offset, std::uint16_t value) {
    return {0x06, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

// Code 16 carries address, quantity, a byte count and then the registers, high byte first. Two
// registers at offset 100 give 10 00 64 00 02 04 and four data bytes.
Bytes buildWriteMultipleRegistersRequest(std::uint16_t offset, std::span<const std::uint16_t> registers) {
    const auto quantity = static_cast<std::uint16_t>(registers.size());
    Bytes pdu{0x10,
              static_cast<std::uint8_t>(offset >> 8),
              static_cast<std::uint8_t>(offset & 0xFF),
              static_cast<std::uint8_t>(quantity >> 8),
              static_cast<std::uint8_t>(quantity & 0xFF),
              static_cast<std::uint8_t>((quantity * 2) & 0xFF)};
    for (auto r : registers) {
        pdu.push_back(static_cast<std::uint8_t>(r >> 8));
        pdu.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return pdu;
}

ModbusResponse checkWriteSingleCoilEcho(std::span<const std::uint8_t> request, std::span<const std::uint8_t> pdu) {
    return checkEcho(5, request, pdu, "Short frame for write-single-coil echo",
                     "Write-single-coil echo does not match the request (address or value)");
}

ModbusResponse checkWriteSingleRegisterEcho(std::span<const std::uint8_t> request,
                                            std::span<const std::uint8_t> pdu) {
    return checkEcho(6, request, pdu, "Short frame for write-single-register echo",
                     "Write-single-register echo does not match the request (address or value)");
}

ModbusResponse checkWriteMultipleRegistersEcho(std::span<const std::uint8_t> request,
                                               std::span<const std::uint8_t> pdu) {
    return checkEcho(16, request, pdu, "Short frame for write-multiple-registers echo",
                     "Write-multiple-registers echo does not match the request (address or quantity)");
}

int readFunctionCode(ModbusArea area) {
    switch (area) {
        case ModbusArea::HoldingRegisters: return 3;
        case ModbusArea::InputRegisters: return 4;
        case ModbusArea::Coils: return 1;
        case ModbusArea::DiscreteInputs: return 2;
    }
    // Reached only by a value outside the enumerators; it is then read as holding registers.
    return 3;
}

std::vector<ReadBlock> planReadBlocks(std::span<const ModbusAddress> addresses, int maxGap, int maxRegisters,
                                      int maxBits) {
    std::vector<ReadBlock> blocks;
    for (auto area : {ModbusArea::HoldingRegisters, ModbusArea::InputRegisters, ModbusArea::Coils,
                      ModbusArea::DiscreteInputs}) {
        std::vector<ModbusAddress> points;
        for (const auto& a : addresses)
            if (a.area == area) points.push_back(a);
        // Besides skipping needless work, this protects the access to points[0] below.
        if (points.empty()) continue;
        std::sort(points.begin(), points.end(), [](const auto& x, const auto& y) { return x.offset < y.offset; });
        const bool bits = isBitArea(area);
        const long limit = bits ? maxBits : maxRegisters;
        // Last offset a point occupies, inclusive: a two-register value at 10 ends at 11, a bit at
        // 10 ends at 10.
        auto lastOf = [&](const ModbusAddress& a) -> long {
            return static_cast<long>(a.offset) + (bits ? 1 : registerCount(a.valueType)) - 1;
        };
        long s = points[0].offset, e = lastOf(points[0]);
        // Captures s and e by reference, so it must run before they are moved on to the next
        // block.
        auto close = [&] { blocks.push_back({area, static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(e - s + 1)}); };
        for (std::size_t i = 1; i < points.size(); ++i) {
            long o = points[i].offset, l = lastOf(points[i]);
            // With maxGap 2 and a block ending at 10, a point at 13 still joins (11 and 12 are
            // read unused), while one at 14 starts a new block. The length is tested with the
            // point included, so a value of several registers is never split between blocks.
            if (o > e + 1 + maxGap || std::max(e, l) - s + 1 > limit) {
                close();
                s = o;
                e = l;
            } else {
                // The maximum matters when points overlap: after a two-register value at 10, a
                // single register at 10 must not pull the end back from 11.
                e = std::max(e, l);
            }
        }
        // The loop closes a block only when a later point does not fit, so the last one is still
        // open here.
        close();
    }
    return blocks;
}

}  // namespace ostrel::drivers
