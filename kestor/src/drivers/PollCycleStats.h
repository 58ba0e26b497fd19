#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::drivers {

struct GroupCycleStats {
    std::int64_t rateMs = 0;
    std::int64_t tagsLastCycle = 0;
    std::int64_t cycles = 0;
    std::int64_t lastPeriodMs = 0;
    double avgPeriodMs = 0;
    std::int64_t slowPeriods = 0;
    std::int64_t previousStartNs = 0;
    bool hasPrevious = false;
};

// Figures of a polled connection's completed cycles, over the connection's whole life.
// Not thread-safe: the connection guards it.
class PollCycleStats {
public:
    // start: the cycle's start on the steady clock (ns). groupNames and groupRates hold one
    // entry per tag of the cycle; both are empty in flat mode.
    void recordCycle(std::int64_t startNs, std::int64_t cycleMs, std::int64_t tagCount, bool overrun,
                     std::int64_t idleGapMs, const std::vector<std::string>& groupNames,
                     const std::vector<std::int64_t>& groupRates);
    void setFirstCycleMs(std::int64_t ms) { firstCycleMs_ = ms; }
    std::int64_t cycles() const { return cycles_; }
    nlohmann::json toJson() const;

private:
    static constexpr std::size_t kRingSize = 256;

    std::int64_t cycles_ = 0;
    std::int64_t overruns_ = 0;
    std::int64_t idleGapsApplied_ = 0;
    std::int64_t lastIdleGapMs_ = 0;
    std::int64_t firstCycleMs_ = 0;
    std::int64_t lastCycleMs_ = 0;
    std::int64_t maxCycleMs_ = 0;
    std::int64_t lastCycleTags_ = 0;
    std::int64_t tagReadsTotal_ = 0;
    double avgCycleMs_ = 0;
    std::vector<std::int64_t> cycleRing_;
    std::size_t ringIndex_ = 0;
    std::map<std::string, GroupCycleStats> groupStats_;
};

}  // namespace ostrel::drivers
