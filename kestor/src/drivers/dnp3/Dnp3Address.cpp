/*
 * Turns tag addresses such as "BI7" into a point type and index, and turns DNP3 group numbers back
 * into the same text. One internal parser applies the rules and reports why it refused. The two
 * public entry points differ only in whether that reason is logged. Type-to-group and
 * group-to-prefix mappings live side by side here and must agree, because text() goes through both
 * of them.
 */
#include "drivers/dnp3/Dnp3Address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

constexpr std::uint32_t kDnp3MaxIndex = 255;

// Why a text was refused. It lets the parser stay silent while parse() picks the log line.
enum class Dnp3AddressRefusal { UnknownPrefix, MissingIndex, MalformedIndex, IndexTooLarge };

// When address is set, refusal still holds its default and means nothing, so test address first.
// index is filled in for IndexTooLarge only.
struct Dnp3AddressParse {
    std::optional<Dnp3Address> address;
    Dnp3AddressRefusal refusal = Dnp3AddressRefusal::UnknownPrefix;
    std::uint64_t index = 0;
};

// Each prefix must have exactly two upper-case characters, since the lookup compares only
// characters 0 and 1.
constexpr std::array<std::pair<std::string_view, Dnp3PointType>, 5> kDnp3Prefixes = {{
    {"BI", Dnp3PointType::BinaryInput},
    {"BO", Dnp3PointType::BinaryOutput},
    {"AI", Dnp3PointType::AnalogInput},
    {"AO", Dnp3PointType::AnalogOutput},
    {"CT", Dnp3PointType::Counter},
}};

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

Dnp3AddressParse parseDnp3Address(std::string_view text) {
    Dnp3AddressParse out;
    // Covers empty and one-character texts, so both prefix characters can be read below. The
    // default refusal, UnknownPrefix, applies.
    if (text.size() < 2) return out;
    const char first = upperAscii(text[0]);
    const char second = upperAscii(text[1]);
    const auto* match = std::find_if(kDnp3Prefixes.begin(), kDnp3Prefixes.end(),
                                     [&](const auto& p) { return p.first[0] == first && p.first[1] == second; });
    if (match == kDnp3Prefixes.end()) return out;
    if (text.size() == 2) {
        out.refusal = Dnp3AddressRefusal::MissingIndex;
        return out;
    }
    std::uint64_t value = 0;
    for (const char c : text.substr(2)) {
        if (c < '0' || c > '9') {
            out.refusal = Dnp3AddressRefusal::MalformedIndex;
            return out;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so a long run of digits cannot wrap the 64-bit value. "BI300"
        // passes here and is refused below as too large, while "BI4294967296" is already
        // malformed.
        if (value > 0xFFFFFFFFull) {
            out.refusal = Dnp3AddressRefusal::MalformedIndex;
            return out;
        }
    }
    if (value > kDnp3MaxIndex) {
        out.refusal = Dnp3AddressRefusal::IndexTooLarge;
        out.index = value;
        return out;
    }
    out.address = Dnp3Address{match->second, static_cast<std::uint16_t>(value)};
    return out;
}

}  // namespace

std::optional<Dnp3Address> Dnp3Address::parseQuietly(std::string_view text) { return parseDnp3Address(text).address; }

std::optional<Dnp3Address> Dnp3Address::parse(std::string_view text) {
    const auto result = parseDnp3Address(text);
    if (result.address) return result.address;
    // The address comes from outside, so only its sanitized form goes into the log.
    const auto shown = api::sanitizedForLog(text);
    switch (result.refusal) {
    case Dnp3AddressRefusal::UnknownPrefix:
        spdlog::error("[Dnp3Address] Unrecognized object-type prefix in '{}' (expected BI/BO/AI/AO/CT)", shown);
        break;
    case Dnp3AddressRefusal::MissingIndex: spdlog::error("[Dnp3Address] Missing point index in '{}'", shown); break;
    case Dnp3AddressRefusal::MalformedIndex: spdlog::error("[Dnp3Address] Malformed point index in '{}'", shown); break;
    case Dnp3AddressRefusal::IndexTooLarge:
        spdlog::error("[Dnp3Address] Index {} in '{}' exceeds the 8-bit maximum this driver encodes ({})",
                      result.index, shown, kDnp3MaxIndex);
        break;
    }
    return std::nullopt;
}

bool Dnp3Address::isWritable(Dnp3PointType type) {
    return type == Dnp3PointType::BinaryOutput || type == Dnp3PointType::AnalogOutput;
}

std::uint8_t Dnp3Address::staticGroup(Dnp3PointType type) {
    switch (type) {
    case Dnp3PointType::BinaryOutput: return 10;
    case Dnp3PointType::AnalogInput: return 30;
    case Dnp3PointType::AnalogOutput: return 40;
    case Dnp3PointType::Counter: return 20;
    // Binary inputs, group 1, are served by the default.
    default: return 1;
    }
}

// Only the two input types have an event group here; outputs and counters yield nullopt.
std::optional<std::uint8_t> Dnp3Address::eventGroup(Dnp3PointType type) {
    if (type == Dnp3PointType::BinaryInput) return 2;
    if (type == Dnp3PointType::AnalogInput) return 32;
    return std::nullopt;
}

std::string Dnp3Address::text() const { return dnp3AddressText(staticGroup(pointType), index); }

// Static and event groups share a prefix: group 30 and group 32 with index 4 both give "AI4", so a
// change event lands on the same address as the polled value.
std::string dnp3AddressText(std::uint32_t group, std::uint32_t index) {
    const char* prefix = nullptr;
    switch (group) {
    case 1:
    case 2: prefix = "BI"; break;
    case 10: prefix = "BO"; break;
    case 20: prefix = "CT"; break;
    case 30:
    case 32: prefix = "AI"; break;
    case 40: prefix = "AO"; break;
    default: return {};
    }
    return prefix + std::to_string(index);
}

}  // namespace ostrel::drivers
