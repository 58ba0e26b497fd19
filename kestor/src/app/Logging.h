#pragma once

#include <filesystem>
#include <string>

#include <spdlog/common.h>

namespace ostrel::app {

inline constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%n] %v";

// Builds the one "kestor" logger (colour console + 10 MiB x 3 rotating file)
// and makes it spdlog's default. A file that cannot be opened leaves
// console-only logging with one error line.
void setupLogging(const std::filesystem::path& logFile, const std::string& logLevel,
                  const std::string& eventLogSource);

spdlog::level::level_enum levelFromName(const std::string& name);

}  // namespace ostrel::app
