#include "drivers/fins/FinsProtocol.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <variant>

#include <spdlog/spdlog.h>

#include "drivers/ExactConversions.h"

namespace ostrel::drivers {
namespace {

constexpr std::uint8_t kFinsMagic[4] = {'F', 'I', 'N', 'S'};

bool hasFinsMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, kFinsMagic);
}

std::uint32_t finsUint32At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void appendFinsHeader(FinsBytes& out, const FinsAddressing& addressing) {
    out.insert(out.end(), {0x80, 0x00, 0x02, 0x00, addressing.destinationNode, 0x00, 0x00, addressing.sourceNode, 0x00,
                           addressing.sid});
}

FinsBytes memoryAreaCommand(const FinsAddressing& addressing, std::uint8_t src, FinsArea area, std::int32_t word,
                            std::int32_t bit, bool isBit, std::int32_t count, std::size_t dataSize = 0) {
    FinsBytes out;
    out.reserve(kFinsHeaderSize + 8 + dataSize);
    appendFinsHeader(out, addressing);
    out.push_back(0x01);
    out.push_back(src);
    out.push_back(finsAreaCode(area, isBit));
    appendUint16BE(out, static_cast<std::uint16_t>(word));
    out.push_back(isBit ? static_cast<std::uint8_t>(bit) : 0x00);
    appendUint16BE(out, static_cast<std::uint16_t>(count));
    return out;
}

const char* finsEndCodeMeaning(std::uint16_t code) {
    switch (code) {
    case 0x0000: return "normal completion";
    case 0x0101: return "local node not part of the network";
    case 0x0102: return "token time-out / node number too large";
    case 0x1001: return "command too long";
    case 0x1002: return "command too short";
    case 0x1003: return "number of elements/data does not match";
    case 0x1101: return "area classification missing";
    case 0x1103: return "address range exceeded";
    case 0x2203: return "operand error";
    case 0x2204: return "no such device";
    case 0x2303: return "not executable in current mode";
    case 0x2503: return "write not possible — protected/read-only";
    default: return "unrecognized end code";
    }
}

// The four bytes of a 32-bit value in the PLC's layout: low word first, each word high byte first.
void appendFinsDoubleWord(FinsBytes& out, std::uint32_t value) {
    appendUint16BE(out, static_cast<std::uint16_t>(value));
    appendUint16BE(out, static_cast<std::uint16_t>(value >> 16));
}

std::optional<std::int32_t> finsInt32Of(const core::TagValue& value) {
    return std::visit(
        [](const auto& x) -> std::optional<std::int32_t> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return x ? 1 : 0;
            else if constexpr (std::is_same_v<T, std::int32_t>) return x;
            else if constexpr (std::is_same_v<T, std::int64_t>) {
                if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
                return static_cast<std::int32_t>(x);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                const double d = static_cast<double>(x);
                if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d >= 2147483648.0)
                    return std::nullopt;
                return static_cast<std::int32_t>(d);
            } else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(value));
}

std::optional<bool> finsBitOf(const core::TagValue& value) {
    return std::visit(
        [](const auto& x) -> std::optional<bool> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return x;
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) return x != 0;
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                if (!std::isfinite(x)) return std::nullopt;
                return x != 0;
            } else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(value));
}

}  // namespace

