// Limit evaluation: trips, deadbands, delays with chatter, the delay timer.
#include <chrono>
#include <cmath>
#include <limits>

#include "alarms/AlarmConfigReader.h"
#include "alarms/AlarmManager.h"
#include "alarms/AlarmOutcome.h"
#include "core/AlarmNames.h"
#include "platform/LogText.h"

namespace ostrel::core {

namespace {

// 2^63 is exact as a double, while the largest int64, 2^63 - 1, is not, so range checks compare
// strictly below this value.
constexpr double kTwo63 = 9223372036854775808.0;

bool equalWithinTolerance(double v, double sp) {
    if (std::trunc(v) == v && std::trunc(sp) == sp) return v == sp;
    return std::fabs(v - sp) < 1e-9;
}

// The setpoint itself trips both directional modes: with setpoint 80, AboveSetpoint trips at 80.0.
// A mode outside the enum's cases falls through to false.
bool isTripped(AlarmMode mode, double v, double sp) {
    switch (mode) {
    case AlarmMode::AboveSetpoint: return v >= sp;
    case AlarmMode::BelowSetpoint: return v <= sp;
    case AlarmMode::Equal: return equalWithinTolerance(v, sp);
    case AlarmMode::NotEqual: return !equalWithinTolerance(v, sp);
    case AlarmMode::BitState: {
        // Here the setpoint is a bit number, not a level. Value 5 (binary 101) with setpoint 2
        // gives 5 >> 2 = 1 and trips; with setpoint 1 it gives 2, whose lowest bit is 0, and does
        // not.
        const double bit = std::round(sp);
        // Written as a negated range so that NaN is rejected too. Shifting a 64-bit value by a
        // negative count or by 64 and more is undefined.
        if (!(bit >= 0 && bit <= 63)) return false;
        const double rounded = std::round(v);
        // Converting a double beyond the int64 range to an integer is undefined, so such values
        // count as not tripped.
        if (!(std::fabs(rounded) < kTwo63)) return false;
        // Going through the signed type gives negative values their two's complement pattern: -1
        // has all 64 bits set.
        const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(rounded));
        return ((bits >> static_cast<int>(bit)) & 1u) != 0;
    }
    }
    return false;
}

// Not simply the opposite of isTripped: between the two lies the deadband, where an active alarm
// stays active. With setpoint 80 and deadband 2, AboveSetpoint trips at 80 and clears below 78; 79
// does neither. Non-directional modes ignore the deadband and clear as soon as they are no longer
// tripped.
bool clearConditionHolds(AlarmMode mode, double v, const AlarmLimitConfig& limit) {
    switch (mode) {
    case AlarmMode::AboveSetpoint: return v < limit.setpoint - limit.deadband;
    case AlarmMode::BelowSetpoint: return v > limit.setpoint + limit.deadband;
    default: return !isTripped(mode, v, limit.setpoint);
    }
}

// now + ms as monotonic ns, saturating instead of overflowing.
std::int64_t deadlineAfter(std::int64_t nowNs, std::int64_t delayMs) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The test divides instead of multiplying, so it cannot overflow itself. Example: now
    // 5,000,000,000 ns and a delay of 250 ms give 5,250,000,000 ns.
    if (delayMs > (kMax - nowNs) / 1'000'000) return kMax;
    return nowNs + delayMs * 1'000'000;
}

// Maps a severe limit to the milder one on the same side, whose pending activation becomes
// redundant once the severe alarm is active. Null for limits without a milder neighbour.
const char* siblingOf(std::string_view limitKey) {
    if (limitKey == "hiHi") return "hi";
    if (limitKey == "loLo") return "lo";
    return nullptr;
}

const char* severeSiblingOf(std::string_view limitKey) {
    if (limitKey == "hi") return "hiHi";
    if (limitKey == "lo") return "loLo";
    return nullptr;
}

// The alarm key in a buffer of the calling thread, so the quiet path of an
// evaluation allocates nothing.
const std::string& keyBuffer(const std::string& tagPath, std::string_view limitKey) {
    // The returned reference is overwritten by the next call on the same thread, so use it before
    // calling again and copy it if it must last. "A/B" with "hi" gives "A/B:hi"; an empty limit
    // key gives the prefix "A/B:".
    thread_local std::string buffer;
    buffer.assign(tagPath).push_back(':');
    buffer.append(limitKey);
    return buffer;
}

