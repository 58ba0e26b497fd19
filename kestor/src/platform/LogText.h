#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::api {

// Outside text made safe for one log line: control bytes (below 0x20 and
// 0x7F) are dropped and the rest is cut to `maxBytes`, "..." marking a cut.
std::string sanitizedForLog(std::string_view text, std::size_t maxBytes = 200);

}  // namespace ostrel::api
