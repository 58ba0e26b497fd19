/*
 * Picks the folder for Python's home from three ranked candidates and reports which one won. The
 * ranking is separate from the acceptance test, which is a predicate; the shorter overload
 * supplies a plain directory check.
 */
#include "scripting/PythonHome.h"

#include <system_error>

namespace ostrel::scripting {

namespace fs = std::filesystem;

PythonHomeResolution resolvePythonHome(std::string_view environmentValue, const fs::path& executableDir,
                                       std::string_view buildTimeHome,
                                       const std::function<bool(const fs::path&)>& accept) {
    if (!environmentValue.empty() && accept(fs::path(environmentValue)))
        return {fs::path(environmentValue), PythonHomeSource::environmentVariable};
    // An empty folder is skipped, since joining it with "python" would give a relative path that
    // depends on the working directory.
    if (!executableDir.empty() && accept(executableDir / "python"))
        return {executableDir / "python", PythonHomeSource::besideExecutable};
    if (!buildTimeHome.empty() && accept(fs::path(buildTimeHome)))
        return {fs::path(buildTimeHome), PythonHomeSource::buildTime};
    return {};
}

PythonHomeResolution resolvePythonHome(std::string_view environmentValue, const fs::path& executableDir,
                                       std::string_view buildTimeHome) {
    return resolvePythonHome(environmentValue, executableDir, buildTimeHome, [](const fs::path& candidate) {
        // With an error code, a missing or unreadable candidate counts as rejected instead of
        // throwing.
        std::error_code ec;
        return fs::is_directory(candidate, ec) && !ec;
    });
}

const char* pythonHomeSourceName(PythonHomeSource source) {
    switch (source) {
    case PythonHomeSource::environmentVariable: return "OSTREL_PYTHON_HOME environment variable";
    case PythonHomeSource::besideExecutable: return "bundled runtime beside the executable";
    case PythonHomeSource::buildTime: return "build-time OSTREL_PYTHON_HOME";
    case PythonHomeSource::notFound: return "not found";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

fs::path executableDirectory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The caller gets an empty path, which the resolver above skips.
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

}  // namespace ostrel::scripting