// Null for keys outside the four setpoint limits. Callers that dereference the result directly
// must already know that the key is one of the four.
const AlarmLimitConfig* limitOf(const TagAlarmConfig& config, std::string_view limitKey) {
    if (limitKey == "hiHi") return &config.hiHi;
    if (limitKey == "hi") return &config.hi;
    if (limitKey == "lo") return &config.lo;
    if (limitKey == "loLo") return &config.loLo;
    return nullptr;
}

}  // namespace

// Takes a snapshot of the tag's limits, leaves early when nothing can change, and otherwise runs
// evaluateLimit on each side, severe limit first. A tag without configuration is ignored.
void AlarmManager::evaluate(const std::string& fullPath, double value) {
    // NaN makes comparisons false and would therefore trip NotEqual. Skipping leaves alarms and
    // running delays as they were.
    if (!std::isfinite(value)) {
        spdlog::debug("[AlarmManager] Skipping alarm evaluation for '{}': value is NaN/Inf.",
                      platform::sanitizedForLog(fullPath));
        return;
    }
    TagAlarmConfig config;
    bool quiet = true;  // the tag has no live alarm and no pending timer
    {
        std::shared_lock lock(stateLock_);
        auto it = configs_.find(fullPath);
        if (it == configs_.end()) return;
        // Works on a copy because the lock is released before evaluateLimit, which takes
        // stateLock_ itself, and the configuration may be replaced meanwhile.
        config = it->second;
        const std::string& prefix = keyBuffer(fullPath, "");
        // Keys sharing the prefix "tag:" lie next to each other in the ordered map, and
        // lower_bound lands on the first of them, so checking that single entry tells whether the
        // tag has a record. Inactive alarms awaiting acknowledgment count as well.
        auto live = liveAlarms_.lower_bound(prefix);
        quiet = live == liveAlarms_.end() || !live->first.starts_with(prefix);
        // The key lookups below reuse the thread's buffer and so overwrite `prefix`, which must
        // not be read after this point.
        if (quiet && !pendingTimers_.empty())
            for (const char* key : {"hiHi", "hi", "lo", "loLo"})
                if (pendingTimers_.contains(keyBuffer(fullPath, key))) quiet = false;
    }
    if (quiet) {
        // Nothing to clear or commit: only a trip changes anything.
        const auto trips = [&](const char* key, const AlarmLimitConfig& limit) {
            // Must decide exactly as evaluateLimit does, or this shortcut would swallow a trip.
            return limit.enabled && isTripped(effectiveAlarmMode(key, limit), value, limit.setpoint);
        };
        if (!trips("hiHi", config.hiHi) && !trips("hi", config.hi) && !trips("lo", config.lo) &&
            !trips("loLo", config.loLo))
            return;
    }
    // Takes the lock and looks again on each call, because evaluateLimit may just have raised or
    // cleared the severe alarm.
    const auto activeUnder = [&](const char* limitKey) {
        std::shared_lock lock(stateLock_);
        if (liveAlarms_.empty()) return false;
        auto it = liveAlarms_.find(keyBuffer(fullPath, limitKey));
        return it != liveAlarms_.end() && it->second.active;
    };
    // A mild limit is skipped while its severe neighbour is active. With hi 80 and hiHi 90, a
    // value of 95 raises hiHi and leaves hi untouched. A hiHi still in its active delay is not
    // active yet, so hi is evaluated until then. Both modes must be directional: limits testing
    // equality or a bit say nothing about each other.
    const auto suppresses = [&](const char* severe, const AlarmLimitConfig& severeLimit, const char* mild,
                                const AlarmLimitConfig& mildLimit) {
        return isDirectionalMode(effectiveAlarmMode(severe, severeLimit)) &&
               isDirectionalMode(effectiveAlarmMode(mild, mildLimit)) && activeUnder(severe);
    };

    // The severe limit goes first so that the check on the next line sees its new state. In the
    // opposite order a jump to 95 would raise both alarms.
    evaluateLimit(fullPath, "hiHi", config.hiHi, value);
    if (!suppresses("hiHi", config.hiHi, "hi", config.hi)) evaluateLimit(fullPath, "hi", config.hi, value);
    evaluateLimit(fullPath, "loLo", config.loLo, value);
    if (!suppresses("loLo", config.loLo, "lo", config.lo)) evaluateLimit(fullPath, "lo", config.lo, value);
}

