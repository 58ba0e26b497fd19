// Replies of an Omron controller: FINS/TCP messages cut as the driver reads them (the
// 8-byte header's length, the node-address handshake, frame relay), FINS/UDP datagrams,
// the Memory Area Read and Write answers and the words of every value type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/fins/FinsProtocol.h"
#include "FuzzSupport.h"

using namespace ostrel::drivers;
using ostrel::fuzz::require;

namespace {

constexpr FinsValueType kFinsTypes[] = {FinsValueType::Bit,   FinsValueType::Int16,  FinsValueType::UInt16,
                                        FinsValueType::Int32, FinsValueType::UInt32, FinsValueType::Float32};

void decodeWords(std::span<const std::uint8_t> data) {
    for (const auto type : kFinsTypes) {
        const auto width = type == FinsValueType::Bit ? 1u : 2u * static_cast<std::size_t>(finsWordCount(type));
        for (std::size_t at = 0; at + width <= data.size() && at < 64; at += width) {
            const auto item = data.subspan(at, width);
            const auto value = decodeFinsValue(type, item);
            // What was read is written back as the same bytes, a bit and a NaN or infinity aside.
            if (type == FinsValueType::Bit) continue;
            FinsBytes again;
            if (!encodeFinsValue(type, value, again)) {
                require(type == FinsValueType::Float32, "a decoded value does not encode");
                continue;
            }
            require(std::equal(again.begin(), again.end(), item.begin(), item.end()),
                    "a decoded value does not encode to its bytes");
        }
        decodeFinsValue(type, data.first(std::min<std::size_t>(data.size(), 3)));
    }
}

void parseFrame(std::span<const std::uint8_t> frame, std::int32_t count, bool isBit) {
    const auto read = parseMemoryAreaReadResponse(frame, count, isBit);
    if (read.ok) {
        require(read.data.size() == static_cast<std::size_t>(count) * (isBit ? 1 : 2), "read data of another size");
        decodeWords(read.data);
    } else {
        require(read.data.empty() && !read.error.empty(), "a refused read kept data");
    }
    const auto write = parseMemoryAreaWriteResponse(frame);
    require(write.ok == write.error.empty(), "write answer state and reason disagree");
    finsEndCodeText(frame.size() > 12 ? frame[12] : 0, frame.size() > 13 ? frame[13] : 0);
}

}  // namespace

// Input: the request's item count (1 + first byte % 500) and whether it read bits (second
// byte's low bit), then the bytes as they came off the wire.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 8192) return -1;
    const std::int32_t count = 1 + data[0] % 500;
    const bool isBit = (data[1] & 1) != 0;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);

    // FINS/TCP: an 8-byte header with the length of what follows, read message by message.
    std::size_t at = 0;
    bool handshake = true;
    while (bytes.size() - at >= 8) {
        std::string error;
        const auto length = parseFinsTcpHeader(bytes.subspan(at, 8), error);
        if (!length) {
            require(!error.empty(), "a refused header without a reason");
            break;
        }
        require(*length <= kFinsTcpMaxLength, "header length above the maximum");
        if (*length > bytes.size() - at - 8) break;
        const auto message = bytes.subspan(at, 8 + *length);
        if (handshake) {
            const auto nodes = parseNodeAddressResponse(message);
            require(nodes.ok == nodes.error.empty(), "handshake state and reason disagree");
            handshake = false;
        }
        if (const auto inner = unwrapFinsTcpFrame(message, error)) {
            require(inner->size() + kFinsTcpHeaderSize == message.size(), "frame relay cut wrongly");
            parseFrame(*inner, count, isBit);
        }
        at += 8 + *length;
    }

    // FINS/UDP: the datagram is the frame.
    parseFrame(bytes, count, isBit);
    parseNodeAddressResponse(bytes);

    // A frame the driver wraps comes back unchanged.
    if (bytes.size() <= kFinsTcpMaxLength - 8) {
        const auto wrapped = wrapFinsTcpFrame(bytes);
        std::string error;
        const auto length = parseFinsTcpHeader(wrapped, error);
        require(length && *length + 8 == wrapped.size(), "a wrapped frame's header does not read back");
        const auto back = unwrapFinsTcpFrame(wrapped, error);
        require(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
                "a wrapped frame does not come back");
    }
    return 0;
}
