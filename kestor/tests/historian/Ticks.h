#pragma once
// One second in history ticks, for test timestamps.

#include "historian/HistoryRecords.h"

namespace ostrel::historian::test {
inline constexpr std::int64_t S = kTicksPerSecond;
}  // namespace ostrel::historian::test
