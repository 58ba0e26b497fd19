#pragma once
// BACnet/IP framing: the BVLC header, the NPDU header, Who-Is and I-Am.
// Free functions without state, shared by the driver and device discovery.

#include <cstdint>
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
    std::uint8_t function = 0;
    BacnetBytes payload;
};

struct NpduHeader {
    bool ok = false;
    std::string error;
    std::size_t headerLength = 0;
    bool networkMessage = false;
};

struct IAmReply {
    bool ok = false;
    std::string error;
    std::uint32_t deviceInstance = 0;
    std::uint32_t maxApduLength = 0;
    std::uint32_t vendorId = 0;
};

BacnetBytes encodeNpdu(bool expectingReply);
BacnetBytes encodeWhoIs();
BacnetBytes encodeBvlc(std::uint8_t function, std::span<const std::uint8_t> npdu);

BvlcFrame decodeBvlcFrame(std::span<const std::uint8_t> datagram);
NpduHeader decodeNpdu(std::span<const std::uint8_t> bytes);
IAmReply decodeIAm(std::span<const std::uint8_t> apdu);

}  // namespace ostrel::drivers
