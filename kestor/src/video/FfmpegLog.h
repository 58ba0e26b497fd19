#pragma once
// FFmpeg's own messages go to the gateway log: errors only, and never with
// the camera login that sits in the URLs FFmpeg opens.

#include <string>
#include <string_view>

namespace ostrel::video {

// Installs the route once per process; later calls do nothing.
void routeFfmpegLog();
// One FFmpeg message as it is logged: user information cut out of URLs,
// trailing line ends dropped, control bytes escaped, cut to 300 bytes.
std::string ffmpegLogText(std::string_view message);

}  // namespace ostrel::video
