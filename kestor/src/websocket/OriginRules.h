#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::api {

enum class OriginCheckMode : std::int32_t { Enforce = 0, Warn = 1 };

struct AllowedOriginList {
    std::vector<std::string> origins;
    std::vector<std::string> errors;
};

// One origin that failed the WebSocket Origin check, as the warning log keeps it.
struct OriginWarning {
    std::string origin;
    std::int64_t count = 0;
    std::int64_t firstSeenMs = 0;
    std::int64_t lastSeenMs = 0;
    bool refused = false;
    std::int64_t lastWarned = 0;  // steady clock, ns
    std::int64_t unlogged = 0;
};

// Canonical "scheme://host[:port]" of an origin as a person types it, or
// nothing with the reason in *error.
std::optional<std::string> parseOrigin(std::string_view text, std::string* error = nullptr);

// Whether the Origin header of an upgrade belongs to this gateway.
bool isOriginAllowed(std::string_view origin, std::string_view host, std::string_view forwardedHost,
                     std::string_view devOrigin, const std::vector<std::string>& allowed);

// Blanks trimmed, trailing blanks and slashes removed, ASCII lower case.
std::string normalizeHostValue(std::string_view text);
std::string stripDefaultPort(std::string_view hostPort, std::string_view scheme);
std::optional<std::array<std::uint16_t, 8>> parseIpv6Address(std::string_view text);
std::string formatIpv6Address(const std::array<std::uint16_t, 8>& groups);

// Drops the warning entries whose origin the new allowed list covers.
void pruneAllowedOrigins(std::vector<OriginWarning>& entries, const std::vector<std::string>& allowed);

// The stored allowed origins in canonical form, and why each entry that is not one was skipped.
AllowedOriginList parseAllowedOrigins(const nlohmann::json& value);
// "enforce" (or nothing stored) or "warn"; nothing for any other value.
std::optional<OriginCheckMode> parseOriginCheckMode(const nlohmann::json& value);
std::string_view originCheckModeName(OriginCheckMode mode);

}  // namespace ostrel::api
