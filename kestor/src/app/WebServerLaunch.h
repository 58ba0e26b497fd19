#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::app {

enum class WebRootSource { CommandLine = 0, Environment = 1, Config = 2, InstallLayout = 3 };
struct WebRoot {
    std::string path;
    WebRootSource source = WebRootSource::Config;
};

// The first of: --web-dist, OSTREL_WEB_DIST, an existing configured folder,
// a "web" folder of the install layout, the configured text as it is.
WebRoot resolveWebRoot(const std::string& commandLine, const std::string& environment, const std::string& configured,
                       const std::filesystem::path& programFolder,
                       const std::function<bool(const std::filesystem::path&)>& isDirectory);

// Where an installed resource folder may lie beside the program: the
// share/ostrel folder next to the program's folder, then the program's folder.
std::optional<std::filesystem::path> findInstallResource(
    const std::filesystem::path& programFolder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& test);

// OSTREL_STARTUP_HOLD_MS as strtol reads it; nothing outside 1..600000.
std::optional<long> startupHoldMs(const std::optional<std::string>& text);

}  // namespace ostrel::app
