#include "drivers/fins/OmronAddress.h"

#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/AsciiText.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

struct FinsPrefix {
    std::string_view text;
    FinsArea area;
};

// Two-letter forms first, so DM5 is DM word 5 and never "D" followed by M5.
constexpr std::array<FinsPrefix, 9> kFinsPrefixes{{{"DM", FinsArea::DM},
                                                   {"CIO", FinsArea::CIO},
                                                   {"WR", FinsArea::WR},
                                                   {"HR", FinsArea::HR},
                                                   {"AR", FinsArea::AR},
                                                   {"D", FinsArea::DM},
                                                   {"W", FinsArea::WR},
                                                   {"H", FinsArea::HR},
                                                   {"A", FinsArea::AR}}};

char finsUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters compared in any case, the way addresses are written.
bool finsStartsWithUpper(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i)
        if (finsUpper(text[i]) != upperPrefix[i]) return false;
    return true;
}

bool finsEqualsUpper(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() && finsStartsWithUpper(text, upper);
}

std::optional<FinsValueType> parseTypeSuffix(std::string_view suffix) {
    if (finsEqualsUpper(suffix, "INT16")) return FinsValueType::Int16;
    if (finsEqualsUpper(suffix, "UINT16")) return FinsValueType::UInt16;
    if (finsEqualsUpper(suffix, "INT32")) return FinsValueType::Int32;
    if (finsEqualsUpper(suffix, "UINT32")) return FinsValueType::UInt32;
    if (finsEqualsUpper(suffix, "FLOAT32")) return FinsValueType::Float32;
    return std::nullopt;
}

void rejectOmron(std::string_view text, std::string_view why) {
    spdlog::error("[OmronAddress] Rejected '{}' — {}", api::sanitizedForLog(text), why);
}

std::optional<OmronAddress> parseOmronOffsets(std::string_view text, FinsArea area, std::string_view rest,
                                              bool hasSuffix, std::string_view suffix) {
    if (const auto dot = rest.find('.'); dot != std::string_view::npos) {
        if (hasSuffix) {
            rejectOmron(text, "a bit address does not accept a :type suffix");
            return std::nullopt;
        }
        const auto word = parseNonNegativeInt32(rest.substr(0, dot));
        const auto bit = parseNonNegativeInt32(rest.substr(dot + 1));
        if (!word || !bit || *bit > 15) {
            rejectOmron(text, "invalid word/bit offset (bit must be 0-15)");
            return std::nullopt;
        }
        if (*word > kFinsMaxWord) {
            rejectOmron(text, "word offset beyond the FINS word range (0-65535)");
            return std::nullopt;
        }
        return OmronAddress{area, *word, *bit, FinsValueType::Bit};
    }
    const auto word = parseNonNegativeInt32(rest);
    if (!word) {
        rejectOmron(text, "invalid word offset");
        return std::nullopt;
    }
    FinsValueType type = FinsValueType::Int16;
    if (hasSuffix) {
        const auto parsed = parseTypeSuffix(suffix);
        if (!parsed) {
            std::string upper(suffix);
            for (auto& c : upper) c = finsUpper(c);
            rejectOmron(text, "unknown type suffix ':" + api::sanitizedForLog(upper) +
                                  "' (expected int16/uint16/int32/uint32/float32)");
            return std::nullopt;
        }
        type = *parsed;
    }
    // The last word the value occupies must still be one the frame can name.
    if (static_cast<std::int64_t>(*word) + finsWordCount(type) - 1 > kFinsMaxWord) {
        rejectOmron(text, "word offset beyond the FINS word range (0-65535)");
        return std::nullopt;
    }
    return OmronAddress{area, *word, 0, type};
}

}  // namespace

int finsWordCount(FinsValueType type) {
    switch (type) {
    case FinsValueType::Bit:
    case FinsValueType::Int16:
    case FinsValueType::UInt16: return 1;
    case FinsValueType::Int32:
    case FinsValueType::UInt32:
    case FinsValueType::Float32: return 2;
    }
    return 0;
}

std::uint8_t finsAreaCode(FinsArea area, bool isBit) {
    switch (area) {
    case FinsArea::DM: return isBit ? 0x02 : 0x82;
    case FinsArea::CIO: return isBit ? 0x30 : 0xB0;
    case FinsArea::WR: return isBit ? 0x31 : 0xB1;
    case FinsArea::HR: return isBit ? 0x32 : 0xB2;
    case FinsArea::AR: return isBit ? 0x33 : 0xB3;
    }
    return 0x00;
}

const char* finsValueTypeName(FinsValueType type) {
    switch (type) {
    case FinsValueType::Bit: return "bit";
    case FinsValueType::Int16: return "Int16";
    case FinsValueType::UInt16: return "UInt16";
    case FinsValueType::Int32: return "Int32";
    case FinsValueType::UInt32: return "UInt32";
    case FinsValueType::Float32: return "Float32";
    }
    return "unknown";
}

std::optional<std::int32_t> parseNonNegativeInt32(std::string_view text) {
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!platform::isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483647) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<OmronAddress> parseOmronAddress(std::string_view text) {
    if (text.empty()) {
        spdlog::error("[OmronAddress] Rejected empty address");
        return std::nullopt;
    }
    // Matched in any letter case without a copy: a poll parses every address of every cycle.
    std::string_view body = text;
    std::string_view suffix;
    bool hasSuffix = false;
    if (const auto colon = body.find(':'); colon != std::string_view::npos) {
        suffix = body.substr(colon + 1);
        body = body.substr(0, colon);
        hasSuffix = true;
    }
    for (const auto& prefix : kFinsPrefixes) {
        if (finsStartsWithUpper(body, prefix.text))
            return parseOmronOffsets(text, prefix.area, body.substr(prefix.text.size()), hasSuffix, suffix);
    }
    rejectOmron(text, "unknown area prefix (expected D/DM/CIO/W/WR/H/HR/A/AR)");
    return std::nullopt;
}

}  // namespace ostrel::drivers
