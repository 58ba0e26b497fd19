#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::api {

// The one version of the /ws/tags protocol this gateway speaks.
inline constexpr std::int32_t kTagProtocolVersion = 1;

enum class ProtocolVerdict : std::int32_t {
    Compatible = 0,
    Undeclared = 1,
    ClientTooOld = 2,
    ClientTooNew = 3,
    Malformed = 4,
};

struct ProtocolCheck {
    ProtocolVerdict verdict = ProtocolVerdict::Undeclared;
    bool compatible = false;
    std::string detail;
};

// Compares the client's declared "protocol" text with the server's version.
ProtocolCheck checkProtocolVersion(std::string_view declared, std::int32_t serverVersion);
std::string_view protocolVerdictName(ProtocolVerdict verdict);
// At most 16 bytes, non-printable bytes as "?", "~" when cut.
std::string sanitizeProtocolText(std::string_view text);

}  // namespace ostrel::api
