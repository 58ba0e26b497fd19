#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::api {

// Outside text made safe for one log line: control bytes (below 0x20 and
// 0x7F) and the backslash are written as escapes ("\n", "\r", "\t", "\\",
// "\x1b"), so a value can neither start a line of its own nor pass for one,
// and the result is cut to `maxBytes`, "..." marking a cut.
std::string sanitizedForLog(std::string_view text, std::size_t maxBytes = 200);

}  // namespace ostrel::api

namespace ostrel::platform {
using api::sanitizedForLog;
}
