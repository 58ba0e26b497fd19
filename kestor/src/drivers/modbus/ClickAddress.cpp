#include "drivers/modbus/ClickAddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <format>

namespace ostrel::drivers {
namespace {

constexpr std::uint32_t kScWritable[] = {50,  51,  53,  55,  60,  61,  65,  66,  67,  75,  76,
                                         120, 121, 303, 304, 305, 306, 323, 324, 325, 326};
constexpr std::uint32_t kSdWritable[] = {29,  31,  32,  34,  35,  36,  40,  41,  42,  50,  51,  60,  61,  106, 107,
                                         108, 112, 113, 114, 140, 141, 142, 143, 144, 145, 146, 147, 214, 215};

using A = ModbusArea;
using V = ModbusValueType;
using I = ClickIndexing;
using M = ClickMemoryType;

constexpr ClickTypeRow kTypes[] = {
    {M::X, "X", 1, 836, I::Point, A::DiscreteInputs, V::Bool, 0x0000, 1, {}, A::DiscreteInputs, false},
    {M::Y, "Y", 1, 836, I::Point, A::Coils, V::Bool, 0x2000, 1, {}, A::Coils, false},
    {M::C, "C", 1, 2000, I::Linear, A::Coils, V::Bool, 0x4000, 1, {}, A::Coils, false},
    {M::T, "T", 1, 500, I::Linear, A::DiscreteInputs, V::Bool, 0xB000, 1, {}, A::DiscreteInputs, false},
    {M::CT, "CT", 1, 250, I::Linear, A::DiscreteInputs, V::Bool, 0xC000, 1, {}, A::DiscreteInputs, false},
    {M::SC, "SC", 1, 1000, I::Linear, A::DiscreteInputs, V::Bool, 0xF000, 1, kScWritable, A::Coils, false},
    {M::DS, "DS", 1, 4500, I::Linear, A::HoldingRegisters, V::Int16, 0x0000, 1, {}, A::HoldingRegisters, false},
    {M::DD, "DD", 1, 1000, I::Linear, A::HoldingRegisters, V::Int32, 0x4000, 2, {}, A::HoldingRegisters, false},
    {M::DH, "DH", 1, 500, I::Linear, A::HoldingRegisters, V::UInt16, 0x6000, 1, {}, A::HoldingRegisters, false},
    {M::DF, "DF", 1, 500, I::Linear, A::HoldingRegisters, V::Float32, 0x7000, 2, {}, A::HoldingRegisters, false},
    {M::XD, "XD", 0, 8, I::Linear, A::InputRegisters, V::UInt16, 0xE000, 2, {}, A::InputRegisters, true},
    {M::YD, "YD", 0, 8, I::Linear, A::HoldingRegisters, V::UInt16, 0xE200, 2, {}, A::HoldingRegisters, true},
    {M::TD, "TD", 1, 500, I::Linear, A::HoldingRegisters, V::Int16, 0xB000, 1, {}, A::HoldingRegisters, false},
    {M::CTD, "CTD", 1, 250, I::Linear, A::HoldingRegisters, V::Int32, 0xC000, 2, {}, A::HoldingRegisters, false},
    {M::SD, "SD", 1, 1000, I::Linear, A::InputRegisters, V::Int16, 0xF000, 1, kSdWritable, A::HoldingRegisters, false},
    {M::TXT, "TXT", 1, 1000, I::Text, A::HoldingRegisters, V::Int16, 0x9000, 1, {}, A::HoldingRegisters, false},
};

ClickParseResult fail(std::string reason) { return {false, std::move(reason), {}}; }

}  // namespace

std::span<const ClickTypeRow> clickTypes() { return kTypes; }

ClickParseResult parseClickAddress(std::string_view text) {
    if (text.empty()) return fail("empty CLICK address");
    std::string work(text);
    std::transform(work.begin(), work.end(), work.begin(), [](unsigned char c) { return std::toupper(c); });

    const ClickTypeRow* row = nullptr;
    for (const auto& r : kTypes) {
        if (r.prefix.size() < work.size() && work.starts_with(r.prefix) &&
            (!row || r.prefix.size() > row->prefix.size()))
            row = &r;
    }
    if (!row)
        return fail(std::format("'{}' does not start with a known CLICK memory type (X, Y, C, T, CT, SC, DS, DD, DH, "
                                "DF, XD, YD, TD, CTD, SD, TXT)",
                                text));

    std::string indexText = work.substr(row->prefix.size());
    bool upperPoint = false;
    if (row->upperSuffix && indexText.size() > 1 && indexText.back() == 'U') {
        indexText.pop_back();
        upperPoint = true;
    }

    std::int32_t index = 0;
    bool plusSign = !indexText.empty() && indexText.front() == '+';
    auto [end, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    if (plusSign || indexText.empty() || ec != std::errc{} || end != indexText.data() + indexText.size())
        return fail(std::format("'{}' — '{}' is not a whole number after the {} prefix", text, indexText, row->prefix));

    if (row->indexing == ClickIndexing::Text)
        return fail(std::format(
            "'{}' — CLICK type {} is not addressable through Modbus here: it packs two characters per register, so "
            "consecutive indices share one register, and ModbusValueType has no string alternative to carry it. Its "
            "offset is known (see the kTypes row) — supporting it needs a string value type plus byte-half "
            "addressing, not a table edit",
            text, row->prefix));

    if (index < row->minIndex || index > row->maxIndex)
        return fail(std::format("'{}' — {} index must be {}-{}", text, row->prefix, row->minIndex, row->maxIndex));

    std::uint32_t offset = 0;
    if (row->indexing == ClickIndexing::Point) {
        int h = index / 100, r = index % 100, slot = 0;
        if (r >= 1 && r <= 16) slot = r - 1;
        else if (r >= 21 && r <= 36) slot = r - 5;
        else
            return fail(std::format("'{0}' — {1} points exist only at *01-*16 and *21-*36 within each hundred (e.g. "
                                    "{1}001-{1}016, {1}021-{1}036, then {1}101); {1}{2} is not a point",
                                    text, row->prefix, index));
        offset = row->baseOffset + 32u * static_cast<std::uint32_t>(h) + static_cast<std::uint32_t>(slot);
    } else {
        offset = row->baseOffset + static_cast<std::uint32_t>(index - row->minIndex) * row->stride + (upperPoint ? 1 : 0);
    }

    bool writable = std::find(row->writableIndices.begin(), row->writableIndices.end(),
                              static_cast<std::uint32_t>(index)) != row->writableIndices.end();
    ClickParseResult result;
    result.ok = true;
    result.address = {writable ? row->writableArea : row->area, static_cast<std::uint16_t>(offset), row->valueType};
    return result;
}

}  // namespace ostrel::drivers
