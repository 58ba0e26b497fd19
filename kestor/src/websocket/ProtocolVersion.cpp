/*
 * Judges the protocol version a client declares against the server's own and words the answer.
 * checkProtocolVersion sorts the text into missing, unreadable or a number, then compares the
 * number; only an equal one is compatible. Unreadable client text reaches the detail sentence
 * through sanitizeProtocolText.
 */
#include "websocket/ProtocolVersion.h"

#include <format>

namespace ostrel::api {

// Works on bytes and keeps printable ASCII, so each byte of a multi-byte character turns into its
// own '?'. Twenty letters come out as the first 16 and a '~'.
std::string sanitizeProtocolText(std::string_view text) {
    std::string out;
    const std::size_t n = std::min<std::size_t>(text.size(), 16);
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c >= 32 && c <= 126) ? static_cast<char>(c) : '?';
    }
    if (text.size() > 16) out += '~';
    return out;
}

ProtocolCheck checkProtocolVersion(std::string_view declared, std::int32_t serverVersion) {
    ProtocolCheck out;
    if (declared.empty()) {
        out.verdict = ProtocolVerdict::Undeclared;
        out.detail = std::format("client declared no protocol version; this Kestor speaks protocol {} \u2014 upgrade the client",
                                 serverVersion);
        return out;
    }
    std::int64_t value = 0;
    bool readable = true;
    for (char c : declared) {
        if (c < '0' || c > '9') {
            readable = false;
            break;
        }
        value = value * 10 + (c - '0');
        // Checked after each digit, so value is at most 2147483647 before it is multiplied by ten
        // and the 64-bit result cannot overflow, however long the text. "2147483648" is therefore
        // Malformed, not ClientTooNew.
        if (value > 2147483647) {
            readable = false;
            break;
        }
    }
    if (!readable) {
        out.verdict = ProtocolVerdict::Malformed;
        out.detail = std::format("client sent an unreadable protocol version '{}'; this Kestor speaks protocol {}",
                                 sanitizeProtocolText(declared), serverVersion);
        return out;
    }
    // Leading zeros do not matter here: "01" was read as 1.
    if (value == serverVersion) {
        out.verdict = ProtocolVerdict::Compatible;
        out.compatible = true;
        out.detail = std::format("protocol {}", serverVersion);
    } else if (value < serverVersion) {
        out.verdict = ProtocolVerdict::ClientTooOld;
        out.detail = std::format("client speaks protocol {}, this Kestor speaks {} \u2014 upgrade the client", value,
                                 serverVersion);
    } else {
        out.verdict = ProtocolVerdict::ClientTooNew;
        out.detail =
            std::format("client speaks protocol {}, this Kestor speaks {} \u2014 upgrade Kestor", value, serverVersion);
    }
    return out;
}

std::string_view protocolVerdictName(ProtocolVerdict verdict) {
    switch (verdict) {
    case ProtocolVerdict::Compatible: return "compatible";
    case ProtocolVerdict::Undeclared: return "undeclared";
    case ProtocolVerdict::ClientTooOld: return "client-too-old";
    case ProtocolVerdict::ClientTooNew: return "client-too-new";
    case ProtocolVerdict::Malformed: return "malformed";
    }
    // Reached only when the value is outside the enum, as after a cast.
    return "unknown";
}

}  // namespace ostrel::api
