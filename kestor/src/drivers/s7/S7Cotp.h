#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::drivers {

using Bytes = std::vector<std::uint8_t>;

// ISO-on-TCP: TPKT packets (RFC 1006) carrying COTP class 0 TPDUs. Free functions without
// state; every parser reports through its result and never throws.

constexpr std::size_t kTpktHeaderSize = 4;

struct CotpConnectResult {
    bool ok = false;
    std::string error;
    bool rejected = false;  // the peer answered with a disconnect request
};

// The 22-byte connection request; the called TSAP is 0x0100 + rack * 32 + slot.
Bytes buildConnectionRequest(int rack, int slot);
CotpConnectResult parseConnectionConfirm(std::span<const std::uint8_t> frame);

// An S7 PDU in one data TPDU in one TPKT packet, and back.
Bytes wrapData(std::span<const std::uint8_t> pdu);
std::optional<Bytes> unwrapData(std::span<const std::uint8_t> frame, std::string& error);

}  // namespace ostrel::drivers
