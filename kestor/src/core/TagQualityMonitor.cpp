/*
 * Judges numeric samples of tags with limits as they arrive, and runs a background sweep that
 * finds values unchanged for too long. Both paths update the tag's entry in states_ under
 * stateLock_, release it, then lower the quality and bring the alarm in line through refreshAlarm.
 * applyLimits swaps the whole set of watched tags and starts the sweep thread once some tag needs
 * it. Locks nest in one order only, alarmLock_ or sweepLock_ first and stateLock_ inside, and
 * stateLock_ is not held during calls into the tag or alarm manager.
 */
#include "core/TagQualityMonitor.h"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/IAlarmManager.h"
#include "core/TagManager.h"
#include "core/ValueConditioning.h"
#include "platform/LogText.h"

namespace ostrel::core {

// An empty clock is replaced by nowTicks, since calling an empty std::function in sweepLoop would
// throw on each round.
TagQualityMonitor::TagQualityMonitor(TagManager* tagManager, Clock clock)
    : tagManager_(tagManager), clock_(clock ? std::move(clock) : Clock(nowTicks)) {}

TagQualityMonitor::~TagQualityMonitor() { stop(); }

std::size_t TagQualityMonitor::limitCount() const {
    std::lock_guard l(stateLock_);
    return states_.size();
}

std::optional<TagPlausibilityState> TagQualityMonitor::stateOf(const std::string& fullPath) const {
    std::lock_guard l(stateLock_);
    auto it = states_.find(fullPath);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

// Events that carry only a quality, come from a command or are not Good leave the state untouched,
// so they neither count as a change of value nor reset the stuck timer.
void TagQualityMonitor::onTagChange(const TagChangeEvent& event) {
    if (event.qualityOnly || event.commanded || event.quality != TagQuality::Good) return;
    PlausibilityVerdict verdict = PlausibilityVerdict::Plausible;
    bool alarmMatters = false;
    {
        std::lock_guard l(stateLock_);
        auto it = states_.find(event.fullPath);
        if (it == states_.end()) return;
        auto x = numericValue(event.value);
        // A value that does not convert to a number is skipped whole: the last sample, its times
        // and the verdict stay as they were.
        if (!x) return;
        TagPlausibilityState& state = it->second;
        const QualitySettings& settings = state.settings;
        // Must run before the state is overwritten below, as the rate is judged against the
        // previous sample. The first sample has no predecessor and passes nullopt. A tag with only
        // stuckAfterSec skips the check and stays Plausible here.
        if (settings.min || settings.max || settings.maxRatePerSec)
            verdict = checkPlausibility(state.hasSample ? state.lastValue : std::nullopt, state.lastSampleTime,
                                        event.value, event.timestamp, settings);
        // Only a different number restarts the stuck timer. With 5.0 at tick 100 and again at tick
        // 200, lastChangeTime stays 100 while lastSampleTime becomes 200; 5.1 at tick 300 moves
        // both and ends the stuck state.
        if (!state.hasSample || !state.lastValue || *x != *state.lastValue) {
            state.lastChangeTime = event.timestamp;
            state.stuck = false;
        }
        state.lastValue = *x;
        state.lastSampleTime = event.timestamp;
        state.hasSample = true;
        // A fresh range or rate verdict outranks Stuck. A plausible sample that repeats a stuck
        // value keeps the verdict Stuck, so its alarm is not cleared until the value moves.
        if (verdict != PlausibilityVerdict::Plausible)
            state.verdict = verdict;
        else
            state.verdict = state.stuck ? PlausibilityVerdict::Stuck : PlausibilityVerdict::Plausible;
        // alarmRaised counts too, so that an alarm still standing after its setting was turned off
        // is cleared by the next sample.
        alarmMatters = settings.alarmEnabled() || state.alarmRaised;
    }
    if (verdict == PlausibilityVerdict::Plausible && !alarmMatters) return;
    // stateLock_ is released by now. It is not recursive, so a call into the tag manager that led
    // back to onTagChange on this thread would deadlock if it were still held.
    const std::string path(event.fullPath);
    if (verdict != PlausibilityVerdict::Plausible) noteVerdict(path, verdict);
    if (alarmMatters) refreshAlarm(path);
}

// Without a tag manager this does nothing, not even log. The caller must not hold stateLock_.
void TagQualityMonitor::noteVerdict(const std::string& path, PlausibilityVerdict verdict) {
    if (!tagManager_) return;
    const TagQuality quality = verdictQuality(verdict);
    spdlog::warn("[TagQualityMonitor] '{}' \u2014 {} (quality \u2192 {})", platform::sanitizedForLog(path),
                 verdictText(verdict), quality == TagQuality::Bad ? "Bad" : "Uncertain");
    tagManager_->setQuality(path, quality);
}

// Works in two passes: mark the stuck tags under stateLock_, then act on the collected paths
// without it. The stuck flag makes a standing value reported once; onTagChange clears it when the
// value moves, and the tag can be reported again.
void TagQualityMonitor::sweep(Ticks now) {
    std::vector<std::string> newlyStuck;
    {
        std::lock_guard l(stateLock_);
        for (auto& [path, state] : states_) {
            if (!state.hasSample || state.stuck || !isStuck(state.lastChangeTime, now, state.settings)) continue;
            state.stuck = true;
            // OutOfRange stays visible when the same value also gets stuck; other verdicts give
            // way to Stuck.
            if (state.verdict != PlausibilityVerdict::OutOfRange) state.verdict = PlausibilityVerdict::Stuck;
            newlyStuck.push_back(path);
        }
    }
    for (const auto& path : newlyStuck) {
        // Only a Good quality is lowered: a Bad or Stale tag must not look better for being stuck.
        std::optional<TagSample> current;
        // A read that throws leaves current empty: the quality is then not touched and nothing is
        // logged, but the alarm below is still reconciled.
        if (tagManager_) {
            try {
                current = tagManager_->readTag(path);
            } catch (const std::exception&) {
            }
        }
        if (!tagManager_ || (current && current->quality == TagQuality::Good)) {
            noteVerdict(path, PlausibilityVerdict::Stuck);
        } else if (current) {
            spdlog::info("[TagQualityMonitor] '{}' \u2014 {} (quality left as it is, not Good)",
                         platform::sanitizedForLog(path), verdictText(PlausibilityVerdict::Stuck));
        }
        refreshAlarm(path);
    }
}

void TagQualityMonitor::sweepLoop(std::stop_token stop) {
    // Sleeping in 50 ms slices bounds how long stop() waits for an idle thread. With the interval
    // of 1000 ms that is 20 slices per sweep, and the first sweep comes one interval after the
    // start.
    constexpr auto slice = std::chrono::milliseconds(50);
    while (!stop.stop_requested()) {
        auto waited = std::chrono::milliseconds(0);
        while (waited < sweepInterval_) {
            auto step = std::min(slice, sweepInterval_ - waited);
            std::this_thread::sleep_for(step);
            waited += step;
            if (stop.stop_requested()) return;
        }
        // An exception that left the thread function would end the process through std::terminate;
        // caught here, it costs only the rest of this sweep.
        try {
            sweep(clock_());
        } catch (const std::exception& e) {
            spdlog::error("[TagQualityMonitor] sweep failed: {}", platform::sanitizedForLog(e.what()));
        }
    }
}

// Only allows the sweep: with no stuckAfterSec limit yet, the thread starts later from
// applyLimits.
void TagQualityMonitor::start() {
    std::lock_guard l(sweepLock_);
    running_ = true;
    startSweepIfNeeded();
}

// Joins while holding sweepLock_, so the sweep itself must not take that lock, and stop() must not
// be called from the sweep thread. Repeated calls are harmless, and start() may follow.
void TagQualityMonitor::stop() {
    std::lock_guard l(sweepLock_);
    running_ = false;
    if (sweepThread_.joinable()) {
        sweepThread_.request_stop();
        sweepThread_.join();
        sweepThread_ = std::jthread();
        spdlog::info("[TagQualityMonitor] stuck sweep stopped");
    }
}

bool TagQualityMonitor::sweepRunning() const {
    std::lock_guard l(sweepLock_);
    return sweepThread_.joinable();
}

// The caller holds sweepLock_. Once started, the thread runs until stop(), even if later limits no
// longer contain a stuckAfterSec.
void TagQualityMonitor::startSweepIfNeeded() {
    if (!running_ || sweepThread_.joinable()) return;
    bool anyStuckLimit = false;
    {
        std::lock_guard l(stateLock_);
        anyStuckLimit = std::any_of(states_.begin(), states_.end(),
                                    [](const auto& entry) { return entry.second.settings.stuckAfterSec.has_value(); });
    }
    if (!anyStuckLimit) {
        spdlog::debug("[TagQualityMonitor] no stuckAfterSec limits \u2014 sweep thread not started");
        return;
    }
    sweepThread_ = std::jthread([this](std::stop_token stop) { sweepLoop(std::move(stop)); });
    spdlog::info("[TagQualityMonitor] stuck sweep started");
}

// Replaces all limits at once: a tag missing from the argument, or listed without any limit, is no
// longer watched. alarmLock_ covers both the swap and the clearing of dropped tags' alarms, so
// reconcileAlarm on another thread cannot raise or clear between the two.
void TagQualityMonitor::applyLimits(QualityLimits limits) {
    std::vector<std::string> reevaluate;
    {
        std::lock_guard alarmGuard(alarmLock_);
        std::vector<std::string> removed;
        {
            std::lock_guard l(stateLock_);
            StringMap<TagPlausibilityState> next;
            for (auto& [path, settings] : limits) {
                if (!settings.hasLimits()) continue;
                auto old = states_.find(path);
                // A tag that stays watched keeps its last sample, stuck timer, verdict and alarm
                // flags, so new settings do not restart the stuck time. The kept verdict stands
                // until a sample or a sweep judges the tag again.
                TagPlausibilityState state = old != states_.end() ? old->second : TagPlausibilityState{};
                state.settings = std::move(settings);
                // Includes tags whose alarm was raised under the old settings, so that turning the
                // alarm off clears it.
                if (state.settings.alarmEnabled() || (old != states_.end() && old->second.alarmRaised))
                    reevaluate.push_back(path);
                next.insert_or_assign(path, std::move(state));
            }
            for (const auto& [path, state] : states_)
                if (state.alarmRaised && !next.contains(path)) removed.push_back(path);
            states_ = std::move(next);
        }
        IAlarmManager* alarms = tagManager_ ? tagManager_->alarmManager() : nullptr;
        if (alarms)
            for (const auto& path : removed) alarms->clearPlausibility(path, "plausibility checks removed from the tag");
    }
    // Runs after alarmLock_ is released and the new map is in place, as reconcileAlarm looks the
    // tag up in states_.
    for (const auto& path : reevaluate) refreshAlarm(path);
    std::lock_guard l(sweepLock_);
    startSweepIfNeeded();
}

// Brings the one alarm of a tag in line with its verdict and returns true only when this call
// raised it; an alarm that already stood unchanged gives false. alarmLock_ is held from the
// decision to the call into the alarm manager, so raises and clears reach it in the order in which
// alarmRaised changed.
bool TagQualityMonitor::reconcileAlarm(const std::string& path) {
    if (!tagManager_) return false;
    IAlarmManager* alarms = tagManager_->alarmManager();
    if (!alarms) return false;
    const bool evalEnabled = tagManager_->alarmEvalEnabled(path);

    std::lock_guard alarmGuard(alarmLock_);
    bool wanted = false;
    AlarmPriority priority = AlarmPriority::Low;
    PlausibilityVerdict verdict = PlausibilityVerdict::Plausible;
    std::string reason;
    {
        std::lock_guard l(stateLock_);
        auto it = states_.find(path);
        if (it == states_.end()) return false;
        TagPlausibilityState& state = it->second;
        const auto& alarm = state.settings.alarm;
        verdict = state.verdict;
        wanted = state.settings.alarmEnabled() && evalEnabled && verdict != PlausibilityVerdict::Plausible;
        if (alarm) priority = alarm->priority;
        // A standing alarm is raised again when its verdict or priority differs: OutOfRange
        // turning into Stuck, or Low into High, passes this test, while the same verdict at the
        // same priority stops here.
        if (wanted == state.alarmRaised &&
            (!wanted || (verdict == state.raisedVerdict && priority == state.raisedPriority)))
            return false;
        if (state.alarmRaised && !wanted) {
            // The reason stays empty when the alarm ends because the verdict became Plausible.
            if (!state.settings.alarmEnabled())
                reason = "alarm when implausible turned off";
            else if (!evalEnabled)
                reason = "alarm evaluation disabled on the tag";
        }
        state.alarmRaised = wanted;
        state.raisedVerdict = verdict;
        state.raisedPriority = priority;
    }
    if (wanted)
        alarms->raisePlausibility(path, priority, implausibleMessage(path, verdict));
    else
        alarms->clearPlausibility(path, reason);
    return wanted;
}

// reconcileAlarm reads the evaluation flag before it takes alarmLock_, so the flag may be switched
// off while the alarm is being raised. The check after a raise catches this, and the second pass
// reads the flag anew and clears the alarm.
void TagQualityMonitor::refreshAlarm(const std::string& path) {
    if (reconcileAlarm(path) && tagManager_ && !tagManager_->alarmEvalEnabled(path)) reconcileAlarm(path);
}

std::string TagQualityMonitor::implausibleMessage(const std::string& path, PlausibilityVerdict verdict) {
    return path + " implausible: " + verdictText(verdict);
}

}  // namespace ostrel::core
