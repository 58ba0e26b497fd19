/*
 * Collects packets in a pending buffer while their timestamp stays the same and hands the buffer
 * out once a push brings a different one, so the last unit stays held until then.
 */
#include "video/AccessUnitAssembler.h"

#include <algorithm>

#include "video/H264Units.h"

namespace ostrel::video {

std::optional<VideoPacket> AccessUnitAssembler::push(std::int64_t t, std::span<const std::uint8_t> bytes,
                                                     double timeBase) {
    std::optional<VideoPacket> unit;
    if (!pending_.empty() && t != pendingPts_) {
        VideoPacket p;
        p.keyFrame = hasIdr(pending_);
        if (p.keyFrame && !parameterSets_.empty() && !hasSps(pending_)) {
            p.data.reserve(parameterSets_.size() + pending_.size());
            p.data = parameterSets_;
            p.data.insert(p.data.end(), pending_.begin(), pending_.end());
        } else {
            p.data = std::move(pending_);
        }
        double time = 0.0;
        if (pendingPts_ == kNoTime) {
            // An untimed unit is placed 0.04 seconds after the one before and never sets the first
            // time.
            time = lastSeconds_ + 0.04;
        } else {
            // With a time base of 1/90000, a first unit at 90000 gives 0 and one at 93600 gives
            // 0.04.
            time = static_cast<double>(pendingPts_) * pendingTimeBase_;
            if (!haveFirst_) {
                haveFirst_ = true;
                firstSeconds_ = time;
            }
            time -= firstSeconds_;
        }
        p.seconds = std::max(time, lastSeconds_);
        lastSeconds_ = p.seconds;
        pending_.clear();
        unit = std::move(p);
    }
    pendingPts_ = t;
    pendingTimeBase_ = timeBase;
    if (pending_.size() + bytes.size() <= kMaxUnitBytes) pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return unit;
}

}  // namespace ostrel::video
