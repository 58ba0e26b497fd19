/*
 * Keeps files and folders to their owner in two ways: a process-wide umask for whatever is created
 * later, and a check followed by chmod for a directory or file that already exists. Both checks
 * stop early when no group or other bit is set, and chmod only entries owned by the effective
 * user. The umask leaves existing entries as they are, so it has to be set before anything private
 * is written.
 */
#include "platform/PrivateFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

namespace ostrel::platform {

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

}  // namespace

void restrictNewFilesToOwner() {
    ::umask(kOthers);
}

bool makePrivateDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The error code from the creation is not consulted: this stat decides, so an existing folder
    // passes and a failed creation shows up here.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        spdlog::warn("[Kestor] Data directory '{}' is not a folder that can be read: {}", dir.string(),
                     std::strerror(errno));
        return false;
    }
    if ((st.st_mode & kOthers) == 0) return true;
    // Masking with 07777 drops the file-type bits that st_mode also carries: 040755 becomes 0700.
    if (st.st_uid != ::geteuid() || ::chmod(dir.c_str(), st.st_mode & ~kOthers & 07777) != 0) {
        spdlog::warn("[Kestor] Data directory '{}' is open to other users (mode {:o}) and could not be restricted to "
                     "its owner.",
                     dir.string(), st.st_mode & 07777);
        return false;
    }
    spdlog::warn("[Kestor] Data directory '{}' was open to other users (mode {:o}); restricted it to its owner.",
                 dir.string(), st.st_mode & 07777);
    return true;
}

bool tightenLooseFile(const std::filesystem::path& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the regular-file test and its target
    // keeps its mode.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & kOthers) == 0) return false;
    if (st.st_uid != ::geteuid() || ::chmod(path.c_str(), st.st_mode & ~kOthers & 07777) != 0) {
        spdlog::warn("[Kestor] '{}' is readable by other users (mode {:o}) and could not be restricted to its owner.",
                     path.string(), st.st_mode & 07777);
        return false;
    }
    spdlog::warn("[Kestor] '{}' was readable by other users (mode {:o}); restricted it to its owner.", path.string(),
                 st.st_mode & 07777);
    return true;
}

}  // namespace ostrel::platform