// Decides from three facts: whether the value trips, whether a live record exists and is active,
// and whether a delay is running for the key. It probes under the shared lock, then looks
// everything up again under the exclusive one, since another thread may have acted between the
// two.
void AlarmManager::evaluateLimit(const std::string& tagPath, const char* limitKey, const AlarmLimitConfig& limit,
                                 double v) {
    const AlarmMode mode = effectiveAlarmMode(limitKey, limit);
    const bool tripped = limit.enabled && isTripped(mode, v, limit.setpoint);
    {
        // Most values change nothing: find that out under the shared lock.
        std::shared_lock lock(stateLock_);
        // Cheapest exit: with no alarms and no delays at all, a value that does not trip has
        // nothing to act on.
        if (liveAlarms_.empty() && pendingTimers_.empty() && !tripped) return;
        const std::string& probe = keyBuffer(tagPath, limitKey);
        auto live = liveAlarms_.find(probe);
        const bool liveActive = live != liveAlarms_.end() && live->second.active;
        // A running delay needs the full path, since the value may cancel it or update its last
        // value. Without one, three cases are settled: no trip and no active alarm, a trip already
        // in alarm, and an active alarm still inside its deadband (79 for setpoint 80, deadband
        // 2).
        if (!pendingTimers_.contains(probe)) {
            if (!tripped && !liveActive) return;
            if (tripped && liveActive) return;
            if (!tripped && limit.enabled && !clearConditionHolds(mode, v, limit)) return;
        }
    }
    const std::string key = alarmKey(tagPath, limitKey);
    // Collects log lines, events and the timer wake while the lock is held; finish is called once
    // it is released.
    Outcome out;
    std::unique_lock lock(stateLock_);
    auto live = liveAlarms_.find(key);
    auto timer = pendingTimers_.find(key);

    if (!limit.enabled) {
        // A disabled limit keeps no alarm in alarm.
        if (timer != pendingTimers_.end()) pendingTimers_.erase(timer);
        // An inactive alarm still awaiting acknowledgment is left alone; disabling a limit does
        // not acknowledge it.
        if (live == liveAlarms_.end() || !live->second.active) return;
        out.log(spdlog::level::info, "[AlarmManager] Alarm cleared because its limit is disabled: {} ({})", tagPath,
                limitKey);
        clearAlarm(live, out);
        // eventCallback_ is read while stateLock_ is still held, so this has to come before the
        // unlock.
        out.adopt(eventCallback_);
        lock.unlock();
        return finish(out);
    }

    const bool hasLive = live != liveAlarms_.end();
    const bool hasTimer = timer != pendingTimers_.end();

    if (tripped) {
        if (hasLive && live->second.active) {
            if (hasTimer) {
                // A new trip during the clear delay cancels the clear. The next clearing value
                // starts the full delay again.
                pendingTimers_.erase(timer);
                out.log(spdlog::level::debug,
                        "[AlarmManager] chatter absorbed: pending clear canceled by re-trip: {} ({})", tagPath,
                        limitKey);
            }
        } else if (hasLive) {
            // The record is inactive but unacknowledged. It is reused under its existing id, hence
            // an update instead of an insert, and it goes back into alarm at once without another
            // active delay.
            if (hasTimer) pendingTimers_.erase(timer);
            AlarmRecord& r = live->second;
            r.active = true;
            r.state = AlarmState::Unacknowledged;
            r.activeTime = systemNow();
            cancelSiblingActivation(tagPath, limitKey, out);
            enqueuePersist(UpdateOp{r});
            out.log(spdlog::level::warn, "[AlarmManager] Alarm re-triggered: {} ({}) value={:.3f} sp={:.3f}", tagPath,
                    limitKey, v, limit.setpoint);
            out.event(r);
        } else if (hasTimer && timer->second.activation) {
            // The deadline stays where the first trip put it, so a stream of tripping values does
            // not postpone the activation.
            timer->second.lastValue = v;
        } else if (limit.activeDelayMs <= 0) {
            if (hasTimer) pendingTimers_.erase(timer);
            AlarmRecord r = buildAlarmRecord(tagPath, limitKey, limit, mode, systemNow());
            // The map gets its record before the sibling's delay is canceled and the write is
            // queued; the local record is moved into the event last, since nothing may read it
            // afterwards.
            liveAlarms_.emplace(key, r);
            cancelSiblingActivation(tagPath, limitKey, out);
            enqueuePersist(InsertOp{r});
            out.log(spdlog::level::warn, "[AlarmManager] Alarm triggered: {} ({}) value={:.3f} sp={:.3f}", tagPath,
                    limitKey, v, limit.setpoint);
            out.event(std::move(r));
        } else {
            // The deadline is fixed here from the delay in force now, and the limit travels with
            // the timer for use in commitPending.
            pendingTimers_.insert_or_assign(
                key, PendingTimer{tagPath, limitKey, limit, v, true, deadlineAfter(monotonicNow(), limit.activeDelayMs)});
            // The timer thread may be waiting without a time limit or for a later deadline, so it
            // has to compute its wait anew.
            out.wakeTimer = true;
            out.log(spdlog::level::debug, "[AlarmManager] pending activation armed: {} ({}) delay={}ms", tagPath,
                    limitKey, limit.activeDelayMs);
        }
    } else if (hasTimer && timer->second.activation) {
        // One value that does not trip ends the activation; the deadband plays no part. With
        // setpoint 80 and a 5 s delay, the values 81, 79, 81 start a new 5 s at the third.
        pendingTimers_.erase(timer);
        out.log(spdlog::level::debug, "[AlarmManager] chatter absorbed: pending activation canceled: {} ({})", tagPath,
                limitKey);
    } else if (hasLive && live->second.active) {
        const bool clears = clearConditionHolds(mode, v, limit);
        // For a clear, the value must stay beyond the deadband throughout the delay. With setpoint
        // 80 and deadband 2, 77 arms the clear and 79 cancels it.
        if (!clears) {
            if (hasTimer) {
                pendingTimers_.erase(timer);
                out.log(spdlog::level::debug,
                        "[AlarmManager] chatter absorbed: pending clear canceled, condition did not persist: {} ({})",
                        tagPath, limitKey);
            }
        } else if (hasTimer) {
            timer->second.lastValue = v;
        } else if (limit.clearDelayMs <= 0) {
            clearAlarm(live, out);
        } else {
            pendingTimers_.insert_or_assign(
                key, PendingTimer{tagPath, limitKey, limit, v, false, deadlineAfter(monotonicNow(), limit.clearDelayMs)});
            out.wakeTimer = true;
            out.log(spdlog::level::debug, "[AlarmManager] pending clear armed: {} ({}) delay={}ms", tagPath, limitKey,
                    limit.clearDelayMs);
        }
    }
    out.adopt(eventCallback_);
    lock.unlock();
    finish(out);
}

