#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace ostrel::scripting {

enum class PythonHomeSource : int { environmentVariable = 0, besideExecutable = 1, buildTime = 2, notFound = 3 };

struct PythonHomeResolution {
    std::filesystem::path home;
    PythonHomeSource source = PythonHomeSource::notFound;
};

// First candidate the predicate accepts: the environment value, "<exe dir>/python",
// the build-time home.
PythonHomeResolution resolvePythonHome(std::string_view environmentValue, const std::filesystem::path& executableDir,
                                       std::string_view buildTimeHome,
                                       const std::function<bool(const std::filesystem::path&)>& accept);
PythonHomeResolution resolvePythonHome(std::string_view environmentValue, const std::filesystem::path& executableDir,
                                       std::string_view buildTimeHome);
const char* pythonHomeSourceName(PythonHomeSource source);
// Folder of the running executable; empty when it cannot be read.
std::filesystem::path executableDirectory();

}  // namespace ostrel::scripting
