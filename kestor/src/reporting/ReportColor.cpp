/*
 * Reads a colour from report text, in hex, functional or named form. parseColor trims the text and
 * picks one reader by how it begins: "#" goes to the hex reader, "rgb" in either case to the
 * functional one, the rest to the name table. The readers signal bad input with an empty optional,
 * and parseColor alone turns that into the caller's fallback, which may itself be empty.
 */
#include "reporting/ReportColor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/AsciiText.h"

namespace ostrel::reporting {

namespace {

const std::unordered_map<std::string, ReportColor>& namedColors() {
    // Keys must be lower case, because parseColor lowers the text before it looks here. "none" and
    // "transparent" are found colours with alpha 0, so they do not lead to the fallback.
    static const std::unordered_map<std::string, ReportColor> table = {
        {"black", {0, 0, 0, 255}},         {"white", {255, 255, 255, 255}},   {"red", {255, 0, 0, 255}},
        {"green", {0, 128, 0, 255}},       {"blue", {0, 0, 255, 255}},        {"yellow", {255, 255, 0, 255}},
        {"cyan", {0, 255, 255, 255}},      {"magenta", {255, 0, 255, 255}},   {"orange", {255, 165, 0, 255}},
        {"purple", {128, 0, 128, 255}},    {"gray", {128, 128, 128, 255}},    {"grey", {128, 128, 128, 255}},
        {"lightgray", {211, 211, 211, 255}}, {"darkgray", {169, 169, 169, 255}}, {"none", {0, 0, 0, 0}},
        {"transparent", {0, 0, 0, 0}},
    };
    return table;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<ReportColor> parseHexColor(std::string_view t) {
    // The lengths include the "#", so 4, 7 and 9 mean 3, 6 and 8 digits. The fixed indexes into
    // digits below rely on this check.
    if (t.size() != 4 && t.size() != 7 && t.size() != 9) return std::nullopt;
    std::vector<int> digits;
    for (char c : t.substr(1)) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        digits.push_back(d);
    }
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    // Multiplying by 17 doubles a hex digit, f becoming ff: "#f80" gives 255, 136, 0.
    if (t.size() == 4) return ReportColor{u8(digits[0] * 17), u8(digits[1] * 17), u8(digits[2] * 17), 255};
    ReportColor c{u8(digits[0] * 16 + digits[1]), u8(digits[2] * 16 + digits[3]), u8(digits[4] * 16 + digits[5]),
                  255};
    if (t.size() == 9) c.a = u8(digits[6] * 16 + digits[7]);
    return c;
}

std::optional<ReportColor> parseFunctionalColor(std::string_view t) {
    const auto open = t.find('(');
    const auto close = t.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : t.substr(open + 1, close - open - 1)) {
        if (c == ',') {
            // Empty pieces are never stored, which is what makes reading p[0] further down valid.
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else if (!platform::isAsciiSpace(c)) {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() < 3) return std::nullopt;
    int channel[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = pieces[static_cast<std::size_t>(i)];
        const char* first = p.data() + (p[0] == '+' ? 1 : 0);
        // from_chars takes no leading plus, so the line above steps over it. Without this check
        // "+-5" would then pass as -5.
        if (p[0] == '+' && p.size() > 1 && p[1] == '-') return std::nullopt;
        std::int32_t v = 0;
        const auto [end, ec] = std::from_chars(first, p.data() + p.size(), v);
        if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
        // Out-of-range channels are pulled in, 300 to 255 and -5 to 0. A number too big for 32
        // bits has already failed in from_chars.
        channel[i] = std::clamp<std::int32_t>(v, 0, 255);
    }
    ReportColor c{static_cast<std::uint8_t>(channel[0]), static_cast<std::uint8_t>(channel[1]),
                  static_cast<std::uint8_t>(channel[2]), 255};
    if (pieces.size() >= 4) {
        const std::string& p = pieces[3];
        const char* first = p.data() + (p[0] == '+' ? 1 : 0);
        double alpha = 0;
        const auto [end, ec] = std::from_chars(first, p.data() + p.size(), alpha);
        if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
        const double scaled = std::round(alpha * 255.0);
        // Alpha is a fraction here, unlike the channels: 0.5 gives 127.5, rounded to 128.
        // from_chars also accepts "nan", which clamp would pass through and which cannot be cast
        // to an integer, so it becomes 0.
        c.a = static_cast<std::uint8_t>(std::isnan(scaled) ? 0 : std::clamp(scaled, 0.0, 255.0));
    }
    return c;
}

}  // namespace

std::optional<ReportColor> parseColor(std::string_view text, std::optional<ReportColor> fallback) {
    while (!text.empty() && platform::isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && platform::isAsciiSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return fallback;
    if (text.front() == '#') {
        auto c = parseHexColor(text);
        return c ? c : fallback;
    }
    if (text.size() >= 3 && platform::lowerAscii(std::string(text.substr(0, 3))) == "rgb") {
        auto c = parseFunctionalColor(text);
        return c ? c : fallback;
    }
    const auto& table = namedColors();
    const auto it = table.find(platform::lowerAscii(std::string(text)));
    return it == table.end() ? fallback : std::optional<ReportColor>(it->second);
}

}  // namespace ostrel::reporting
