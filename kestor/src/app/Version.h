#pragma once

namespace ostrel::app {
inline constexpr const char* kVersionText = "2026.25";
}
