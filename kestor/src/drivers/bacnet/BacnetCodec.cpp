#include "drivers/bacnet/BacnetCodec.h"

namespace ostrel::drivers {

BacnetBytes encodeNpdu(bool expectingReply) {
    return {0x01, static_cast<std::uint8_t>(expectingReply ? 0x04 : 0x00)};
}

BacnetBytes encodeWhoIs() {
    return {0x10, 0x08};
}

BacnetBytes encodeBvlc(std::uint8_t function, std::span<const std::uint8_t> npdu) {
    const std::size_t total = npdu.size() + 4;
    BacnetBytes out{0x81, function, static_cast<std::uint8_t>((total >> 8) & 0xFF),
                    static_cast<std::uint8_t>(total & 0xFF)};
    out.insert(out.end(), npdu.begin(), npdu.end());
    return out;
}

BvlcFrame decodeBvlcFrame(std::span<const std::uint8_t> datagram) {
    BvlcFrame f;
    if (datagram.size() < 4) {
        f.error = "BVLC frame too short";
        return f;
    }
    if (datagram[0] != 0x81) {
        f.error = "not a BACnet/IP frame (type byte)";
        return f;
    }
    const std::size_t length = (std::size_t(datagram[2]) << 8) | datagram[3];
    if (length != datagram.size()) {
        f.error = "BVLC length does not match the datagram";
        return f;
    }
    f.ok = true;
    f.function = datagram[1];
    f.payload.assign(datagram.begin() + 4, datagram.end());
    return f;
}

NpduHeader decodeNpdu(std::span<const std::uint8_t> bytes) {
    NpduHeader h;
    if (bytes.size() < 2) {
        h.error = "NPDU too short";
        return h;
    }
    if (bytes[0] != 0x01) {
        h.error = "unknown NPDU version";
        return h;
    }
    const std::uint8_t control = bytes[1];
    std::size_t pos = 2;
    const auto need = [&](std::size_t n) { return pos + n <= bytes.size(); };
    const auto skipAddress = [&]() {
        if (!need(3)) return false;
        const std::size_t length = bytes[pos + 2];
        pos += 3;
        if (!need(length)) return false;
        pos += length;
        return true;
    };
    const bool hasDestination = (control & 0x20) != 0;
    if (hasDestination && !skipAddress()) {
        h.error = "NPDU destination truncated";
        return h;
    }
    if ((control & 0x08) != 0 && !skipAddress()) {
        h.error = "NPDU source truncated";
        return h;
    }
    if (hasDestination) {
        if (!need(1)) {
            h.error = "NPDU hop count missing";
            return h;
        }
        ++pos;
    }
    if ((control & 0x80) != 0) {
        h.networkMessage = true;
        if (!need(1)) {
            h.error = "NPDU message type missing";
            return h;
        }
        const std::uint8_t type = bytes[pos++];
        if (type >= 0x80) {
            if (!need(2)) {
                h.error = "NPDU vendor id missing";
                return h;
            }
            pos += 2;
        }
    }
    h.ok = true;
    h.headerLength = pos;
    return h;
}

namespace {

// One application-tagged value: its tag number and value bytes.
bool readApplicationTag(std::span<const std::uint8_t> apdu, std::size_t& pos, std::uint8_t& tag,
                        std::span<const std::uint8_t>& value) {
    if (pos >= apdu.size()) return false;
    const std::uint8_t first = apdu[pos++];
    if ((first & 0x08) != 0) return false;  // context-specific: not an application tag
    tag = first >> 4;
    std::size_t length = first & 0x07;
    if (length == 5) {
        if (pos >= apdu.size()) return false;
        length = apdu[pos++];
        if (length == 254) {
            if (pos + 2 > apdu.size()) return false;
            length = (std::size_t(apdu[pos]) << 8) | apdu[pos + 1];
            pos += 2;
        } else if (length == 255) {
            if (pos + 4 > apdu.size()) return false;
            length = (std::size_t(apdu[pos]) << 24) | (std::size_t(apdu[pos + 1]) << 16) |
                     (std::size_t(apdu[pos + 2]) << 8) | apdu[pos + 3];
            pos += 4;
        }
    }
    if (length > apdu.size() - pos) return false;
    value = apdu.subspan(pos, length);
    pos += length;
    return true;
}

std::uint32_t readUnsignedValue(std::span<const std::uint8_t> value) {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < value.size() && i < 4; ++i) out = (out << 8) | value[i];
    return out;
}

}  // namespace

IAmReply decodeIAm(std::span<const std::uint8_t> apdu) {
    IAmReply r;
    if (apdu.size() < 2 || (apdu[0] >> 4) != 1 || apdu[1] != 0) {
        r.error = "not an I-Am APDU";
        return r;
    }
    std::size_t pos = 2;
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> value;
    if (!readApplicationTag(apdu, pos, tag, value) || tag != 12 || value.size() != 4) {
        r.error = "I-Am object identifier missing or truncated";
        return r;
    }
    r.deviceInstance = readUnsignedValue(value) & 0x3FFFFF;
    if (!readApplicationTag(apdu, pos, tag, value) || value.empty()) {
        r.error = "I-Am max APDU length missing or truncated";
        return r;
    }
    r.maxApduLength = readUnsignedValue(value);
    if (!readApplicationTag(apdu, pos, tag, value)) {
        r.error = "I-Am segmentation missing or truncated";
        return r;
    }
    if (!readApplicationTag(apdu, pos, tag, value) || value.empty()) {
        r.error = "I-Am vendor identifier missing or truncated";
        return r;
    }
    r.vendorId = readUnsignedValue(value);
    r.ok = true;
    return r;
}

}  // namespace ostrel::drivers
