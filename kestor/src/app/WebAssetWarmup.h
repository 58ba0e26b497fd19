#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace ostrel::app {

// Reads the web bundle once so the operating system caches it before the
// startup gate opens. Never throws; logs a summary line. Ends early, between
// reads, once `stopping` says the gateway stops.
void warmWebAssets(const std::filesystem::path& webRoot, uint64_t byteCap = 268435456,
                   const std::function<bool()>& stopping = {});

}  // namespace ostrel::app
