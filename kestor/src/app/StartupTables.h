#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::app {

// Process-wide values that exist before the entry point runs. Their owners
// (web server, workspace gate, system controller) read them.

struct WorkspaceModule {
    std::string_view id;
    std::string_view displayName;
    bool core;  // always counts as installed
};

inline constexpr std::array<WorkspaceModule, 6> kWorkspaceModules = {{
    {"hallix", "Hallix HMI runtime", false},
    {"scripting", "Scripting", true},
    {"alarm-pipeline", "Alarm Pipeline", false},
    {"reporting", "Reporting", false},
    {"named-queries", "Named Queries", false},
    {"twilio", "Twilio Notifications", false},
}};

// Monotonic time noted during static initialisation; uptime counts from it.
std::chrono::steady_clock::time_point processStartInstant();
int64_t processUptimeSeconds();

// The log file the system controller tails: relative default until the
// controller wiring replaces it with the file in use.
std::string systemControllerLogPath();
void setSystemControllerLogPath(std::string path);

}  // namespace ostrel::app
