#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::drivers {

using Dnp3Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kDnp3LinkHeaderSize = 10;
inline constexpr std::size_t kDnp3MaxLinkUserData = 250;
inline constexpr std::size_t kDnp3MaxSegmentData = 249;
// The largest application fragment taken from an outstation: several times the usual
// 2048, so real devices fit, while a peer that never ends a fragment cannot pin memory.
inline constexpr std::size_t kDnp3MaxFragmentBytes = 8192;

namespace dnp3link {
inline constexpr std::uint8_t kResetLinkStates = 0;
inline constexpr std::uint8_t kUnconfirmedUserData = 4;
inline constexpr std::uint8_t kAck = 0;
}  // namespace dnp3link

struct Dnp3LinkControl {
    bool dir = false;
    bool prm = false;
    bool fcb = false;
    bool fcv = false;
    std::uint8_t function = 0;

    std::uint8_t byte() const;
};

struct Dnp3LinkFrame {
    bool ok = false;
    std::string error;
    bool dir = false;
    bool prm = false;
    bool fcb = false;
    bool fcv = false;
    std::uint8_t function = 0;
    std::uint16_t destination = 0;
    std::uint16_t source = 0;
    Dnp3Bytes userData;
};

struct Dnp3TransportHeader {
    bool fin = false;
    bool fir = false;
    std::uint8_t sequence = 0;
};

struct Dnp3Reassembly {
    bool ok = false;
    std::string error;
    Dnp3Bytes fragment;
};

// CRC-16/DNP.
std::uint16_t dnp3Crc16(std::span<const std::uint8_t> bytes);

// One FT3 frame; empty (after an error line) for more than 250 bytes of user data.
Dnp3Bytes buildLinkFrame(const Dnp3LinkControl& control, std::uint16_t destination, std::uint16_t source,
                         std::span<const std::uint8_t> userData);
// The number of bytes that follow a valid 10-byte header; nothing (after an error line) otherwise.
std::optional<std::size_t> checkLinkHeader(std::span<const std::uint8_t> header);
// A whole frame, every CRC checked; errors are returned, not logged.
Dnp3LinkFrame parseLinkFrame(std::span<const std::uint8_t> frame);

Dnp3TransportHeader parseTransportHeader(std::uint8_t byte);
// A fragment cut into transport segments (header byte, then up to 249 bytes), sequence from 0.
std::vector<Dnp3Bytes> segmentFragment(std::span<const std::uint8_t> fragment);
Dnp3Reassembly reassembleSegments(const std::vector<Dnp3Bytes>& segments);

}  // namespace ostrel::drivers
