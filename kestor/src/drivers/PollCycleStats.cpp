/*
 * Gathers timing figures from completed poll cycles and renders them as JSON. Each recorded cycle
 * updates the totals, a smoothed average, a ring of recent durations and the periods of the groups
 * it touched. The 95th percentile is worked out from the ring only when the JSON is asked for.
 */
#include "drivers/PollCycleStats.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ostrel::drivers {

void PollCycleStats::recordCycle(std::int64_t startNs, std::int64_t cycleMs, std::int64_t tagCount, bool overrun,
                                 std::int64_t idleGapMs, const std::vector<std::string>& groupNames,
                                 const std::vector<std::int64_t>& groupRates) {
    ++cycles_;
    tagReadsTotal_ += tagCount;
    lastCycleMs_ = cycleMs;
    maxCycleMs_ = std::max(maxCycleMs_, cycleMs);
    lastCycleTags_ = tagCount;
    // The first cycle seeds the average, since smoothing up from 0 would read too low; later ones
    // weigh a fifth, so an average of 100 ms followed by a 200 ms cycle gives 120.
    avgCycleMs_ = cycles_ == 1 ? static_cast<double>(cycleMs) : 0.8 * avgCycleMs_ + 0.2 * static_cast<double>(cycleMs);
    if (overrun) ++overruns_;
    if (idleGapMs > 0) {
        ++idleGapsApplied_;
        lastIdleGapMs_ = idleGapMs;
    }
    // Slots start at -1, which marks them as unused for toJson; once the ring is full, the oldest
    // duration is overwritten.
    if (cycleRing_.size() < kRingSize) cycleRing_.resize(kRingSize, -1);
    cycleRing_[ringIndex_] = cycleMs;
    ringIndex_ = (ringIndex_ + 1) % kRingSize;

    std::map<std::string, std::int64_t> counts;
    for (const auto& name : groupNames) ++counts[name];
    for (const auto& [name, count] : counts) {
        auto& g = groupStats_[name];
        g.tagsLastCycle = count;
        ++g.cycles;
        // Names repeat once per tag, so the rate is taken from the name's first position; without
        // a matching entry the earlier rate stays.
        auto first = std::find(groupNames.begin(), groupNames.end(), name) - groupNames.begin();
        if (static_cast<std::size_t>(first) < groupRates.size()) g.rateMs = groupRates[first];
        if (g.hasPrevious) {
            const std::int64_t period = (startNs - g.previousStartNs) / 1'000'000;
            // A period runs from start to start and first exists in a group's second cycle, which
            // is why that cycle seeds the average.
            g.lastPeriodMs = period;
            g.avgPeriodMs = g.cycles <= 2 ? static_cast<double>(period)
                                          : 0.2 * static_cast<double>(period) + 0.8 * g.avgPeriodMs;
            // At a rate of 1000 ms, a period of 1250 still passes and 1251 counts as slow.
            if (g.rateMs > 0 && static_cast<double>(period) > 1.25 * static_cast<double>(g.rateMs)) ++g.slowPeriods;
        }
        g.previousStartNs = startNs;
        g.hasPrevious = true;
    }
}

nlohmann::json PollCycleStats::toJson() const {
    std::vector<std::int64_t> ring;
    for (auto v : cycleRing_)
        if (v >= 0) ring.push_back(v);
    std::sort(ring.begin(), ring.end());
    std::int64_t p95 = 0;
    if (!ring.empty()) {
        // A full ring of 256 gives index 243 of the sorted durations; a single entry gives index
        // 0.
        auto index = std::min(static_cast<std::size_t>(static_cast<double>(ring.size()) * 0.95), ring.size() - 1);
        p95 = ring[index];
    }
    auto groups = nlohmann::json::array();
    for (const auto& [name, g] : groupStats_) {
        groups.push_back({{"name", name},
                          {"rateMs", g.rateMs},
                          {"tagsLastCycle", g.tagsLastCycle},
                          {"cycles", g.cycles},
                          {"lastPeriodMs", g.lastPeriodMs},
                          {"avgPeriodMs", g.avgPeriodMs},
                          {"slowPeriods", g.slowPeriods}});
    }
    return {{"cycles", cycles_},
            {"overruns", overruns_},
            {"idleGapsApplied", idleGapsApplied_},
            {"lastIdleGapMs", lastIdleGapMs_},
            {"firstCycleMs", firstCycleMs_},
            {"lastCycleMs", lastCycleMs_},
            {"avgCycleMs", avgCycleMs_},
            {"maxCycleMs", maxCycleMs_},
            {"lastCycleTags", lastCycleTags_},
            {"tagReadsTotal", tagReadsTotal_},
            {"p95CycleMs", p95},
            {"groups", groups}};
}

}  // namespace ostrel::drivers