// Called with stateLock_ held exclusively when a hiHi or loLo alarm becomes active.
void AlarmManager::cancelSiblingActivation(const std::string& tagPath, const std::string& limitKey, Outcome& out) {
    // Also called for hi and lo, which have no milder neighbour and return here.
    const char* sibling = siblingOf(limitKey);
    if (!sibling) return;
    auto timer = pendingTimers_.find(alarmKey(tagPath, sibling));
    // Stops a pending activation only. A mild alarm that is already active stays active.
    if (timer == pendingTimers_.end() || !timer->second.activation) return;
    auto config = configs_.find(tagPath);
    if (config == configs_.end()) return;
    // Dereferencing limitOf is valid because siblingOf has already restricted both keys to the
    // four setpoint limits.
    if (!isDirectionalMode(effectiveAlarmMode(limitKey, *limitOf(config->second, limitKey))) ||
        !isDirectionalMode(effectiveAlarmMode(sibling, *limitOf(config->second, sibling))))
        return;
    out.log(spdlog::level::debug, "[AlarmManager] pending '{}' activation canceled: '{}' just went active: {}", sibling,
            limitKey, tagPath);
    pendingTimers_.erase(timer);
}

// Called with stateLock_ held exclusively; the journal update is queued here,
// the log line and the event wait in `out`.
void AlarmManager::clearAlarm(std::map<std::string, AlarmRecord>::iterator it, Outcome& out) {
    // Works on a copy because the erase below destroys the record, while the journal, the log and
    // the event still need it.
    AlarmRecord copy = it->second;
    copy.active = false;
    // An acknowledged alarm is finished once it clears and leaves the map, which invalidates `it`
    // for the caller. An unacknowledged one stays as an inactive record until somebody
    // acknowledges it.
    if (copy.state == AlarmState::Acknowledged)
        liveAlarms_.erase(it);
    else
        it->second = copy;
    enqueuePersist(UpdateOp{copy});
    if (copy.state == AlarmState::Acknowledged)
        out.log(spdlog::level::info, "[AlarmManager] Alarm cleared (acked): {} ({})", copy.tagPath, copy.limitKey);
    else
        out.log(spdlog::level::info, "[AlarmManager] Alarm cleared (unacked): {} ({}) \u2014 awaiting acknowledgment.",
                copy.tagPath, copy.limitKey);
    out.event(std::move(copy));
}

