#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::historian {

// Milliseconds since 1970 (digits) or "YYYY-MM-DDTHH:MM:SSZ" (1970..3000), as ticks.
std::optional<std::int64_t> parseHistoryTime(std::string_view text);
// Local midnight of today / of the first of this month, as ticks; UTC when
// the machine has no time zone database (fellBack set).
std::int64_t startOfLocalDay(std::int64_t nowTicks, bool& fellBack);
std::int64_t startOfLocalMonth(std::int64_t nowTicks, bool& fellBack);

}  // namespace ostrel::historian
