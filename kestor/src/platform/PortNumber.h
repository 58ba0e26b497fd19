#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::platform {

// The TCP/UDP port a JSON value gives: a whole number from 1 to 65535, signed or
// unsigned; nothing for any other value (text, fraction, zero, too large).
std::optional<std::uint16_t> portNumberOf(const nlohmann::json& value);

}  // namespace ostrel::platform
