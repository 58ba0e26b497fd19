#pragma once

namespace ostrel::platform {
// The gateway's release, as shown by --version, the start-up log and the system status.
inline constexpr const char* kVersionText = "2026.25";
}
