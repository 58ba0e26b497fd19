/*
 * Normalises a proposed data directory as text and refuses the unsuitable ones with a reason. Path
 * components are collected first, so that dots, doubled slashes and climbs are resolved before the
 * result is compared with the protected folders.
 */
#include "app/DataDirectoryCheck.h"

#include <algorithm>

namespace ostrel::app {

bool splitPathComponents(const std::string& tail, std::vector<std::string>& components) {
    std::size_t start = 0;
    // The bound includes tail.size(), so an empty tail gives one empty part, which is skipped.
    // 'var//lib/../ostrel/' leaves 'var' and 'ostrel'. On false, the components gathered so far
    // stay in the vector.
    while (start <= tail.size()) {
        std::size_t end = tail.find('/', start);
        if (end == std::string::npos) end = tail.size();
        const std::string part = tail.substr(start, end - start);
        if (part == "..") {
            if (components.empty()) return false;
            components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

DataDirectoryCheck validateDataDirectory(const std::string& dataDir,
                                         const std::vector<std::string>& protectedDirs) {
    DataDirectoryCheck check;
    std::string text = dataDir;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text.empty()) {
        check.reason = "the data directory is empty";
        return check;
    }
    // The path goes into the unit file and the service's command line.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        check.reason = "the data directory contains control characters";
        return check;
    }
    // Only trailing blanks were cut, so a path with a leading space fails here.
    if (text.front() != '/') {
        check.reason = "the data directory must be an absolute path (/...)";
        return check;
    }
    std::vector<std::string> components;
    if (!splitPathComponents(text.substr(1), components)) {
        check.reason = "the data directory climbs above the root with ..";
        return check;
    }
    // Catches '/' as well as paths that resolve to it, such as '/srv/..'.
    if (components.empty()) {
        check.reason = "refusing the root directory as the data directory";
        return check;
    }
    std::string normalised;
    for (const auto& c : components) normalised += "/" + c;

    for (const auto& entry : protectedDirs) {
        std::string folder = entry;
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        // An entry of '/' is empty by now; without the skip its prefix would be '/' and match
        // every absolute path.
        if (folder.empty()) continue;
        // The added slash keeps the match to whole components: '/usr' refuses '/usr/data' but not
        // '/usrdata'.
        if (normalised == folder || normalised.starts_with(folder + "/")) {
            check.reason = "refusing '" + normalised + "': it is, or is inside, the protected directory '" +
                           entry + "'";
            return check;
        }
    }
    check.ok = true;
    check.path = normalised;
    return check;
}

std::vector<std::string> protectedDirectories() {
    return {"/bin",  "/boot",   "/dev",  "/etc",  "/lib", "/lib32", "/lib64",
            "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr"};
}

std::string defaultServiceDataDirectory() { return "/var/lib/ostrel"; }

}  // namespace ostrel::app
