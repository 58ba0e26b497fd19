#include "drivers/bacnet/BacnetAddress.h"

#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/AsciiText.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

struct BacnetPrefix {
    std::string_view text;
    BacnetObjectType type;
};

constexpr std::array<BacnetPrefix, 6> kBacnetPrefixes{{{"AI", BacnetObjectType::AnalogInput},
                                                       {"AO", BacnetObjectType::AnalogOutput},
                                                       {"AV", BacnetObjectType::AnalogValue},
                                                       {"BI", BacnetObjectType::BinaryInput},
                                                       {"BO", BacnetObjectType::BinaryOutput},
                                                       {"BV", BacnetObjectType::BinaryValue}}};

}  // namespace

std::optional<BacnetAddress> BacnetAddress::parse(std::string_view text) {
    // Made only for a rejection: a poll parses every address of every cycle.
    auto shown = [text] { return api::sanitizedForLog(text); };
    std::string upper(text);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const BacnetPrefix* prefix = nullptr;
    for (const auto& p : kBacnetPrefixes)
        if (std::string_view(upper).starts_with(p.text)) {
            prefix = &p;
            break;
        }
    if (!prefix) {
        spdlog::error("[BacnetAddress] Unrecognized object-type prefix in '{}' (expected AI/AO/AV/BI/BO/BV)", shown());
        return std::nullopt;
    }
    if (upper.size() == 2) {
        spdlog::error("[BacnetAddress] Missing instance number in '{}'", shown());
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : std::string_view(upper).substr(2)) {
        if (!platform::isAsciiDigit(c)) {
            spdlog::error("[BacnetAddress] Malformed instance number in '{}'", shown());
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 4294967295ull) {
            spdlog::error("[BacnetAddress] Malformed instance number in '{}'", shown());
            return std::nullopt;
        }
    }
    if (value > kBacnetMaxInstance) {
        spdlog::error("[BacnetAddress] Instance {} in '{}' exceeds the 22-bit maximum ({})", value, shown(),
                      kBacnetMaxInstance);
        return std::nullopt;
    }
    return BacnetAddress{prefix->type, static_cast<std::uint32_t>(value)};
}

bool BacnetAddress::isAnalog(BacnetObjectType type) { return static_cast<std::uint32_t>(type) < 3; }

bool BacnetAddress::isBinary(BacnetObjectType type) {
    const auto n = static_cast<std::uint32_t>(type);
    return n >= 3 && n <= 5;
}

bool BacnetAddress::isInput(BacnetObjectType type) {
    return type == BacnetObjectType::AnalogInput || type == BacnetObjectType::BinaryInput;
}

std::uint32_t bacnetObjectTypeNumber(BacnetObjectType type) {
    const auto n = static_cast<std::uint32_t>(type);
    return n >= 1 && n <= 5 ? n : 0;
}

}  // namespace ostrel::drivers
