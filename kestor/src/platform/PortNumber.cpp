#include "platform/PortNumber.h"

#include <nlohmann/json.hpp>

namespace ostrel::platform {

std::optional<std::uint16_t> portNumberOf(const nlohmann::json& value) {
    // An unsigned value past the signed range would wrap when read as signed.
    bool inRange = false;
    if (value.is_number_unsigned()) inRange = value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 65535;
    else if (value.is_number_integer()) inRange = value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 65535;
    if (!inRange) return std::nullopt;
    return static_cast<std::uint16_t>(value.get<std::int64_t>());
}

}  // namespace ostrel::platform
