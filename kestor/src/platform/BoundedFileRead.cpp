#include "platform/BoundedFileRead.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogText.h"

namespace ostrel::platform {

std::expected<std::string, std::string> readBoundedRegularFile(const std::filesystem::path& path) {
    // The name may be anyone's and the text reaches replies and logs: escaped and cut short.
    const auto refused = [&] { return std::unexpected("cannot read '" + sanitizedForLog(path.string()) + "'"); };
    // Not blocking, so a pipe put in a file's place does not hold the caller (and the
    // configuration lock) for ever; only a regular file is read, and only up to the cap.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refused();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxProjectFileReadBytes) {
        ::close(fd);
        return refused();
    }
    auto bytes = readUpToCap(fd);
    ::close(fd);
    if (!bytes) return refused();
    return std::move(*bytes);
}

int openRegularFile(const std::filesystem::path& path, std::uintmax_t* size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (size) *size = static_cast<std::uintmax_t>(st.st_size);
        return fd;
    }
    ::close(fd);
    return -1;
}

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    std::uintmax_t size = 0;
    const int fd = openRegularFile(path, &size);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    if (size <= maxBytes) bytes = readUpToCap(fd, maxBytes);
    ::close(fd);
    return bytes;
}

std::optional<std::string> readUpToCap(int fd, std::uintmax_t cap) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0 && errno == EINTR) continue;
        // Grown past the cap since it was looked at.
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace ostrel::platform
