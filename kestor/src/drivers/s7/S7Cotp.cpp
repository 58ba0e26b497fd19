#include "drivers/s7/S7Cotp.h"

namespace ostrel::drivers {
namespace {

constexpr std::uint8_t kTpktVersion = 0x03;
constexpr std::uint8_t kCotpConnectionRequest = 0xE0;
constexpr std::uint8_t kCotpConnectionConfirm = 0xD0;
constexpr std::uint8_t kCotpDisconnectRequest = 0x80;
constexpr std::uint8_t kCotpData = 0xF0;

std::size_t tpktLength(std::span<const std::uint8_t> frame) {
    return static_cast<std::size_t>(frame[2]) << 8 | frame[3];
}

void putTpktHeader(Bytes& out, std::size_t total) {
    out.push_back(kTpktVersion);
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(total >> 8));
    out.push_back(static_cast<std::uint8_t>(total));
}

}  // namespace

Bytes buildConnectionRequest(int rack, int slot) {
    Bytes out;
    out.reserve(22);
    putTpktHeader(out, 22);
    const std::uint8_t cotp[] = {
        17, kCotpConnectionRequest,
        0x00, 0x00,        // destination reference
        0x00, 0x01,        // source reference
        0x00,              // class 0
        0xC0, 1, 0x0A,     // TPDU size 1024
        0xC1, 2, 0x01, 0x00,  // calling TSAP
        0xC2, 2, 0x01, static_cast<std::uint8_t>((rack * 32 + slot) & 0xFF),  // called TSAP
    };
    out.insert(out.end(), std::begin(cotp), std::end(cotp));
    return out;
}

CotpConnectResult parseConnectionConfirm(std::span<const std::uint8_t> frame) {
    CotpConnectResult r;
    if (frame.size() <= 5) r.error = "Frame too short for a COTP connection response";
    else if (frame[0] != kTpktVersion) r.error = "Invalid TPKT version";
    else if (tpktLength(frame) != frame.size()) r.error = "TPKT length field does not match frame size";
    else if (frame.size() < static_cast<std::size_t>(frame[4]) + 5) r.error = "COTP length indicator exceeds frame size";
    else if (frame[5] == kCotpDisconnectRequest) {
        r.rejected = true;
        r.error = "Connection rejected by peer (Disconnect Request)";
    } else if (frame[5] != kCotpConnectionConfirm) r.error = "Expected COTP Connection Confirm (0xD0)";
    else r.ok = true;
    return r;
}

Bytes wrapData(std::span<const std::uint8_t> pdu) {
    Bytes out;
    out.reserve(pdu.size() + 7);
    putTpktHeader(out, pdu.size() + 7);
    out.push_back(0x02);
    out.push_back(kCotpData);
    out.push_back(0x80);  // TPDU 0, last of the unit
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

std::optional<Bytes> unwrapData(std::span<const std::uint8_t> frame, std::string& error) {
    if (frame.size() <= 6) error = "Frame too short for TPKT+COTP DT header";
    else if (frame[0] != kTpktVersion) error = "Invalid TPKT version";
    else if (tpktLength(frame) != frame.size()) error = "TPKT length field does not match frame size";
    else if (frame[4] < 2) error = "COTP DT header too short";
    else if (frame.size() < static_cast<std::size_t>(frame[4]) + 5) error = "COTP length indicator exceeds frame size";
    else if (frame[5] != kCotpData) error = "Expected COTP Data TPDU (0xF0)";
    else return Bytes(frame.begin() + 5 + frame[4], frame.end());
    return std::nullopt;
}

}  // namespace ostrel::drivers
