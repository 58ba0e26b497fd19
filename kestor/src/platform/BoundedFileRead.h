#pragma once
// Reading a file anyone with access to the folder may have replaced: a pipe, a
// device or a huge file in its place must neither hold the reader nor fill memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::platform {

// Project files are far smaller; a file past this is not read into memory.
inline constexpr std::uintmax_t kMaxProjectFileReadBytes = 64ull * 1024 * 1024;

// The bytes of a regular file of at most kMaxProjectFileReadBytes, or "cannot read '<path>'" with the
// path escaped and cut short (also for a pipe, a device or a folder in its place).
std::expected<std::string, std::string> readBoundedRegularFile(const std::filesystem::path& path);

// The bytes of a regular file of at most `maxBytes` that is not a symbolic link, opened once and
// checked as opened; nothing for anything else.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// A regular file that is not a symbolic link, opened once for reading (close-on-exec) and checked as
// opened, so a pipe or link swapped in after a check by name cannot hold or mislead the reader; -1
// for anything else. `size` (when given) gets its size as opened.
int openRegularFile(const std::filesystem::path& path, std::uintmax_t* size = nullptr);

// The rest of an open regular file, or nothing on a read error or past `cap`.
std::optional<std::string> readUpToCap(int fd, std::uintmax_t cap = kMaxProjectFileReadBytes);

}  // namespace ostrel::platform
