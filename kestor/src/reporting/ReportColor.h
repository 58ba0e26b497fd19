#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::reporting {

struct ReportColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const ReportColor&) const = default;
};

// Below this alpha a colour draws nothing, in every render target.
inline constexpr std::uint8_t kMinVisibleAlpha = 3;
inline bool isVisible(const ReportColor& c) { return c.a >= kMinVisibleAlpha; }
inline constexpr ReportColor kTransparent{0, 0, 0, 0};

// "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r,g,b)", "rgba(r,g,b,a)" or one of 16 names; the fallback
// otherwise. Never throws.
std::optional<ReportColor> parseColor(std::string_view text, std::optional<ReportColor> fallback);

}  // namespace ostrel::reporting
