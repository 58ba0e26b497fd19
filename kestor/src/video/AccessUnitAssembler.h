#pragma once
// Joins the demuxer's packets of one timestamp into whole access units, puts
// the stream's parameter sets in front of key frames that lack them, and
// turns timestamps into seconds from the first timed unit, never decreasing.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "video/VideoSource.h"

namespace ostrel::video {

class AccessUnitAssembler {
public:
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
    static constexpr std::size_t kMaxUnitBytes = 8 * 1024 * 1024;

    void setParameterSets(std::vector<std::uint8_t> parameterSets) { parameterSets_ = std::move(parameterSets); }

    // One packet with its time `t` (kNoTime when it has none) in units of
    // `timeBase` seconds; answers the previous access unit once `t` differs.
    std::optional<VideoPacket> push(std::int64_t t, std::span<const std::uint8_t> bytes, double timeBase);

private:
    std::vector<std::uint8_t> parameterSets_;
    std::vector<std::uint8_t> pending_;
    std::int64_t pendingPts_ = 0;
    double pendingTimeBase_ = 0.0;
    bool haveFirst_ = false;
    double firstSeconds_ = 0.0;
    double lastSeconds_ = 0.0;
};

}  // namespace ostrel::video
