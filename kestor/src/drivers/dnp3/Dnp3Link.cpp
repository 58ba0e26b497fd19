#include "drivers/dnp3/Dnp3Link.h"

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

namespace ostrel::drivers {
namespace {

constexpr std::size_t kDnp3BlockSize = 16;

// The eight shift steps of each byte value, done once at compile time: every byte of every
// frame passes through the CRC, and a cycle of a few hundred points moves kilobytes.
constexpr std::array<std::uint16_t, 256> kDnp3CrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) c = static_cast<std::uint16_t>((c & 1) ? (c >> 1) ^ 0xA6BC : c >> 1);
        table[i] = c;
    }
    return table;
}();

std::size_t dnp3FollowingBytes(std::size_t userBytes) {
    const std::size_t full = userBytes / kDnp3BlockSize;
    const std::size_t rest = userBytes % kDnp3BlockSize;
    return full * (kDnp3BlockSize + 2) + (rest ? rest + 2 : 0);
}

void appendDnp3Crc(Dnp3Bytes& out, std::span<const std::uint8_t> block) {
    const auto crc = dnp3Crc16(block);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
}

std::uint16_t littleEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

std::uint8_t Dnp3LinkControl::byte() const {
    return static_cast<std::uint8_t>((dir ? 0x80 : 0) | (prm ? 0x40 : 0) | (fcb ? 0x20 : 0) | (fcv ? 0x10 : 0) |
                                     (function & 0x0F));
}

std::uint16_t dnp3Crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const auto b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ kDnp3CrcTable[(crc ^ b) & 0xFF]);
    return static_cast<std::uint16_t>(~crc);
}

Dnp3Bytes buildLinkFrame(const Dnp3LinkControl& control, std::uint16_t destination, std::uint16_t source,
                         std::span<const std::uint8_t> userData) {
    if (userData.size() > kDnp3MaxLinkUserData) {
        spdlog::error("[Dnp3Protocol] buildLinkFrame() refused {} bytes of user data (max {})", userData.size(),
                      kDnp3MaxLinkUserData);
        return {};
    }
    Dnp3Bytes out;
    out.reserve(kDnp3LinkHeaderSize + dnp3FollowingBytes(userData.size()));
    out.insert(out.end(), {0x05, 0x64, static_cast<std::uint8_t>(userData.size() + 5), control.byte(),
                           static_cast<std::uint8_t>(destination & 0xFF), static_cast<std::uint8_t>(destination >> 8),
                           static_cast<std::uint8_t>(source & 0xFF), static_cast<std::uint8_t>(source >> 8)});
    appendDnp3Crc(out, std::span(out).first(8));
    for (std::size_t at = 0; at < userData.size(); at += kDnp3BlockSize) {
        const auto block = userData.subspan(at, std::min(kDnp3BlockSize, userData.size() - at));
        out.insert(out.end(), block.begin(), block.end());
        appendDnp3Crc(out, block);
    }
    return out;
}

std::optional<std::size_t> checkLinkHeader(std::span<const std::uint8_t> header) {
    if (header.size() < kDnp3LinkHeaderSize) return std::nullopt;
    if (header[0] != 0x05 || header[1] != 0x64) {
        spdlog::error("[Dnp3Protocol] bad link-frame start bytes (0x{:02x} 0x{:02x})", header[0], header[1]);
        return std::nullopt;
    }
    const auto got = littleEndian16(header, 8);
    const auto expected = dnp3Crc16(header.first(8));
    if (got != expected) {
        spdlog::error("[Dnp3Protocol] link-frame header CRC mismatch (got 0x{:04x}, expected 0x{:04x})", got,
                      expected);
        return std::nullopt;
    }
    if (header[2] < 5) {
        spdlog::error("[Dnp3Protocol] link-frame LENGTH {} is below the minimum of 5", header[2]);
        return std::nullopt;
    }
    return dnp3FollowingBytes(header[2] - 5u);
}

