#pragma once

#include <filesystem>

namespace ostrel::platform {

// The folder of the running program; empty when it cannot be read.
std::filesystem::path executableDirectory();

}  // namespace ostrel::platform