// Called with stateLock_ held exclusively after new limits were installed:
// an alarm whose limit is now disabled clears, and its pending timer goes.
void AlarmManager::clearDisabledLimits(Outcome& out) {
    for (auto it = pendingTimers_.begin(); it != pendingTimers_.end();) {
        auto config = configs_.find(it->second.tagPath);
        // Null when the tag has no configuration or the key is not a setpoint limit; such timers
        // are kept.
        const AlarmLimitConfig* limit = config == configs_.end() ? nullptr : limitOf(config->second, it->second.limitKey);
        if (limit && !limit->enabled)
            it = pendingTimers_.erase(it);
        else
            ++it;
    }
    for (auto it = liveAlarms_.begin(); it != liveAlarms_.end();) {
        // Taken before clearAlarm, which may erase `it`. Erasing from a std::map leaves the other
        // iterators valid.
        auto next = std::next(it);
        const AlarmRecord& r = it->second;
        // Inactive records are treated as having no configuration, so they drop through untouched.
        auto config = r.active ? configs_.find(r.tagPath) : configs_.end();
        const AlarmLimitConfig* limit = config == configs_.end() ? nullptr : limitOf(config->second, r.limitKey);
        if (limit && !limit->enabled) {
            // Logged before clearAlarm because `r` refers to the map entry that may be erased
            // there.
            out.log(spdlog::level::info, "[AlarmManager] Alarm cleared because its limit is disabled: {} ({})",
                    r.tagPath, r.limitKey);
            clearAlarm(it, out);
        }
        it = next;
    }
}

// Finishes one expired delay. processDueTimers has already taken the timer out of pendingTimers_
// and released the lock, so the state may have changed since and is checked again.
void AlarmManager::commitPending(const PendingTimer& timer) {
    const std::string key = alarmKey(timer.tagPath, timer.limitKey);
    const AlarmMode mode = effectiveAlarmMode(timer.limitKey, timer.config);
    Outcome out;
    std::unique_lock lock(stateLock_);
    if (timer.activation) {
        // A record that appeared in the meantime, active or not, already represents this alarm.
        if (liveAlarms_.contains(key)) return;
        // Catches a severe alarm that became active after this timer left the map, where
        // cancelSiblingActivation could no longer find it.
        if (const char* severe = severeSiblingOf(timer.limitKey)) {
            auto severeLive = liveAlarms_.find(alarmKey(timer.tagPath, severe));
            auto config = configs_.find(timer.tagPath);
            if (severeLive != liveAlarms_.end() && severeLive->second.active && config != configs_.end() &&
                isDirectionalMode(effectiveAlarmMode(severe, *limitOf(config->second, severe))) &&
                isDirectionalMode(mode)) {
                out.log(spdlog::level::debug,
                        "[AlarmManager] pending '{}' activation dropped at commit: '{}' is active: {}", timer.limitKey,
                        severe, timer.tagPath);
                lock.unlock();
                return finish(out);
            }
        }
        AlarmRecord r = buildAlarmRecord(timer.tagPath, timer.limitKey, timer.config, mode, systemNow());
        liveAlarms_.emplace(key, r);
        cancelSiblingActivation(timer.tagPath, timer.limitKey, out);
        enqueuePersist(InsertOp{r});
        out.log(spdlog::level::warn, "[AlarmManager] Alarm activated after {}ms active delay: {} ({}) value={:.3f}",
                timer.config.activeDelayMs, timer.tagPath, timer.limitKey, timer.lastValue);
        out.event(std::move(r));
    } else {
        auto live = liveAlarms_.find(key);
        // The alarm was already cleared or removed by another path, so there is nothing left to
        // commit.
        if (live == liveAlarms_.end() || !live->second.active) return;
        out.log(spdlog::level::info, "[AlarmManager] Alarm clear committed after {}ms clear delay: {} ({})",
                timer.config.clearDelayMs, timer.tagPath, timer.limitKey);
        clearAlarm(live, out);
    }
    out.adopt(eventCallback_);
    lock.unlock();
    finish(out);
}

