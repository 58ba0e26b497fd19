#include "drivers/s7/S7Pdu.h"

#include <algorithm>
#include <format>

namespace ostrel::drivers {
namespace {

constexpr std::uint8_t kProtocolId = 0x32;
constexpr std::uint8_t kRosctrJob = 0x01;
constexpr std::uint8_t kRosctrAckData = 0x03;
constexpr std::uint8_t kFunctionSetup = 0xF0;
constexpr std::uint8_t kFunctionReadVar = 0x04;
constexpr std::uint8_t kFunctionWriteVar = 0x05;
constexpr std::uint8_t kTransportBit = 0x03;
constexpr std::size_t kHeaderSize = 12;

void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint8_t areaCode(S7Area area) {
    switch (area) {
        case S7Area::DB: return 0x84;
        case S7Area::M: return 0x83;
        case S7Area::I: return 0x81;
        case S7Area::Q: return 0x82;
    }
    return 0x00;
}

// Checks the Ack-Data header and the PDU-level error of one service's answer.
S7AckHeader checkedHeader(std::span<const std::uint8_t> pdu, const char* service) {
    auto h = parseAckHeader(pdu);
    if (h.ok && (h.errorClass != 0 || h.errorCode != 0)) {
        h.ok = false;
        h.error = std::format("{} (errorClass={}, errorCode={})", service, h.errorClass, h.errorCode);
    }
    return h;
}

// Bytes of data an item entry announces: a bit is one byte, other transports count bits.
std::size_t itemDataBytes(std::uint8_t transportSize, std::uint16_t length) {
    return transportSize == kTransportBit ? 1 : length / 8;
}

Bytes varRequestParameters(std::uint8_t function, std::size_t itemCount) {
    Bytes params;
    params.reserve(2 + itemCount * kS7ItemSpecSize);
    params.push_back(function);
    params.push_back(static_cast<std::uint8_t>(itemCount));
    return params;
}

}  // namespace

Bytes buildJobHeader(std::uint16_t pduReference, std::span<const std::uint8_t> parameters,
                     std::span<const std::uint8_t> data) {
    Bytes out;
    out.reserve(10 + parameters.size() + data.size());
    out.push_back(kProtocolId);
    out.push_back(kRosctrJob);
    put16(out, 0);
    put16(out, pduReference);
    put16(out, static_cast<std::uint16_t>(parameters.size()));
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), parameters.begin(), parameters.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes buildSetupCommunication(std::uint16_t pduReference, std::uint16_t pduSize) {
    Bytes params{kFunctionSetup, 0x00};
    put16(params, 1);  // parallel jobs, calling
    put16(params, 1);  // parallel jobs, called
    put16(params, pduSize);
    return buildJobHeader(pduReference, params, {});
}

S7AckHeader parseAckHeader(std::span<const std::uint8_t> pdu) {
    S7AckHeader h;
    if (pdu.size() < kHeaderSize) {
        h.error = "S7 PDU too short for an Ack-Data header (need 12 bytes)";
        return h;
    }
    if (pdu[0] != kProtocolId) {
        h.error = "Unexpected S7 protocol id";
        return h;
    }
    if (pdu[1] != kRosctrAckData) {
        h.error = "Expected Ack-Data ROSCTR (0x03)";
        return h;
    }
    h.pduReference = get16(pdu, 4);
    h.parameterLength = get16(pdu, 6);
    h.dataLength = get16(pdu, 8);
    h.errorClass = pdu[10];
    h.errorCode = pdu[11];
    if (pdu.size() < kHeaderSize + h.parameterLength + h.dataLength) {
        h.error = "S7 PDU shorter than its declared parameter+data length";
        return h;
    }
    h.ok = true;
    return h;
}

S7SetupResult parseSetupCommunicationResponse(std::span<const std::uint8_t> pdu) {
    S7SetupResult r;
    const auto h = checkedHeader(pdu, "Setup Communication failed");
    if (!h.ok) r.error = h.error;
    else if (h.parameterLength <= 7) r.error = "Setup Communication parameter section too short";
    else if (pdu[12] != kFunctionSetup) r.error = "Unexpected function code in Setup Communication response";
    else {
        r.pduSize = get16(pdu, 18);
        r.ok = true;
    }
    return r;
}

Bytes encodeItem(const S7RequestItem& item) {
    Bytes out{0x12, 0x0A, 0x10, static_cast<std::uint8_t>(item.isBit ? 0x01 : 0x02)};
    out.reserve(kS7ItemSpecSize);
    put16(out, item.count);
    put16(out, static_cast<std::uint16_t>(item.dbNumber));
    out.push_back(areaCode(item.area));
    const auto bitAddress = static_cast<std::uint32_t>(item.byteOffset) * 8 + static_cast<std::uint32_t>(item.bit);
    out.push_back(static_cast<std::uint8_t>(bitAddress >> 16));
    out.push_back(static_cast<std::uint8_t>(bitAddress >> 8));
    out.push_back(static_cast<std::uint8_t>(bitAddress));
    return out;
}

Bytes buildReadVarRequest(std::uint16_t pduReference, std::span<const S7RequestItem> items) {
    Bytes params = varRequestParameters(kFunctionReadVar, items.size());
    for (const auto& item : items) {
        const auto spec = encodeItem(item);
        params.insert(params.end(), spec.begin(), spec.end());
    }
    return buildJobHeader(pduReference, params, {});
}

S7ReadVarResult parseReadVarResponse(std::span<const std::uint8_t> pdu, std::size_t itemCount) {
    S7ReadVarResult r;
    const auto h = checkedHeader(pdu, "Read Var failed at PDU level");
    if (!h.ok) {
        r.error = h.error;
        return r;
    }
    if (h.parameterLength <= 1) {
        r.error = "Read Var parameter section too short";
        return r;
    }
    if (pdu[12] != kFunctionReadVar) {
        r.error = "Unexpected function code in Read Var response";
        return r;
    }
    if (pdu[13] != itemCount) {
        r.error = std::format("Read Var response item count ({}) does not match the request ({})", pdu[13], itemCount);
        return r;
    }
    const std::size_t end = kHeaderSize + h.parameterLength + h.dataLength;
    std::size_t pos = kHeaderSize + h.parameterLength;
    std::vector<S7ReadItemResult> items(itemCount);
    for (std::size_t i = 0; i < itemCount; ++i) {
        const bool last = i + 1 == itemCount;
        if (pos >= end) {
            r.error = std::format("Read Var data section truncated (item {})", i);
            return r;
        }
        auto& item = items[i];
        item.returnCode = pdu[pos];
        const std::size_t left = end - pos;
        if (item.returnCode != kS7ItemSuccess) {
            // A failed item still has its 4-byte entry (and whatever length it declares); the
            // next item starts after it, or its data would land on the wrong tags.
            if (left < 4) {
                if (!last) {
                    r.error = std::format("Read Var item {} header truncated", i);
                    return r;
                }
                break;
            }
            const auto bytes = std::min(itemDataBytes(pdu[pos + 1], get16(pdu, pos + 2)), left - 4);
            pos += 4 + bytes;
            if (bytes % 2 == 1 && !last) ++pos;
            continue;
        }
        if (left < 5) {
            r.error = std::format("Read Var item {} header truncated", i);
            return r;
        }
        const auto bytes = itemDataBytes(pdu[pos + 1], get16(pdu, pos + 2));
        if (left - 4 < bytes) {
            r.error = std::format("Read Var item {} data truncated", i);
            return r;
        }
        item.data.assign(pdu.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                         pdu.begin() + static_cast<std::ptrdiff_t>(pos + 4 + bytes));
        item.ok = true;
        pos += 4 + bytes;
        if (bytes % 2 == 1 && !last) ++pos;
    }
    r.items = std::move(items);
    r.ok = true;
    return r;
}

Bytes buildWriteVarRequest(std::uint16_t pduReference, std::span<const S7WriteItem> items) {
    Bytes params = varRequestParameters(kFunctionWriteVar, items.size());
    Bytes data;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& w = items[i];
        const auto spec = encodeItem(w.item);
        params.insert(params.end(), spec.begin(), spec.end());
        data.push_back(0x00);
        data.push_back(w.item.isBit ? kTransportBit : 0x04);
        put16(data, w.item.isBit ? 1u : static_cast<std::uint32_t>(w.data.size() * 8));
        data.insert(data.end(), w.data.begin(), w.data.end());
        if (w.data.size() % 2 == 1 && i + 1 < items.size()) data.push_back(0x00);
    }
    return buildJobHeader(pduReference, params, data);
}

