#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/PlausibilitySettings.h"
#include "core/StringHash.h"
#include "core/TagValue.h"

namespace ostrel::core {

class TagManager;

struct TagPlausibilityState {
    QualitySettings settings;
    std::optional<double> lastValue;
    Ticks lastSampleTime = 0;
    Ticks lastChangeTime = 0;
    bool hasSample = false;
    bool stuck = false;
    PlausibilityVerdict verdict = PlausibilityVerdict::Plausible;
    bool alarmRaised = false;
    PlausibilityVerdict raisedVerdict = PlausibilityVerdict::Plausible;
    AlarmPriority raisedPriority = AlarmPriority::Low;
};

// Judges good values of tags with plausibility limits, finds values that stopped changing,
// lowers their quality and keeps one plausibility alarm per tag in step with the verdict.
class TagQualityMonitor {
public:
    using Clock = std::function<Ticks()>;
    using QualityLimits = std::unordered_map<std::string, QualitySettings>;

    // tagManager may be null; the clock defaults to the system clock.
    explicit TagQualityMonitor(TagManager* tagManager, Clock clock = {});
    ~TagQualityMonitor();
    TagQualityMonitor(const TagQualityMonitor&) = delete;
    TagQualityMonitor& operator=(const TagQualityMonitor&) = delete;

    void applyLimits(QualityLimits limits);
    std::size_t limitCount() const;
    void onTagChange(const TagChangeEvent& event);

    void start();
    void stop();
    bool sweepRunning() const;
    void sweep(Ticks now);

    // A copy of one watched tag's state, for diagnostics and tests.
    std::optional<TagPlausibilityState> stateOf(const std::string& fullPath) const;

private:
    void noteVerdict(const std::string& path, PlausibilityVerdict verdict);
    bool reconcileAlarm(const std::string& path);
    void refreshAlarm(const std::string& path);
    void startSweepIfNeeded();
    void sweepLoop(std::stop_token stop);
    static std::string implausibleMessage(const std::string& path, PlausibilityVerdict verdict);

    TagManager* tagManager_;
    std::recursive_mutex alarmLock_;
    mutable std::mutex stateLock_;
    StringMap<TagPlausibilityState> states_;
    Clock clock_;
    std::chrono::milliseconds sweepInterval_{1000};
    mutable std::mutex sweepLock_;
    bool running_ = false;
    std::jthread sweepThread_;
};

}  // namespace ostrel::core