// Returns the earliest moment the timer thread has work, as monotonic ns, or nothing when no delay
// runs and no shelf exists.
std::optional<std::int64_t> AlarmManager::nextWakeNs() {
    std::shared_lock lock(stateLock_);
    std::optional<std::int64_t> wake;
    if (pendingTimers_.empty() && shelves_.empty()) return wake;
    const std::int64_t monoNow = monotonicNow();
    for (const auto& [key, timer] : pendingTimers_)
        if (!wake || timer.deadline < *wake) wake = timer.deadline;
    if (!shelves_.empty()) {
        const std::int64_t sysNow = systemNow();
        for (const auto& [key, shelf] : shelves_) {
            // Shelves expire by the system clock in 100 ns ticks, so the remaining time is
            // converted to the monotonic scale: 30,000,000 ticks left are 3 s, or 3,000,000,000
            // ns. An overdue shelf has 0 left and is due now.
            const std::int64_t leftTicks = shelf.expiresAt > sysNow ? shelf.expiresAt - sysNow : 0;
            const std::int64_t leftNs =
                leftTicks > std::numeric_limits<std::int64_t>::max() / 100 ? std::numeric_limits<std::int64_t>::max() / 2
                                                                           : leftTicks * 100;
            const std::int64_t at = monoNow + leftNs;
            if (!wake || at < *wake) wake = at;
        }
    }
    return wake;
}

void AlarmManager::processDueTimers() {
    std::vector<PendingTimer> due;
    {
        std::unique_lock lock(stateLock_);
        const std::int64_t now = monotonicNow();
        for (auto it = pendingTimers_.begin(); it != pendingTimers_.end();) {
            if (it->second.deadline <= now) {
                // Due timers are moved out under the lock and committed after its release, because
                // commitPending locks stateLock_ itself.
                due.push_back(std::move(it->second));
                it = pendingTimers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& timer : due) commitPending(timer);
    // Runs on each pass, even without due timers, since the wake may have been for a shelf.
    expireShelves(systemNow());
}

void AlarmManager::delayTimerLoop() {
    // One day in ns. A saturated deadline would otherwise be handed to wait_for, which adds it to
    // the current time. After a day the loop simply computes the wait again.
    constexpr std::int64_t kMaxWaitNs = 86'400'000LL * 1'000'000;
    std::unique_lock lock(timerMutex_);
    while (timerRunning_) {
        // Read before the scan, so a wake signalled afterwards makes the count differ and ends the
        // wait at once.
        const std::uint32_t seen = timerWakeCount_;
        std::optional<std::int64_t> wake;
        bool failed = false;
        try {
            // Takes stateLock_ while timerMutex_ is held. Code holding stateLock_ must therefore
            // not wait for timerMutex_, or the two threads could block each other.
            wake = nextWakeNs();
        } catch (const std::exception& e) {
            failed = true;
            spdlog::error("[AlarmManager] Delay timer failed: {}", platform::sanitizedForLog(e.what()));
        }
        const auto woken = [&] { return timerWakeCount_ != seen || !timerRunning_; };
        if (wake) {
            const std::int64_t left = std::min(*wake - monotonicNow(), kMaxWaitNs);
            if (left > 0) timerCv_.wait_for(lock, std::chrono::nanoseconds(left), woken);
        } else if (failed) {
            // After a failed scan an empty `wake` does not mean that nothing is pending, so the
            // wait is limited and the scan repeated.
            timerCv_.wait_for(lock, std::chrono::milliseconds(timerIdleWaitMs_), woken);
        } else {
            // Nothing pending: every new delay or shelf wakes the timer.
            timerCv_.wait(lock, woken);
        }
        lock.unlock();
        if (!timerRunning_) break;
        // An exception leaving the thread function would end the process; logging it keeps the
        // delays running.
        try {
            processDueTimers();
        } catch (const std::exception& e) {
            spdlog::error("[AlarmManager] Delay timer failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[AlarmManager] Delay timer failed: unknown exception");
        }
        lock.lock();
    }
}

}  // namespace ostrel::core
