#include "app/WebServerLaunch.h"

#include <cstdlib>

namespace ostrel::app {

std::optional<std::filesystem::path> findInstallResource(
    const std::filesystem::path& programFolder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& test) {
    if (programFolder.empty()) return std::nullopt;
    for (const auto& candidate :
         {programFolder.parent_path() / "share" / "ostrel" / name, programFolder / name}) {
        if (test(candidate)) return candidate;
    }
    return std::nullopt;
}

WebRoot resolveWebRoot(const std::string& commandLine, const std::string& environment, const std::string& configured,
                       const std::filesystem::path& programFolder,
                       const std::function<bool(const std::filesystem::path&)>& isDirectory) {
    if (!commandLine.empty()) return {commandLine, WebRootSource::CommandLine};
    if (!environment.empty()) return {environment, WebRootSource::Environment};
    if (!configured.empty() && isDirectory(configured)) return {configured, WebRootSource::Config};
    if (auto installed = findInstallResource(programFolder, "web", isDirectory))
        return {installed->string(), WebRootSource::InstallLayout};
    return {configured, WebRootSource::Config};
}

std::optional<long> startupHoldMs(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const long ms = std::strtol(text->c_str(), nullptr, 10);
    if (ms < 1 || ms > 600000) return std::nullopt;
    return ms;
}

}  // namespace ostrel::app
