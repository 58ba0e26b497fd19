#pragma once
// The FINS codec: the command header, Memory Area Read and Write with their responses and end
// codes, the PLC's word layout of values, and FINS/TCP framing and node handshake. Pure
// functions without sockets or state.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/TagValue.h"
#include "drivers/fins/OmronAddress.h"

namespace ostrel::drivers {

using FinsBytes = std::vector<std::uint8_t>;

constexpr std::size_t kFinsHeaderSize = 10;
constexpr std::size_t kFinsResponsePrefix = 14;  // header, MRC, SRC, MRES, SRES
constexpr std::size_t kFinsTcpHeaderSize = 16;
// Largest length a FINS/TCP header may declare.
constexpr std::uint32_t kFinsTcpMaxLength = 2020;

struct FinsAddressing {
    std::uint8_t destinationNode = 0;
    std::uint8_t sourceNode = 0;
    std::uint8_t sid = 0;
};

struct NodeAddressResponse {
    bool ok = false;
    std::string error;
    std::uint8_t clientNode = 0;
    std::uint8_t serverNode = 0;
};

struct MemoryAreaReadResponse {
    bool ok = false;
    std::string error;
    std::uint8_t mres = 0;
    std::uint8_t sres = 0;
    FinsBytes data;
};

struct MemoryAreaWriteResponse {
    bool ok = false;
    std::string error;
    std::uint8_t mres = 0;
    std::uint8_t sres = 0;
};

void appendUint16BE(FinsBytes& out, std::uint16_t value);
void appendUint32BE(FinsBytes& out, std::uint32_t value);

FinsBytes buildFinsHeader(const FinsAddressing& addressing);
FinsBytes buildMemoryAreaRead(const FinsAddressing& addressing, FinsArea area, std::int32_t word, std::int32_t bit,
                              bool isBit, std::int32_t count);
FinsBytes buildMemoryAreaWrite(const FinsAddressing& addressing, FinsArea area, std::int32_t word, std::int32_t bit,
                               bool isBit, std::int32_t count, std::span<const std::uint8_t> data);
FinsBytes buildNodeAddressRequest(std::uint8_t clientNode);
FinsBytes wrapFinsTcpFrame(std::span<const std::uint8_t> frame);

// The declared length of the first 8 bytes of a FINS/TCP message, or nothing with the reason.
std::optional<std::uint32_t> parseFinsTcpHeader(std::span<const std::uint8_t> header, std::string& error);
// The FINS frame inside a whole frame-relay message, or nothing with the reason.
std::optional<FinsBytes> unwrapFinsTcpFrame(std::span<const std::uint8_t> message, std::string& error);
NodeAddressResponse parseNodeAddressResponse(std::span<const std::uint8_t> message);
MemoryAreaReadResponse parseMemoryAreaReadResponse(std::span<const std::uint8_t> frame, std::int32_t count,
                                                   bool isBit);
MemoryAreaWriteResponse parseMemoryAreaWriteResponse(std::span<const std::uint8_t> frame);
// "FINS end code 0x1103 (address range exceeded)".
std::string finsEndCodeText(std::uint8_t mres, std::uint8_t sres);

// The value of `type` in the PLC's word layout; the bool false when too few bytes are given.
core::TagValue decodeFinsValue(FinsValueType type, std::span<const std::uint8_t> bytes);

// The same value handed to `use` as the type a tag value holds it in (bool, std::int32_t,
// std::int64_t or float), so a caller can build it in place.
template <class Use>
decltype(auto) visitFinsValue(FinsValueType type, std::span<const std::uint8_t> bytes, Use&& use) {
    // A 32-bit value: low word first, each word high byte first.
    const auto doubleWord = [bytes] {
        return std::uint32_t{bytes[2]} << 24 | std::uint32_t{bytes[3]} << 16 | std::uint32_t{bytes[0]} << 8 | bytes[1];
    };
    switch (type) {
    case FinsValueType::Bit:
        if (bytes.size() < 1) break;
        return use((bytes[0] & 0x01) != 0);
    case FinsValueType::Int16:
        if (bytes.size() < 2) break;
        return use(std::int32_t{static_cast<std::int16_t>(bytes[0] << 8 | bytes[1])});
    case FinsValueType::UInt16:
        if (bytes.size() < 2) break;
        return use(std::int32_t{bytes[0] << 8 | bytes[1]});
    case FinsValueType::Int32:
        if (bytes.size() < 4) break;
        return use(std::int64_t{static_cast<std::int32_t>(doubleWord())});
    case FinsValueType::UInt32:
        if (bytes.size() < 4) break;
        return use(std::int64_t{doubleWord()});
    case FinsValueType::Float32:
        if (bytes.size() < 4) break;
        return use(std::bit_cast<float>(doubleWord()));
    }
    return use(false);
}
// The bytes of `value` as `type`; false (after a log line) when the value does not fit.
bool encodeFinsValue(FinsValueType type, const core::TagValue& value, FinsBytes& out);
bool logFinsWriteRefusal(std::string_view typeName);

// The last part of a dotted IPv4 text ("192.168.250.1" gives 1), or nothing for any other text.
std::optional<std::uint8_t> nodeFromDottedIpv4(std::string_view text);

}  // namespace ostrel::drivers
