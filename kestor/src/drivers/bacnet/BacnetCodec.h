#pragma once
// BACnet/IP framing: the BVLC header, the NPDU header, the APDU header, the tag encoding, and
// Who-Is and I-Am. Free functions without state that throw nothing for any input, shared by
// the driver and device discovery.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::drivers {

using BacnetBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kBvlcOriginalUnicast = 0x0A;
constexpr std::uint8_t kBvlcOriginalBroadcast = 0x0B;

struct BvlcFrame {
    bool ok = false;
    std::string error;
    std::uint8_t function = 255;
    BacnetBytes npdu;
};

struct NpduInfo {
    bool ok = false;
    std::string error;
    std::uint64_t apduOffset = 0;
    bool networkMessage = false;
};

enum class BacnetPduKind : std::uint8_t {
    ConfirmedRequest = 0,
    UnconfirmedRequest = 1,
    SimpleAck = 2,
    ComplexAck = 3,
    SegmentAck = 4,
    ErrorPdu = 5,
    RejectPdu = 6,
    AbortPdu = 7,
    Unrecognized = 8,
};

struct BacnetApduHeader {
    BacnetPduKind kind = BacnetPduKind::Unrecognized;
    bool hasInvokeId = false;
    std::uint8_t invokeId = 0;
    bool segmented = false;
    std::uint8_t serviceChoice = 0;
    std::uint64_t bodyOffset = 0;
};

struct BacnetTagHeader {
    std::uint32_t tagNumber = 0;
    bool contextSpecific = false;
    bool opening = false;
    bool closing = false;
    std::uint8_t lengthValueType = 0;
    std::uint32_t length = 0;
    std::uint64_t headerLength = 0;
};

struct IAmInfo {
    bool ok = false;
    std::string error;
    std::uint32_t deviceInstance = 0;
    std::uint32_t maxApduLengthAccepted = 0;
    std::uint32_t vendorId = 0;
};

// Application tag numbers.
constexpr std::uint32_t kBacnetTagBoolean = 1;
constexpr std::uint32_t kBacnetTagUnsigned = 2;
constexpr std::uint32_t kBacnetTagSigned = 3;
constexpr std::uint32_t kBacnetTagReal = 4;
constexpr std::uint32_t kBacnetTagDouble = 5;
constexpr std::uint32_t kBacnetTagEnumerated = 9;
constexpr std::uint32_t kBacnetTagObjectId = 12;

BacnetBytes encodeBvlc(std::uint8_t function, std::span<const std::uint8_t> npdu);
BacnetBytes encodeNpduHeader(bool expectingReply);
BacnetBytes encodeWhoIs();
void appendTagHeader(BacnetBytes& out, std::uint32_t tagNumber, bool contextSpecific, std::uint32_t length);
BacnetBytes encodeUnsignedMinimal(std::uint32_t value);
void appendContextUnsigned(BacnetBytes& out, std::uint32_t tagNumber, std::uint32_t value);
void appendApplicationEnumerated(BacnetBytes& out, std::uint32_t value);
void appendContextObjectId(BacnetBytes& out, std::uint32_t tagNumber, std::uint32_t typeNumber,
                           std::uint32_t instance);

BvlcFrame decodeBvlcFrame(std::span<const std::uint8_t> datagram);
NpduInfo decodeNpdu(std::span<const std::uint8_t> npdu);
// Never fails: an unusable APDU is kind Unrecognized.
BacnetApduHeader parseApduHeader(std::span<const std::uint8_t> apdu);
// Nothing when the header does not fit in the bytes.
std::optional<BacnetTagHeader> decodeTagHeader(std::span<const std::uint8_t> bytes, std::uint64_t position);
std::uint32_t readUnsignedBigEndian(std::span<const std::uint8_t> bytes, std::uint64_t position, std::uint64_t count);
std::int32_t readSignedBigEndian(std::span<const std::uint8_t> bytes, std::uint64_t position, std::uint64_t count);
IAmInfo decodeIAm(std::span<const std::uint8_t> apdu);

}  // namespace ostrel::drivers
