#include "drivers/bacnet/BacnetCodec.h"

#include <algorithm>
#include <cstdio>

namespace ostrel::drivers {

BacnetBytes encodeBvlc(std::uint8_t function, std::span<const std::uint8_t> npdu) {
    const std::size_t total = npdu.size() + 4;
    BacnetBytes out{0x81, function, static_cast<std::uint8_t>((total >> 8) & 0xFF),
                    static_cast<std::uint8_t>(total & 0xFF)};
    out.insert(out.end(), npdu.begin(), npdu.end());
    return out;
}

BacnetBytes encodeNpduHeader(bool expectingReply) {
    return {0x01, static_cast<std::uint8_t>(expectingReply ? 0x04 : 0x00)};
}

BacnetBytes encodeWhoIs() { return {0x10, 0x08}; }

void appendTagHeader(BacnetBytes& out, std::uint32_t tagNumber, bool contextSpecific, std::uint32_t length) {
    std::uint8_t first = tagNumber <= 14 ? static_cast<std::uint8_t>(tagNumber << 4) : 0xF0;
    if (contextSpecific) first |= 0x08;
    first |= static_cast<std::uint8_t>(std::min<std::uint32_t>(length, 5));
    out.push_back(first);
    if (tagNumber > 14) out.push_back(static_cast<std::uint8_t>(tagNumber));
    if (length < 5) return;
    if (length <= 253) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 65535) {
        out.push_back(0xFE);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
}

BacnetBytes encodeUnsignedMinimal(std::uint32_t value) {
    int bytes = 1;
    if (value > 0xFFFFFF) bytes = 4;
    else if (value > 0xFFFF) bytes = 3;
    else if (value > 0xFF) bytes = 2;
    BacnetBytes out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

void appendContextUnsigned(BacnetBytes& out, std::uint32_t tagNumber, std::uint32_t value) {
    const auto content = encodeUnsignedMinimal(value);
    appendTagHeader(out, tagNumber, true, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}

void appendApplicationEnumerated(BacnetBytes& out, std::uint32_t value) {
    const auto content = encodeUnsignedMinimal(value);
    appendTagHeader(out, kBacnetTagEnumerated, false, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}

void appendContextObjectId(BacnetBytes& out, std::uint32_t tagNumber, std::uint32_t typeNumber,
                           std::uint32_t instance) {
    if (tagNumber <= 14) {
        out.push_back(static_cast<std::uint8_t>(tagNumber << 4 | 0x0C));
    } else {
        out.push_back(0xFC);
        out.push_back(static_cast<std::uint8_t>(tagNumber));
    }
    const std::uint32_t id = (typeNumber << 22) + (instance & 0x3FFFFF);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(id >> shift));
}

BvlcFrame decodeBvlcFrame(std::span<const std::uint8_t> datagram) {
    BvlcFrame f;
    if (datagram.size() < 4) {
        f.error = "BVLC frame too short (" + std::to_string(datagram.size()) + " bytes, need >= 4)";
        return f;
    }
    if (datagram[0] != 0x81) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", datagram[0]);
        f.error = std::string("not a BACnet/IP BVLC frame (type byte 0x") + hex + ", expected 0x81)";
        return f;
    }
    const std::size_t length = (std::size_t(datagram[2]) << 8) | datagram[3];
    if (length != datagram.size()) {
        f.error = "BVLC length mismatch (header says " + std::to_string(length) + ", datagram is " +
                  std::to_string(datagram.size()) + " bytes)";
        return f;
    }
    f.ok = true;
    f.function = datagram[1];
    f.npdu.assign(datagram.begin() + 4, datagram.end());
    return f;
}

NpduInfo decodeNpdu(std::span<const std::uint8_t> npdu) {
    NpduInfo info;
    auto fail = [&info](const char* why) {
        info.error = why;
        return info;
    };
    const std::uint64_t size = npdu.size();
    if (size < 2) return fail("NPDU too short");
    if (npdu[0] != 0x01) {
        info.error = "unsupported NPDU protocol version " + std::to_string(npdu[0]);
        return info;
    }
    const std::uint8_t control = npdu[1];
    info.networkMessage = (control & 0x80) != 0;
    std::uint64_t position = 2;
    const bool destination = (control & 0x20) != 0;
    if (destination) {
        if (size < 5) return fail("truncated NPDU (destination network address)");
        position = 5 + npdu[4];
        if (size < position) return fail("truncated NPDU (destination address)");
    }
    if ((control & 0x08) != 0) {
        if (size < position + 3) return fail("truncated NPDU (source network address)");
        position += 3 + npdu[position + 2];
        if (size < position) return fail("truncated NPDU (source address)");
    }
    if (destination) {
        if (position >= size) return fail("truncated NPDU (hop count)");
        position += 1;
    }
    if (info.networkMessage) {
        if (position >= size) return fail("truncated NPDU (network layer message type)");
        if (npdu[position] >= 0x80) {
            position += 3;
            if (size < position) return fail("truncated NPDU (vendor id)");
        } else {
            position += 1;
        }
    }
    info.ok = true;
    info.apduOffset = position;
    return info;
}

BacnetApduHeader parseApduHeader(std::span<const std::uint8_t> apdu) {
    BacnetApduHeader h;
    const std::size_t length = apdu.size();
    if (length == 0 || apdu[0] >= 0x80) return h;
    const auto kind = static_cast<BacnetPduKind>(apdu[0] >> 4);
    const bool segmented = (apdu[0] & 0x08) != 0;
    auto withService = [&](std::size_t invokeAt, std::size_t serviceAt) {
        h.hasInvokeId = true;
        h.invokeId = apdu[invokeAt];
        h.segmented = segmented;
        if (serviceAt >= length) return h;  // kind stays unrecognized, the invoke id is kept
        h.kind = kind;
        h.serviceChoice = apdu[serviceAt];
        h.bodyOffset = serviceAt + 1;
        return h;
    };
    switch (kind) {
    case BacnetPduKind::ConfirmedRequest:
        if (length < 4) return h;
        return withService(2, segmented ? 5 : 3);
    case BacnetPduKind::UnconfirmedRequest:
        if (length < 2) return h;
        h.kind = kind;
        h.serviceChoice = apdu[1];
        h.bodyOffset = 2;
        return h;
    case BacnetPduKind::ComplexAck:
        if (length < 3) return h;
        return withService(1, segmented ? 4 : 2);
    case BacnetPduKind::SegmentAck:
        if (length < 2) return h;
        h.kind = kind;
        h.hasInvokeId = true;
        h.invokeId = apdu[1];
        h.bodyOffset = std::min<std::size_t>(length, 4);
        return h;
    case BacnetPduKind::SimpleAck:
    case BacnetPduKind::ErrorPdu:
        if (length < 3) return h;
        h.kind = kind;
        h.hasInvokeId = true;
        h.invokeId = apdu[1];
        h.serviceChoice = apdu[2];
        h.bodyOffset = 3;
        return h;
    case BacnetPduKind::RejectPdu:
    case BacnetPduKind::AbortPdu:
        if (length < 3) return h;
        h.kind = kind;
        h.hasInvokeId = true;
        h.invokeId = apdu[1];
        h.bodyOffset = 3;
        return h;
    default: return h;
    }
}

std::optional<BacnetTagHeader> decodeTagHeader(std::span<const std::uint8_t> bytes, std::uint64_t position) {
    const std::uint64_t size = bytes.size();
    if (position >= size) return std::nullopt;
    BacnetTagHeader t;
    const std::uint8_t b = bytes[position];
    std::uint64_t at = position + 1;
    t.contextSpecific = (b & 0x08) != 0;
    t.lengthValueType = b & 0x07;
    t.tagNumber = b >> 4;
    if (t.tagNumber == 15) {
        if (at >= size) return std::nullopt;
        t.tagNumber = bytes[at++];
    }
    switch (t.lengthValueType) {
    case 6: t.opening = true; break;
    case 7: t.closing = true; break;
    case 5: {
        if (at >= size) return std::nullopt;
        const std::uint8_t e = bytes[at++];
        if (e <= 253) {
            t.length = e;
        } else if (e == 254) {
            if (size - at < 2) return std::nullopt;
            t.length = readUnsignedBigEndian(bytes, at, 2);
            at += 2;
        } else {
            if (size - at < 4) return std::nullopt;
            t.length = readUnsignedBigEndian(bytes, at, 4);
            at += 4;
        }
        break;
    }
    default: t.length = t.lengthValueType; break;
    }
    t.headerLength = at - position;
    return t;
}

std::uint32_t readUnsignedBigEndian(std::span<const std::uint8_t> bytes, std::uint64_t position, std::uint64_t count) {
    std::uint32_t value = 0;
    const std::uint64_t n = std::min<std::uint64_t>(count, 4);
    for (std::uint64_t i = 0; i < n && position < bytes.size() && i < bytes.size() - position; ++i)
        value = value << 8 | bytes[position + i];
    return value;
}

std::int32_t readSignedBigEndian(std::span<const std::uint8_t> bytes, std::uint64_t position, std::uint64_t count) {
    const std::uint32_t value = readUnsignedBigEndian(bytes, position, count);
    if (count == 0 || count >= 4) return static_cast<std::int32_t>(value);
    if (position < bytes.size() && (bytes[position] & 0x80) != 0)
        return static_cast<std::int32_t>(value | ~((1u << (count * 8)) - 1));
    return static_cast<std::int32_t>(value);
}

IAmInfo decodeIAm(std::span<const std::uint8_t> apdu) {
    IAmInfo r;
    auto fail = [&r](const char* why) {
        r.error = why;
        return r;
    };
    const auto header = parseApduHeader(apdu);
    if (header.kind != BacnetPduKind::UnconfirmedRequest || header.serviceChoice != 0) return fail("not an I-Am APDU");
    const std::uint64_t size = apdu.size();
    std::uint64_t position = header.bodyOffset;
    auto content = [&](const BacnetTagHeader& t) { return position + t.headerLength; };
    auto fits = [&](const BacnetTagHeader& t) { return t.length <= size - content(t); };

    const auto id = decodeTagHeader(apdu, position);
    if (!id || id->contextSpecific || id->tagNumber != kBacnetTagObjectId) return fail("expected object-identifier");
    if (!fits(*id)) return fail("truncated object-identifier");
    if (size - content(*id) >= 4) r.deviceInstance = readUnsignedBigEndian(apdu, content(*id), 4) & 0x3FFFFF;
    position = content(*id) + id->length;

    const auto maxApdu = decodeTagHeader(apdu, position);
    if (!maxApdu) return fail("expected max-APDU-length-accepted");
    if (!fits(*maxApdu)) return fail("truncated max-APDU-length-accepted");
    r.maxApduLengthAccepted = readUnsignedBigEndian(apdu, content(*maxApdu), maxApdu->length);
    position = content(*maxApdu) + maxApdu->length;

    const auto segmentation = decodeTagHeader(apdu, position);
    if (!segmentation) return fail("expected segmentation-supported");
    position = content(*segmentation) + segmentation->length;

    const auto vendor = decodeTagHeader(apdu, position);
    if (!vendor) return fail("expected vendor-identifier");
    if (!fits(*vendor)) return fail("truncated vendor-identifier");
    r.vendorId = readUnsignedBigEndian(apdu, content(*vendor), vendor->length);
    r.ok = true;
    return r;
}

}  // namespace ostrel::drivers
