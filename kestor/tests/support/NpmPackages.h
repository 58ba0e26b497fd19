#pragma once
// Clients nobody here wrote, from the npm registry at pinned versions,
// installed once into a folder of the build tree.

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BuildPaths.h"
#include "support/Process.h"

namespace ostrel::test {

// The node_modules folder holding `packages` ("name@version"), installed into
// <build>/kestor/<folderName> once; empty with the reason in `why` when the
// registry cannot be reached from here. `probe` is a file under node_modules
// that a finished install has.
inline std::string npmModules(const std::string& folderName, const std::vector<std::string>& packages,
                              const std::string& probe, std::string& why) {
    namespace fs = std::filesystem;
    const auto folder = fs::path(kestorBinary()).parent_path().parent_path() / folderName;
    // Written once an install has ended well, so a half-made install is never used.
    const auto marker = folder / "installed.ok";
    const auto failed = folder / "install-failed.txt";
    const auto installed = [&] { return fs::exists(marker); };
    if (installed()) return (folder / "node_modules").string();
    // A failed install is not retried for a while, so every test does not wait for it again.
    const auto failedLately = [&] {
        std::error_code ec;
        const auto when = fs::last_write_time(failed, ec);
        return !ec && fs::file_time_type::clock::now() - when < std::chrono::minutes(30);
    };
    if (failedLately()) {
        why = readWholeFile(failed.string());
        return {};
    }
    fs::create_directories(folder);
    // Tests of one program may start at once: one installs, the others wait for it.
    const int lock = ::open((folder / "install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock};
    if (installed()) return (folder / "node_modules").string();
    if (failedLately()) {
        why = readWholeFile(failed.string());
        return {};
    }
    std::vector<std::string> args = {"/usr/bin/npm",   "install",  "--prefix", folder.string(), "--no-audit",
                                     "--no-fund", "--loglevel=error", "--fetch-retries=1"};
    args.insert(args.end(), packages.begin(), packages.end());
    Process npm(args);
    if (npm.wait(std::chrono::minutes(4)) == 0 && fs::exists(folder / "node_modules" / probe)) {
        std::ofstream(marker) << packages.front();
        return (folder / "node_modules").string();
    }
    why = packages.front() + " could not be installed from the npm registry: " + npm.err().substr(0, 400);
    std::ofstream(failed) << why;
    return {};
}

}  // namespace ostrel::test