S7WriteVarResult parseWriteVarResponse(std::span<const std::uint8_t> pdu, std::size_t itemCount) {
    S7WriteVarResult r;
    const auto h = checkedHeader(pdu, "Write Var failed at PDU level");
    if (!h.ok) r.error = h.error;
    else if (h.parameterLength <= 1) r.error = "Write Var parameter section too short";
    else if (pdu[12] != kFunctionWriteVar) r.error = "Unexpected function code in Write Var response";
    else if (pdu[13] != itemCount)
        r.error = std::format("Write Var response item count ({}) does not match the request ({})", pdu[13], itemCount);
    else if (h.dataLength < itemCount) r.error = "Write Var data section shorter than the item count";
    else {
        const auto start = pdu.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + h.parameterLength);
        r.returnCodes.assign(start, start + static_cast<std::ptrdiff_t>(itemCount));
        r.ok = true;
    }
    return r;
}

std::string returnCodeText(std::uint8_t code) {
    switch (code) {
        case 0x01: return "Hardware error";
        case 0x03: return "Access denied";
        case 0x05: return "Invalid address / out of range";
        case 0x06: return "Data type not supported";
        case 0x07: return "Data type inconsistent";
        case 0x0A: return "Object does not exist";
        case 0xFF: return "Success";
        default: return std::format("Return code 0x{:02X}", code);
    }
}

}  // namespace ostrel::drivers
