#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::drivers {

// The object types a tag may name; the values are the standard's object-type numbers.
enum class BacnetObjectType : std::uint32_t {
    AnalogInput = 0,
    AnalogOutput = 1,
    AnalogValue = 2,
    BinaryInput = 3,
    BinaryOutput = 4,
    BinaryValue = 5,
};

// The largest instance an object identifier carries (22 bits).
constexpr std::uint32_t kBacnetMaxInstance = 4194303;
// Present_Value, the one property the driver reads and writes.
constexpr std::uint32_t kBacnetPresentValue = 85;

// One object's Present_Value: AI3, av12, BO0.
struct BacnetAddress {
    BacnetObjectType objectType = BacnetObjectType::AnalogInput;
    std::uint32_t instance = 0;

    // Nothing for a rejected text, after one error line saying why.
    static std::optional<BacnetAddress> parse(std::string_view text);
    static bool isAnalog(BacnetObjectType type);
    static bool isBinary(BacnetObjectType type);
    // Inputs have no priority array and are never written.
    static bool isInput(BacnetObjectType type);

    friend bool operator==(const BacnetAddress&, const BacnetAddress&) = default;
};

// The object-type number that goes on the wire.
std::uint32_t bacnetObjectTypeNumber(BacnetObjectType type);

}  // namespace ostrel::drivers
