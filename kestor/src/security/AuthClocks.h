#pragma once
// The clocks of the security core, replaceable for tests.

#include <chrono>
#include <cstdint>
#include <functional>

namespace ostrel::security {

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100-ns ticks
inline constexpr std::int64_t kTicksPerMs = 10'000;

// Wall-clock 100-ns ticks since 1970-01-01 UTC.
inline std::int64_t systemWallTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Monotonic nanoseconds.
inline std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct AuthClocks {
    std::function<std::int64_t()> wallTicks;    // empty = systemWallTicks
    std::function<std::int64_t()> monotonicNs;  // empty = steadyNanoseconds
    std::function<void(std::chrono::milliseconds)> sleep;  // empty = std::this_thread::sleep_for
};

}  // namespace ostrel::security