Dnp3LinkFrame parseLinkFrame(std::span<const std::uint8_t> frame) {
    Dnp3LinkFrame out;
    if (frame.size() < kDnp3LinkHeaderSize) {
        out.error = "frame shorter than the header block";
        return out;
    }
    const auto following = checkLinkHeader(frame.first(kDnp3LinkHeaderSize));
    if (!following) {
        out.error = "invalid link-frame header";
        return out;
    }
    const std::size_t present = frame.size() - kDnp3LinkHeaderSize;
    if (present != *following) {
        out.error = "link-frame size mismatch (header declares " + std::to_string(*following) +
                    " additional bytes, buffer has " + std::to_string(present) + ")";
        return out;
    }
    const std::uint8_t control = frame[3];
    out.dir = control & 0x80;
    out.prm = control & 0x40;
    out.fcb = control & 0x20;
    out.fcv = control & 0x10;
    out.function = control & 0x0F;
    out.destination = littleEndian16(frame, 4);
    out.source = littleEndian16(frame, 6);
    std::size_t at = kDnp3LinkHeaderSize;
    std::size_t userLeft = frame[2] - 5u;
    out.userData.reserve(userLeft);
    while (userLeft > 0) {
        const std::size_t block = std::min(kDnp3BlockSize, userLeft);
        if (at + block + 2 > frame.size()) {
            out.userData.clear();
            out.error = "truncated data block";
            return out;
        }
        const auto data = frame.subspan(at, block);
        if (littleEndian16(frame, at + block) != dnp3Crc16(data)) {
            out.userData.clear();
            out.error = "data block CRC mismatch at offset " + std::to_string(at);
            return out;
        }
        out.userData.insert(out.userData.end(), data.begin(), data.end());
        at += block + 2;
        userLeft -= block;
    }
    out.ok = true;
    return out;
}

Dnp3TransportHeader parseTransportHeader(std::uint8_t byte) {
    return {static_cast<bool>(byte & 0x80), static_cast<bool>(byte & 0x40), static_cast<std::uint8_t>(byte & 0x3F)};
}

std::vector<Dnp3Bytes> segmentFragment(std::span<const std::uint8_t> fragment) {
    std::vector<Dnp3Bytes> segments;
    std::size_t at = 0;
    std::uint8_t sequence = 0;
    do {
        const std::size_t piece = std::min(kDnp3MaxSegmentData, fragment.size() - at);
        const bool first = at == 0;
        const bool last = at + piece == fragment.size();
        Dnp3Bytes segment;
        segment.reserve(piece + 1);
        segment.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | (first ? 0x40 : 0) | sequence));
        segment.insert(segment.end(), fragment.begin() + static_cast<std::ptrdiff_t>(at),
                       fragment.begin() + static_cast<std::ptrdiff_t>(at + piece));
        segments.push_back(std::move(segment));
        at += piece;
        sequence = static_cast<std::uint8_t>((sequence + 1) % 64);
    } while (at < fragment.size());
    return segments;
}

Dnp3Reassembly reassembleSegments(const std::vector<Dnp3Bytes>& segments) {
    Dnp3Reassembly out;
    // A refused reassembly hands back no bytes at all.
    auto fail = [&out](std::string error) {
        out.fragment.clear();
        out.error = std::move(error);
        return out;
    };
    if (segments.empty()) return fail("no transport segments to reassemble");
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        if (segment.empty())
            return fail("empty transport segment (missing header byte)");
        const auto header = parseTransportHeader(segment[0]);
        const bool first = i == 0;
        const bool last = i + 1 == segments.size();
        if (first && !header.fir)
            return fail("first transport segment is missing FIR");
        if (!first && header.fir)
            return fail("unexpected FIR bit on a non-first transport segment (sequence " +
                        std::to_string(header.sequence) + ")");
        if (!first && header.sequence != (previous + 1) % 64)
            return fail("transport sequence out of order or duplicate (expected " + std::to_string((previous + 1) % 64) +
                        ", got " + std::to_string(header.sequence) + ")");
        if (last && !header.fin)
            return fail("last transport segment is missing FIN");
        if (!last && header.fin)
            return fail("unexpected FIN bit on a non-last transport segment (sequence " +
                        std::to_string(header.sequence) + ")");
        out.fragment.insert(out.fragment.end(), segment.begin() + 1, segment.end());
        previous = header.sequence;
    }
    out.ok = true;
    return out;
}

}  // namespace ostrel::drivers
