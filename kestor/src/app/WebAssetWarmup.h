#pragma once

#include <cstdint>
#include <filesystem>

namespace ostrel::app {

// Reads the web bundle once so the operating system caches it before the
// startup gate opens. Never throws; logs a summary line.
void warmWebAssets(const std::filesystem::path& webRoot, uint64_t byteCap = 268435456);

}  // namespace ostrel::app
