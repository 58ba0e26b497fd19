#include "configapi/FilePathRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::configapi {

std::optional<std::string> checkReadableFilePath(std::string_view key, const std::string& path) {
    if (path.empty()) return std::nullopt;
    const std::string problem = std::string(key) + " must name a readable regular file";
    if (path.find('\0') != std::string::npos) return problem;
    // Only a regular file is ever opened (opening a device can act on it);
    // the open tells readability, also for root, and fstat what was opened.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return problem;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return problem;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return problem;
    return std::nullopt;
}

}  // namespace ostrel::configapi
