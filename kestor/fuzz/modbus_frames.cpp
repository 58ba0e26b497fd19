// Replies from field devices: MBAP and RTU framing, the read and write answer
// decoders and the register codec behind them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/modbus/ModbusFrames.h"
#include "drivers/modbus/ModbusPdu.h"
#include "drivers/modbus/ModbusRegisterCodec.h"
#include "FuzzSupport.h"

using namespace ostrel::drivers;

namespace {

constexpr ModbusValueType kTypes[] = {ModbusValueType::Int16,   ModbusValueType::UInt16, ModbusValueType::Int32,
                                      ModbusValueType::UInt32,  ModbusValueType::Float32, ModbusValueType::Bool,
                                      ModbusValueType::Int64,   ModbusValueType::UInt64, ModbusValueType::Float64};

void decodePdu(int functionCode, int count, std::uint16_t offset, std::span<const std::uint8_t> pdu) {
    ModbusResponse header;
    checkResponsePdu(functionCode, pdu, header);
    if (functionCode == 1 || functionCode == 2) {
        decodeBitResponse(functionCode, pdu, count);
        return;
    }
    if (functionCode == 3 || functionCode == 4) {
        const auto reply = decodeRegisterResponse(functionCode, pdu, count);
        if (!reply.ok) return;
        for (const auto type : kTypes) {
            const auto width = static_cast<std::size_t>(registerCount(type));
            if (width > reply.registers.size()) continue;
            const std::span<const std::uint16_t> words(reply.registers.data(), width);
            for (int wordOrder = 0; wordOrder < 2; ++wordOrder)
                for (int byteOrder = 0; byteOrder < 2; ++byteOrder) decodeRegisters(type, wordOrder, byteOrder, words);
        }
        return;
    }
    const std::vector<std::uint16_t> values(static_cast<std::size_t>(count), offset);
    checkWriteSingleCoilEcho(buildWriteSingleCoilRequest(offset, count % 2 == 0), pdu);
    checkWriteSingleRegisterEcho(buildWriteSingleRegisterRequest(offset, static_cast<std::uint16_t>(count)), pdu);
    checkWriteMultipleRegistersEcho(buildWriteMultipleRegistersRequest(offset, values), pdu);
}

}  // namespace

// Input: the request's function code, quantity (big-endian), transaction id and
// address (big-endian words), then the reply's bytes as they came off the wire.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7 || size > 512) return -1;
    constexpr int kCodes[] = {1, 2, 3, 4, 5, 6, 16};
    const int functionCode = kCodes[data[0] % std::size(kCodes)];
    const int limit = functionCode <= 2 ? 2000 : 125;
    const int count = 1 + ((data[1] << 8) | data[2]) % limit;
    const auto transaction = static_cast<std::uint16_t>((data[3] << 8) | data[4]);
    const auto offset = static_cast<std::uint16_t>((data[5] << 8) | data[6]);
    const std::vector<std::uint8_t> frame(data + 7, data + size);

    const auto tcp = checkMbapResponse(frame, transaction);
    if (tcp.ok) decodePdu(functionCode, count, offset, tcp.pdu);

    // RTU replies are read in pieces: the length comes from the first bytes.
    if (const auto length = expectedRtuReplyLength(frame); length && *length <= frame.size()) {
        const auto rtu = checkRtuFrame(std::span(frame).first(*length));
        if (rtu.ok) decodePdu(functionCode, count, offset, rtu.pdu);
    }
    checkRtuFrame(frame);

    // The decoders also see bytes that no framing vetted.
    decodePdu(functionCode, count, offset, frame);
    return 0;
}
