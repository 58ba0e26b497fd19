#pragma once
// Certificate and key paths that clients send: they must name a file the
// gateway can read, never a directory or a device.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::configapi {

// Nothing when `path` is empty or names a readable regular file, else
// key + " must name a readable regular file".
std::optional<std::string> checkReadableFilePath(std::string_view key, const std::string& path);

}  // namespace ostrel::configapi
