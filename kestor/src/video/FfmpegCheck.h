#pragma once
// Whether the linked FFmpeg is a build the product may ship: an LGPL build
// holding demuxers and protocols only. Each answers "" when fine, else why.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::video {

std::string ffmpegLicenseProblem();
std::string ffmpegComponentProblem();
// "FFmpeg avformat <version> (<licence>)".
std::string ffmpegVersionText();
// The licence problem, else the component problem. The gateway links the
// system's shared FFmpeg, which it does not ship: the relay reports this
// reason but still runs.
std::string ffmpegBuildProblem();

// The rules behind the two checks, given what FFmpeg reports.
std::string licenseProblemOf(std::string_view license, std::string_view configuration);
std::string componentProblemOf(std::uint64_t decoders, std::uint64_t encoders, std::uint64_t parsers,
                               std::uint64_t muxers);

}  // namespace ostrel::video