void appendUint16BE(FinsBytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendUint32BE(FinsBytes& out, std::uint32_t value) {
    appendUint16BE(out, static_cast<std::uint16_t>(value >> 16));
    appendUint16BE(out, static_cast<std::uint16_t>(value));
}

FinsBytes buildFinsHeader(const FinsAddressing& addressing) {
    FinsBytes out;
    out.reserve(kFinsHeaderSize);
    appendFinsHeader(out, addressing);
    return out;
}

FinsBytes buildMemoryAreaRead(const FinsAddressing& addressing, FinsArea area, std::int32_t word, std::int32_t bit,
                              bool isBit, std::int32_t count) {
    return memoryAreaCommand(addressing, 0x01, area, word, bit, isBit, count);
}

FinsBytes buildMemoryAreaWrite(const FinsAddressing& addressing, FinsArea area, std::int32_t word, std::int32_t bit,
                               bool isBit, std::int32_t count, std::span<const std::uint8_t> data) {
    FinsBytes out = memoryAreaCommand(addressing, 0x02, area, word, bit, isBit, count, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

FinsBytes buildNodeAddressRequest(std::uint8_t clientNode) {
    FinsBytes out(kFinsMagic, kFinsMagic + 4);
    appendUint32BE(out, 12);
    appendUint32BE(out, 0);
    appendUint32BE(out, 0);
    appendUint32BE(out, clientNode);
    return out;
}

FinsBytes wrapFinsTcpFrame(std::span<const std::uint8_t> frame) {
    FinsBytes out;
    out.reserve(kFinsTcpHeaderSize + frame.size());
    out.insert(out.end(), kFinsMagic, kFinsMagic + 4);
    appendUint32BE(out, static_cast<std::uint32_t>(frame.size() + 8));
    appendUint32BE(out, 2);
    appendUint32BE(out, 0);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

std::optional<std::uint32_t> parseFinsTcpHeader(std::span<const std::uint8_t> header, std::string& error) {
    if (header.size() < 8 || !hasFinsMagic(header)) {
        error = "missing 'FINS' magic in the FINS/TCP header";
        return std::nullopt;
    }
    const std::uint32_t length = finsUint32At(header, 4);
    if (length > kFinsTcpMaxLength) {
        error = "FINS/TCP length " + std::to_string(length) + " exceeds the protocol maximum of " +
                std::to_string(kFinsTcpMaxLength);
        return std::nullopt;
    }
    return length;
}

std::optional<FinsBytes> unwrapFinsTcpFrame(std::span<const std::uint8_t> message, std::string& error) {
    if (message.size() < kFinsTcpHeaderSize) {
        error = "frame shorter than the fixed FINS/TCP header + command code + error code";
        return std::nullopt;
    }
    if (!hasFinsMagic(message)) {
        error = "missing 'FINS' magic";
        return std::nullopt;
    }
    if (const auto command = finsUint32At(message, 8); command != 2) {
        error = "unexpected FINS/TCP command code " + std::to_string(command) + " (expected frame relay)";
        return std::nullopt;
    }
    if (const auto code = finsUint32At(message, 12); code != 0) {
        error = "FINS/TCP frame carries error code " + std::to_string(code);
        return std::nullopt;
    }
    return FinsBytes(message.begin() + kFinsTcpHeaderSize, message.end());
}

NodeAddressResponse parseNodeAddressResponse(std::span<const std::uint8_t> message) {
    NodeAddressResponse r;
    auto fail = [&r](std::string why, bool rejected) {
        r.error = std::move(why);
        if (rejected) spdlog::error("[FinsProtocol] Handshake response rejected — {}", r.error);
        else spdlog::error("[FinsProtocol] {}", r.error);
        return r;
    };
    if (message.size() < 12) return fail("handshake response shorter than the fixed FINS/TCP header + command code", false);
    if (!hasFinsMagic(message)) return fail("missing 'FINS' magic", true);
    if (const auto command = finsUint32At(message, 8); command != 1)
        return fail("unexpected FINS/TCP command code " + std::to_string(command) + " (expected node-address response)",
                    true);
    if (message.size() < 24) return fail("handshake response payload shorter than errorCode+clientNode+serverNode", false);
    if (const auto code = finsUint32At(message, 12); code != 0)
        return fail("FINS/TCP handshake refused, error code " + std::to_string(code), false);
    r.ok = true;
    r.clientNode = message[19];
    r.serverNode = message[23];
    return r;
}

MemoryAreaReadResponse parseMemoryAreaReadResponse(std::span<const std::uint8_t> frame, std::int32_t count,
                                                   bool isBit) {
    MemoryAreaReadResponse r;
    auto reject = [&r](std::string why) {
        r.error = std::move(why);
        spdlog::error("[FinsProtocol] Memory Area Read response rejected — {}", r.error);
        return r;
    };
    if (frame.size() < kFinsResponsePrefix) return reject("frame shorter than the fixed response prefix");
    if (frame[10] != 0x01 || frame[11] != 0x01)
        return reject("response command code does not match Memory Area Read (0101)");
    r.mres = frame[12];
    r.sres = frame[13];
    if (r.mres != 0 || r.sres != 0) {
        r.error = finsEndCodeText(r.mres, r.sres);
        return r;
    }
    const std::size_t expected = static_cast<std::size_t>(count < 0 ? 0 : count) * (isBit ? 1 : 2);
    if (frame.size() - kFinsResponsePrefix < expected)
        return reject("response data shorter than the requested item count");
    r.data.assign(frame.begin() + kFinsResponsePrefix, frame.begin() + kFinsResponsePrefix + expected);
    r.ok = true;
    return r;
}

MemoryAreaWriteResponse parseMemoryAreaWriteResponse(std::span<const std::uint8_t> frame) {
    MemoryAreaWriteResponse r;
    auto reject = [&r](std::string why) {
        r.error = std::move(why);
        spdlog::error("[FinsProtocol] Memory Area Write response rejected — {}", r.error);
        return r;
    };
    if (frame.size() < kFinsResponsePrefix) return reject("frame shorter than the fixed response prefix");
    if (frame[10] != 0x01 || frame[11] != 0x02)
        return reject("response command code does not match Memory Area Write (0102)");
    r.mres = frame[12];
    r.sres = frame[13];
    if (r.mres != 0 || r.sres != 0) r.error = finsEndCodeText(r.mres, r.sres);
    else r.ok = true;
    return r;
}

std::string finsEndCodeText(std::uint8_t mres, std::uint8_t sres) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X", mres, sres);
    return std::string("FINS end code 0x") + hex + " (" + finsEndCodeMeaning(static_cast<std::uint16_t>(mres << 8 | sres)) +
           ")";
}

core::TagValue decodeFinsValue(FinsValueType type, std::span<const std::uint8_t> bytes) {
    return visitFinsValue(type, bytes, [](auto value) { return core::TagValue(value); });
}

bool logFinsWriteRefusal(std::string_view typeName) {
    spdlog::error("[FinsProtocol] Refusing to write a value that does not fit a FINS {} target (out of range, "
                  "fractional, or not finite)",
                  typeName);
    return false;
}

bool encodeFinsValue(FinsValueType type, const core::TagValue& value, FinsBytes& out) {
    if (std::holds_alternative<std::string>(value)) {
        spdlog::error("[FinsProtocol] Cannot write a string value to an Omron FINS address");
        return false;
    }
    out.clear();
    const char* name = finsValueTypeName(type);
    switch (type) {
    case FinsValueType::Bit: {
        const auto v = finsBitOf(value);
        if (!v) return logFinsWriteRefusal(name);
        out.push_back(*v ? 0x01 : 0x00);
        return true;
    }
    case FinsValueType::Int16: {
        const auto v = exactInt16(value);
        if (!v) return logFinsWriteRefusal(name);
        appendUint16BE(out, static_cast<std::uint16_t>(*v));
        return true;
    }
    case FinsValueType::UInt16: {
        const auto v = exactUInt16(value);
        if (!v) return logFinsWriteRefusal(name);
        appendUint16BE(out, *v);
        return true;
    }
    case FinsValueType::Int32: {
        const auto v = finsInt32Of(value);
        if (!v) return logFinsWriteRefusal(name);
        appendFinsDoubleWord(out, static_cast<std::uint32_t>(*v));
        return true;
    }
    case FinsValueType::UInt32: {
        const auto v = exactUInt32(value);
        if (!v) return logFinsWriteRefusal(name);
        appendFinsDoubleWord(out, *v);
        return true;
    }
    case FinsValueType::Float32: {
        const auto v = finiteFloat(value);
        if (!v) return logFinsWriteRefusal(name);
        appendFinsDoubleWord(out, std::bit_cast<std::uint32_t>(*v));
        return true;
    }
    }
    return false;
}

std::optional<std::uint8_t> nodeFromDottedIpv4(std::string_view text) {
    std::int32_t last = 0;
    int parts = 0;
    for (;;) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        if (part.empty() || part.size() > 3) return std::nullopt;
        const auto value = parseNonNegativeInt32(part);
        if (!value || *value > 255) return std::nullopt;
        last = *value;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts != 4) return std::nullopt;
    return static_cast<std::uint8_t>(last);
}

}  // namespace ostrel::drivers
