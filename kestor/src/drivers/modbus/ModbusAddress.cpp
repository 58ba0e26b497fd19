#include "drivers/modbus/ModbusAddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

struct TypeKeyword {
    std::string_view keyword;
    ModbusValueType type;
};

constexpr TypeKeyword kKeywords[] = {
    {"int16", ModbusValueType::Int16},   {"uint16", ModbusValueType::UInt16}, {"int32", ModbusValueType::Int32},
    {"uint32", ModbusValueType::UInt32}, {"float32", ModbusValueType::Float32}, {"bool", ModbusValueType::Bool},
    {"int64", ModbusValueType::Int64},   {"uint64", ModbusValueType::UInt64}, {"float64", ModbusValueType::Float64},
};

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string lowerText(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

int registerCount(ModbusValueType type) {
    switch (type) {
        case ModbusValueType::Int32:
        case ModbusValueType::UInt32:
        case ModbusValueType::Float32: return 2;
        case ModbusValueType::Int64:
        case ModbusValueType::UInt64:
        case ModbusValueType::Float64: return 4;
        default: return 1;
    }
}

std::string_view areaName(ModbusArea area) {
    switch (area) {
        case ModbusArea::HoldingRegisters: return "HR";
        case ModbusArea::InputRegisters: return "IR";
        case ModbusArea::Coils: return "C";
        case ModbusArea::DiscreteInputs: return "DI";
    }
    return "?";
}

std::string_view valueTypeName(ModbusValueType type) {
    switch (type) {
        case ModbusValueType::Int16: return "Int16";
        case ModbusValueType::UInt16: return "UInt16";
        case ModbusValueType::Int32: return "Int32";
        case ModbusValueType::UInt32: return "UInt32";
        case ModbusValueType::Float32: return "Float32";
        case ModbusValueType::Bool: return "Bool";
        case ModbusValueType::Int64: return "Int64";
        case ModbusValueType::UInt64: return "UInt64";
        case ModbusValueType::Float64: return "Float64";
    }
    return "?";
}

std::optional<ModbusAddress> parseModbusAddress(std::string_view text) {
    if (text.empty()) {
        spdlog::error("[ModbusDriver] Rejected empty address");
        return std::nullopt;
    }
    std::string_view areaPart = text;
    std::optional<std::string> keyword;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        areaPart = text.substr(0, colon);
        keyword = lowerText(text.substr(colon + 1));
    }

    ModbusAddress addr;
    std::size_t prefix = 0;
    auto two = areaPart.size() >= 2 ? std::string{upper(areaPart[0]), upper(areaPart[1])} : std::string{};
    if (two == "HR") addr.area = ModbusArea::HoldingRegisters, prefix = 2;
    else if (two == "IR") addr.area = ModbusArea::InputRegisters, prefix = 2;
    else if (two == "DI") addr.area = ModbusArea::DiscreteInputs, prefix = 2;
    else if (!areaPart.empty() && upper(areaPart[0]) == 'C') addr.area = ModbusArea::Coils, prefix = 1;
    else {
        spdlog::error("[ModbusDriver] Rejected address '{}' — unknown area prefix (expected HR/IR/C/DI)",
                      platform::sanitizedForLog(text));
        return std::nullopt;
    }

    auto offsetText = areaPart.substr(prefix);
    if (offsetText.empty()) {
        spdlog::error("[ModbusDriver] Rejected address '{}' — missing offset", platform::sanitizedForLog(text));
        return std::nullopt;
    }
    unsigned long offset = 0;
    auto [end, ec] = std::from_chars(offsetText.data(), offsetText.data() + offsetText.size(), offset);
    bool digitsOnly = std::all_of(offsetText.begin(), offsetText.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digitsOnly || ec != std::errc{} || end != offsetText.data() + offsetText.size() || offset > 65535) {
        spdlog::error("[ModbusDriver] Rejected address '{}' — offset must be an integer 0-65535",
                      platform::sanitizedForLog(text));
        return std::nullopt;
    }
    addr.offset = static_cast<std::uint16_t>(offset);

    if (keyword) {
        auto it = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                               [&](const TypeKeyword& k) { return k.keyword == *keyword; });
        if (it == std::end(kKeywords)) {
            spdlog::error("[ModbusDriver] Rejected address '{}' — unknown type '{}'", platform::sanitizedForLog(text),
                          platform::sanitizedForLog(*keyword));
            return std::nullopt;
        }
        addr.valueType = it->type;
        if (isBitArea(addr.area) && addr.valueType != ModbusValueType::Bool) {
            spdlog::error(
                "[ModbusDriver] Rejected address '{}' — coil/discrete-input areas are implicitly bool, explicit type "
                "'{}' not allowed",
                platform::sanitizedForLog(text), platform::sanitizedForLog(*keyword));
            return std::nullopt;
        }
        if (!isBitArea(addr.area) && addr.valueType == ModbusValueType::Bool) {
            spdlog::error("[ModbusDriver] Rejected address '{}' — bool type not allowed on register areas (HR/IR)",
                          platform::sanitizedForLog(text));
            return std::nullopt;
        }
    } else {
        addr.valueType = isBitArea(addr.area) ? ModbusValueType::Bool : ModbusValueType::Int16;
    }
    return addr;
}

}  // namespace ostrel::drivers
