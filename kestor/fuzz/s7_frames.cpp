// Replies of an S7 controller over ISO-on-TCP: the stream cut into TPKT packets as the
// driver reads it, the COTP connection confirm and data TPDUs, the Ack-Data header, Setup
// Communication, Read Var and Write Var answers, and each item's data as every value type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/s7/S7Pdu.h"
#include "drivers/s7/S7ValueCodec.h"
#include "FuzzSupport.h"

using namespace ostrel::drivers;
using ostrel::fuzz::require;

namespace {

constexpr S7DataType kS7Types[] = {S7DataType::Bit,  S7DataType::Byte, S7DataType::Int,
                                   S7DataType::Real, S7DataType::DInt, S7DataType::Word};

// An item's bytes as each type, and back where the type keeps every bit.
void decodeItem(std::span<const std::uint8_t> data) {
    for (const auto type : kS7Types) {
        const auto width = static_cast<std::size_t>(byteSize(type));
        const auto value = decodeValue(type, data);
        if (data.size() < width) continue;
        if (type == S7DataType::Bit) continue;  // only the low bit is the value
        Bytes again;
        if (!encodeValue(type, value, again)) {
            // Only a REAL's NaN or infinity is refused on the way back.
            require(type == S7DataType::Real, "a decoded value does not encode");
            continue;
        }
        require(std::equal(again.begin(), again.end(), data.begin(), data.begin() + width) && again.size() == width,
                "a decoded value does not encode to its bytes");
    }
}

void parsePdu(std::span<const std::uint8_t> pdu, std::size_t itemCount) {
    const auto header = parseAckHeader(pdu);
    if (header.ok)
        require(pdu.size() >= 12u + header.parameterLength + header.dataLength, "Ack-Data header longer than its PDU");
    parseSetupCommunicationResponse(pdu);

    const auto read = parseReadVarResponse(pdu, itemCount);
    if (read.ok) {
        require(read.items.size() == itemCount, "Read Var answer with another item count");
        for (const auto& item : read.items) {
            require(item.ok == (item.returnCode == kS7ItemSuccess), "item state and return code disagree");
            require(item.data.size() <= pdu.size(), "item data longer than its PDU");
            if (item.ok) decodeItem(item.data);
            returnCodeText(item.returnCode);
        }
    } else {
        require(read.items.empty() && !read.error.empty(), "a refused Read Var answer kept items");
    }
    const auto write = parseWriteVarResponse(pdu, itemCount);
    if (write.ok) require(write.returnCodes.size() == itemCount, "Write Var answer with another item count");
    for (const auto code : write.returnCodes) returnCodeText(code);
}

}  // namespace

// Input: the request's item count (1 + first byte % 20), then the bytes as they came off
// the wire.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return -1;
    const std::size_t itemCount = 1 + data[0] % 20;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    // TPKT packets as the driver receives them: the length in the header, at least the header.
    std::size_t at = 0;
    while (bytes.size() - at >= kTpktHeaderSize) {
        const std::size_t length =
            std::max<std::size_t>(kTpktHeaderSize, static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3]);
        if (length > bytes.size() - at) break;
        const auto frame = bytes.subspan(at, length);
        const auto confirm = parseConnectionConfirm(frame);
        require(!(confirm.ok && confirm.rejected), "a confirm that is also a rejection");
        std::string error;
        if (const auto pdu = unwrapData(frame, error)) {
            require(pdu->size() < frame.size(), "data TPDU longer than its packet");
            parsePdu(*pdu, itemCount);
        } else {
            require(!error.empty(), "a refused packet without a reason");
        }
        at += length;
    }

    // The bytes as a PDU that no framing vetted, and wrapped as the driver sends one.
    parsePdu(bytes, itemCount);
    if (bytes.size() <= 0xFFFF - 7) {
        std::string error;
        const auto back = unwrapData(wrapData(bytes), error);
        require(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
                "a wrapped PDU does not come back");
    }
    return 0;
}
