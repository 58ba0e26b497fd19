#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace ostrel::app {

// Reads the web bundle once so the operating system caches it before the
// startup gate opens. Never throws; logs a summary line. Ends early, between
// reads, once `stopping` says the gateway stops.
inline constexpr uint64_t kWebAssetWarmupCap = 268435456;
void warmWebAssets(const std::filesystem::path& webRoot, uint64_t byteCap = kWebAssetWarmupCap,
                   const std::function<bool()>& stopping = {});

}  // namespace ostrel::app
