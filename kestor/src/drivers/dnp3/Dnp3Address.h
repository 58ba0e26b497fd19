#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::drivers {

enum class Dnp3PointType : std::int32_t {
    BinaryInput = 0,
    BinaryOutput = 1,
    AnalogInput = 2,
    AnalogOutput = 3,
    Counter = 4,
};

// One outstation point named by a tag: a two-letter type prefix and a decimal index ("BI7",
// "ao12"). The index is sent in one byte, so the parser accepts 0 to 255 only.
struct Dnp3Address {
    Dnp3PointType pointType = Dnp3PointType::BinaryInput;
    std::uint16_t index = 0;

    // Logs every refusal at error level.
    static std::optional<Dnp3Address> parse(std::string_view text);
    // The same rules without a log line, for comparing addresses.
    static std::optional<Dnp3Address> parseQuietly(std::string_view text);

    static bool isWritable(Dnp3PointType type);
    // The group that carries the point's current value in a Class 0 response.
    static std::uint8_t staticGroup(Dnp3PointType type);
    // The group of its change events, where it has one.
    static std::optional<std::uint8_t> eventGroup(Dnp3PointType type);

    // The canonical spelling: upper-case prefix, index without leading zeros.
    std::string text() const;

    bool operator==(const Dnp3Address&) const = default;
};

// The address text of a point found in a response; empty for a group no address names.
std::string dnp3AddressText(std::uint32_t group, std::uint32_t index);

}  // namespace ostrel::drivers
