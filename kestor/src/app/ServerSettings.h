#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::app {

// The listener settings of the project file's "kestor" section.
struct ServerSettings {
    std::uint16_t port = 7070;
    std::uint16_t httpsPort = 0;
    std::string bindAddress = "0.0.0.0";
    std::string tlsCertPath;
    std::string tlsKeyPath;
    bool tlsDisable = false;
    bool httpDisable = false;
    bool devMode = false;
    std::string devOrigin;
    std::string webDistPath = "web/dist";
};

// Defaults for a missing or unreadable file; a value of the wrong type or
// out of range keeps its default with a warning.
ServerSettings readServerSettings(const std::filesystem::path& projectFile);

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
