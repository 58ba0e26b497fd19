#pragma once
// The designer's version text as shown (with its "v") and its release year.
namespace ostrel::tessan {
inline constexpr char kTessanVersionText[] = "v2026.25";
inline constexpr char kTessanReleaseYear[] = "2026";
} // namespace ostrel::tessan
