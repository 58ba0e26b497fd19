/*
 * Publishes the program's own health and the connection state of its devices as tags of a SYSTEM
 * provider. start() registers the provider and its seed tags, then runs two threads. The heartbeat
 * thread counts beats and, on every few of them, samples CPU, memory and counts and feeds the
 * growth detectors. The device thread asks a status source for the current devices and creates,
 * updates or removes four tags for each. The threads share the tag manager but sleep on their own
 * locks, and stop() ends and joins both.
 */
#include "app/SystemTagPublisher.h"

#include <algorithm>
#include <array>
#include <set>

#include <spdlog/spdlog.h>

#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "platform/LogText.h"
#include "platform/ProcessMetrics.h"

namespace ostrel::app {

using core::TagQuality;
using core::TagValue;

namespace {

// createDevice pairs these names with its values by index, so the order here and there must match.
constexpr std::array<const char*, 4> kDeviceTags{"Connected", "LastGoodTime", "State", "LastError"};
// Starts with a dash because it continues the words "not a diagnosis" in both growth warnings.
constexpr const char* kGrowthClosing =
    " — to find the cause, run a diagnostic build (address and leak sanitizers) against the same plant load.";

// Sampling uses the steady clock, so setting the system time cannot distort CPU load or growth
// rates. Tag timestamps come from now() instead.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A deadline that saturates instead of overflowing.
template <class Duration>
std::chrono::steady_clock::time_point deadlineAfter(Duration d) {
    const auto now = std::chrono::steady_clock::now();
    if (d > std::chrono::steady_clock::time_point::max() - now) return std::chrono::steady_clock::time_point::max();
    return now + d;
}

// Path relative to the provider, as registerTagInProvider takes it. Writing, reading and removing
// go through the full path with the [SYSTEM] prefix.
std::string deviceTagPath(const std::string& segment, const char* name) {
    return std::string(SystemTagPublisher::kDevicesFolder) + "/" + segment + "/" + name;
}

std::string fullDeviceTagPath(const std::string& segment, const char* name) {
    return "[SYSTEM]" + deviceTagPath(segment, name);
}

struct SeedTag {
    const char* path;
    TagValue value;
};

// Each seed also fixes the type of its tag before the first measurement: Heartbeat starts as a
// 32-bit integer and CpuPercent as a double, the types that the heartbeat loop writes later.
std::vector<SeedTag> seedTags() {
    return {
        {"Status", std::string("System Online")},
        {"Heartbeat", std::int32_t{0}},
        {"CpuPercent", 0.0},
        {"MemoryMb", std::int32_t{0}},
        {"ThreadCount", std::int32_t{0}},
        {"HandleCount", std::int32_t{0}},
        {"TagCount", std::int32_t{0}},
        {"SubscriptionCount", std::int32_t{0}},
        {"MemoryTrendMbPerHour", 0.0},
        {"ResourceHealth", std::string("ok")},
        {"MemoryGrowthState", std::string("learning")},
        {"MemoryGrowthNote", std::string()},
        {"MemoryFloorMb", 0.0},
        {"MemoryBaselineMb", 0.0},
        {"MemoryTrendFit", 0.0},
        {"MemoryTrendWindowMin", std::int32_t{0}},
    };
}

}  // namespace

// Intervals below the minimum are raised to it: one second for heartbeat and metrics, one
// millisecond for devices. The heartbeat loop divides by the heartbeat interval and relies on it
// not being zero.
SystemTagPublisher::SystemTagPublisher(core::TagManager& tagManager, std::filesystem::path systemDb,
                                       std::chrono::seconds heartbeatInterval, std::chrono::seconds metricsInterval,
                                       std::chrono::milliseconds deviceInterval, SystemClock clock)
    : tagManager_(tagManager),
      systemDb_(std::move(systemDb)),
      heartbeatInterval_(std::max(heartbeatInterval, std::chrono::seconds(1))),
      metricsInterval_(std::max(metricsInterval, std::chrono::seconds(1))),
      deviceInterval_(std::max(deviceInterval, std::chrono::milliseconds(1))),
      clock_(std::move(clock)),
      threadTrend_(2000, 12, 1800, 2.0, 8.0, 0.6),
      handleTrend_(2000, 12, 1800, 8.0, 32.0, 0.6),
      subscriptionTrend_(2000, 12, 1800, 2.0, 8.0, 0.6) {}

// The threads work on this object's members, so they must be joined before the members go.
SystemTagPublisher::~SystemTagPublisher() {
    stop();
}

core::Ticks SystemTagPublisher::now() const {
    return clock_ ? clock_() : core::nowTicks();
}

// The order matters: the provider must be registered before its tags, and the tags must exist
// before the threads write to them.
void SystemTagPublisher::start() {
    if (running_) {
        spdlog::warn("[SystemTagPublisher] start() called twice — ignoring.");
        return;
    }
    auto provider = std::make_shared<core::InternalProvider>("SYSTEM", systemDb_);
    // Captures the bus pointer and not this object, because the tag manager shares ownership of
    // the provider. The bus has to stay alive as long as the provider can report changes; without
    // a bus the events are dropped.
    provider->setChangeCallback([bus = tagManager_.eventBus()](const core::TagChangeEvent& e) {
        if (bus) bus->publish(e);
    });
    provider->start();
    tagManager_.registerProvider("SYSTEM", provider);
    provider_ = std::move(provider);

    const core::Ticks t = now();
    for (const auto& seed : seedTags())
        tagManager_.registerTagInProvider("SYSTEM", seed.path, {seed.value, TagQuality::Good, t}, false, "",
                                          core::Reregistration::KeepLive);
    // The 16 is written by hand and has to follow the entries in seedTags().
    spdlog::debug("[SystemTagPublisher] SYSTEM provider registered with 16 seed tags.");
    publishStatus();

    heartbeatThread_ = std::jthread([this](std::stop_token stop) { heartbeatLoop(stop); });
    deviceThread_ = std::jthread([this](std::stop_token stop) { deviceLoop(stop); });
    running_ = true;
    spdlog::info("[SystemTagPublisher] Heartbeat thread started (heartbeat={}s, metrics={}s).",
                 heartbeatInterval_.count(), metricsInterval_.count());
}

// May be called repeatedly, and a pass already under way is finished first. It must not be called
// from the status source or the tags listener, which run on the device thread: that thread would
// then join itself. The tags stay registered with their last values.
void SystemTagPublisher::stop() {
    if (!running_) return;
    // Both stop requests first, so neither sleep is waited out.
    heartbeatThread_.request_stop();
    deviceThread_.request_stop();
    if (heartbeatThread_.joinable()) heartbeatThread_.join();
    if (deviceThread_.joinable()) deviceThread_.join();
    running_ = false;
}

// The cycle works on a copy, so the previous source may still be running when this returns. With
// an empty source the cycles do nothing and existing device tags keep their values.
void SystemTagPublisher::setDeviceStatusSource(StatusSource source) {
    std::lock_guard lock(sourceLock_);
    source_ = std::move(source);
}

void SystemTagPublisher::setTagsChangedListener(TagsChangedListener listener) {
    std::lock_guard lock(listenerLock_);
    tagsChanged_ = std::move(listener);
}

void SystemTagPublisher::announceTags(std::vector<std::string> paths) {
    if (paths.empty()) return;
    TagsChangedListener listener;
    {
        // The listener is copied and called outside the lock, so it can itself replace the
        // listener without blocking.
        std::lock_guard lock(listenerLock_);
        listener = tagsChanged_;
    }
    core::announceChangedTags(listener, std::move(paths), "SystemTagPublisher");
}

void SystemTagPublisher::write(const std::string& fullPath, TagValue value, core::Ticks time) {
    tagManager_.writeTag(fullPath, {std::move(value), TagQuality::Good, time});
}

void SystemTagPublisher::publishStatus() {
    write("[SYSTEM]Status", std::string("System Online"), now());
}

// Sleeps first, so the first beat comes one interval after the start. The CPU readings taken
// before the loop give the first percentage a starting point.
void SystemTagPublisher::heartbeatLoop(std::stop_token stop) {
    spdlog::debug("[SystemTagPublisher] Heartbeat loop entered.");
    cpuSampleNs_ = monotonicNs();
    cpuTimeNs_ = platform::processCpuTimeNs();
    // Metrics run on whole beats, rounded down: 10 s of metrics over 3 s of heartbeat gives 3, a
    // pass every 9 s. A metrics interval shorter than the heartbeat would give 0 and break the
    // modulo below, hence the minimum of 1.
    const std::int64_t divisor = std::max<std::int64_t>(1, metricsInterval_.count() / heartbeatInterval_.count());
    std::int32_t beats = 0;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(heartbeatWaitLock_);
            // The predicate is never true, so a spurious wake-up goes back to sleep; only the
            // deadline or a stop request ends the wait.
            heartbeatWake_.wait_until(lock, stop, deadlineAfter(heartbeatInterval_), [] { return false; });
        }
        if (stop.stop_requested()) break;
        // The tag engine's errors must not end the heartbeat.
        try {
            ++beats;
            write("[SYSTEM]Heartbeat", beats, now());
            if (beats % divisor == 0) {
                const std::int64_t sampleNs = monotonicNs();
                const std::int64_t cpuNs = platform::processCpuTimeNs();
                const std::int64_t elapsedUs = (sampleNs - cpuSampleNs_) / 1000;
                // CPU time over elapsed time, both in microseconds: 500,000 of CPU in 1,000,000
                // elapsed gives 50. It is not divided by the number of cores, so twice as much CPU
                // time as elapsed time gives 200.
                const double percent =
                    elapsedUs > 0 ? (static_cast<double>(cpuNs - cpuTimeNs_) / 1000.0) / elapsedUs * 100.0 : 0.0;
                // Moved forward before the writes, so that a write that throws does not stretch
                // the next sample over two periods.
                cpuSampleNs_ = sampleNs;
                cpuTimeNs_ = cpuNs;
                write("[SYSTEM]CpuPercent", percent, now());
                runMetricsPass();
                publishStatus();
            }
        } catch (const std::exception& e) {
            spdlog::warn("[SystemTagPublisher] Heartbeat pass failed: {}", platform::sanitizedForLog(e.what()));
        }
    }
    spdlog::debug("[SystemTagPublisher] Heartbeat loop exiting.");
}

// Logs only on a change: one warning when growth begins and one line when it ends. The caller
// keeps a separate flag for each resource, which carries that state from pass to pass.
void SystemTagPublisher::announceTrend(const char* word, const ResourceTrend& trend, bool& announced) {
    const bool growing = trend.state() == GrowthState::Growing;
    if (growing && !announced) {
        spdlog::warn(
            "[SystemTagPublisher] Sustained {} growth: {:.2f} per hour over {} min (fit {:.2f}). This is a growth "
            "signal, not a diagnosis{}",
            word, trend.slopePerHour().value_or(0.0), trend.windowSeconds() / 60, trend.fitR2().value_or(0.0),
            kGrowthClosing);
        announced = true;
    } else if (!growing && announced) {
        spdlog::info("[SystemTagPublisher] {} growth has stopped.", word);
        announced = false;
    }
}

// All tags of a pass carry the same timestamp, so readers can match them up. New samples go into
// the detectors before their states are read, so the published report includes this pass.
void SystemTagPublisher::runMetricsPass() {
    const core::Ticks t = now();
    const std::int64_t sampleNs = monotonicNs();
    // Bytes to units of 1024 * 1024: 157,286,400 bytes gives 150.0. The MemoryMb tag drops the
    // fraction, while the detector gets the full value.
    const double memoryMb = static_cast<double>(platform::residentSetBytes()) / 1048576.0;
    const std::int32_t threads = platform::processThreadCount();
    const std::int32_t handles = platform::processHandleCount();
    const std::int32_t tagCount = tagManager_.tagCount();
    const auto* bus = tagManager_.eventBus();
    const auto subscriptions = static_cast<std::int32_t>(bus ? bus->subscriberCount() : 0);

    write("[SYSTEM]MemoryMb", static_cast<std::int32_t>(memoryMb), t);
    write("[SYSTEM]ThreadCount", threads, t);
    write("[SYSTEM]HandleCount", handles, t);
    write("[SYSTEM]TagCount", tagCount, t);
    write("[SYSTEM]SubscriptionCount", subscriptions, t);

    memoryDetector_.addSample(sampleNs, memoryMb, tagCount);
    subscriptionTrend_.add(sampleNs, subscriptions);
    // A running process has at least one thread, so 0 is no real reading. The tag still shows it,
    // but in the trend the jump back to the true count would look like growth. Subscriptions can
    // really be 0 and are always added.
    if (threads != 0) threadTrend_.add(sampleNs, threads);
    if (handles != 0) handleTrend_.add(sampleNs, handles);

    const MemoryGrowthReport report = memoryDetector_.report();
    write("[SYSTEM]MemoryTrendMbPerHour", report.slope, t);
    write("[SYSTEM]MemoryGrowthState", growthStateName(report.state), t);
    write("[SYSTEM]MemoryGrowthNote", report.note, t);
    write("[SYSTEM]MemoryFloorMb", report.floor, t);
    write("[SYSTEM]MemoryBaselineMb", report.baseline, t);
    write("[SYSTEM]MemoryTrendFit", report.r2, t);
    write("[SYSTEM]MemoryTrendWindowMin", report.windowMinutes, t);

    const bool memoryGrowing = report.state == GrowthState::Growing;
    // Same change-only logging as announceTrend, kept apart because the memory report has more
    // figures to show.
    if (memoryGrowing && !memoryAnnounced_) {
        spdlog::warn(
            "[SystemTagPublisher] Sustained memory growth: floor rising {:.1f} MB/h over {} min (fit R2 {:.2f}); "
            "window start {:.0f} MB, floor {:.0f} MB, now {:.0f} MB. Confirmed on {} consecutive checks. This is a "
            "growth signal, not a diagnosis{}",
            report.slope, report.windowMinutes, report.r2, report.baseline, report.floor, report.current,
            MemoryGrowthDetector::kConfirmationsRequired, kGrowthClosing);
        memoryAnnounced_ = true;
    } else if (!memoryGrowing && memoryAnnounced_) {
        spdlog::info("[SystemTagPublisher] Memory growth cleared: floor plateaued at {:.0f} MB.", report.floor);
        memoryAnnounced_ = false;
    }
    announceTrend("threads", threadTrend_, threadsAnnounced_);
    announceTrend("handles", handleTrend_, handlesAnnounced_);
    announceTrend("subscriptions", subscriptionTrend_, subscriptionsAnnounced_);

    // Only one cause is named, the first match in this order: when memory and threads both grow,
    // the tag reads "growing: memory".
    std::string health = "ok";
    if (subscriptionTrend_.state() == GrowthState::Growing) health = "growing: subscriptions";
    else if (memoryGrowing) health = "growing: memory";
    else if (threadTrend_.state() == GrowthState::Growing) health = "growing: threads";
    else if (handleTrend_.state() == GrowthState::Growing) health = "growing: handles";
    write("[SYSTEM]ResourceHealth", health, t);
}

// Also waits one interval before its first cycle. Nothing may escape the loop body, since an
// exception leaving a thread function terminates the process; a failed cycle is logged and the
// next one tries again.
void SystemTagPublisher::deviceLoop(std::stop_token stop) {
    spdlog::debug("[SystemTagPublisher] Device comms loop entered.");
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(deviceWaitLock_);
            deviceWake_.wait_until(lock, stop, deadlineAfter(deviceInterval_), [] { return false; });
        }
        if (stop.stop_requested()) break;
        try {
            runDeviceCycle();
        } catch (const std::exception& e) {
            spdlog::warn("[SystemTagPublisher] Device comms cycle failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::warn("[SystemTagPublisher] Device comms cycle failed (non-standard exception).");
        }
    }
    spdlog::debug("[SystemTagPublisher] Device comms loop exiting.");
}

// Turns a device name into a single path level: "PLC 1/Line.A" becomes "PLC 1_Line_A". Replacing
// comes before trimming, so a leading tab turns into an underscore and stays, while outer spaces
// are cut. The result is empty only for a name that is empty or all spaces.
std::string SystemTagPublisher::deviceSegment(const std::string& deviceName) {
    std::string segment = deviceName;
    for (char& c : segment) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the control
        // character test; the cast keeps UTF-8 letters intact.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x1F || b == 0x7F || c == '.' || c == '/' || c == '[' || c == '\\' || c == ']') c = '_';
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!segment.empty() && blank(segment.back())) segment.pop_back();
    std::size_t first = 0;
    while (first < segment.size() && blank(segment[first])) ++first;
    return segment.substr(first);
}

// Compares with the live tag rather than with the remembered state, so a value overwritten
// elsewhere or no longer of Good quality is put right. An unchanged tag keeps its old timestamp,
// which thus tells when the value last changed.
void SystemTagPublisher::publishIfChanged(const std::string& fullPath, const TagValue& value, core::Ticks time) {
    const auto current = tagManager_.readTag(fullPath);
    if (current && current->quality == TagQuality::Good && current->value == value) return;
    write(fullPath, value, time);
}

// Without withError the LastError tag keeps its text, so the last known error stays readable after
// a device drops out of the status list.
void SystemTagPublisher::publishDevice(const std::string& segment, const DeviceTagState& state, core::Ticks time,
                                       bool withError) {
    publishIfChanged(fullDeviceTagPath(segment, "Connected"), state.connected, time);
    publishIfChanged(fullDeviceTagPath(segment, "LastGoodTime"), state.lastGoodTimeMs, time);
    publishIfChanged(fullDeviceTagPath(segment, "State"), state.state, time);
    if (withError) publishIfChanged(fullDeviceTagPath(segment, "LastError"), state.lastError, time);
}

// Makes all four tags or reports failure. On an exception the tags registered so far are removed
// again, and the caller leaves the device out of devices_, so the next cycle starts over.
bool SystemTagPublisher::createDevice(const std::string& segment, DeviceTagState& state, core::Ticks time) {
    const std::array<TagValue, 4> values{state.connected, state.lastGoodTimeMs, state.state, state.lastError};
    std::vector<std::string> created;
    try {
        for (std::size_t i = 0; i < kDeviceTags.size(); ++i) {
            tagManager_.registerTagInProvider("SYSTEM", deviceTagPath(segment, kDeviceTags[i]),
                                              {values[i], TagQuality::Good, time}, false, "",
                                              core::Reregistration::KeepLive);
            created.push_back(fullDeviceTagPath(segment, kDeviceTags[i]));
        }
        for (std::size_t i = 0; i < kDeviceTags.size(); ++i)
            write(fullDeviceTagPath(segment, kDeviceTags[i]), values[i], time);
    } catch (const std::exception& e) {
        for (const auto& path : created) {
            // One removal that fails must not keep the others from being tried.
            try {
                tagManager_.removeTag(path);
            } catch (const std::exception&) {
            }
        }
        spdlog::warn("[SystemTagPublisher] Could not create comms tags for device '{}': {}",
                     platform::sanitizedForLog(state.deviceName), platform::sanitizedForLog(e.what()));
        return false;
    }
    return true;
}

void SystemTagPublisher::removeDevice(const std::string& segment) {
    for (const char* name : kDeviceTags) tagManager_.removeTag(fullDeviceTagPath(segment, name));
}

// One set serves all three messages of the cycle, so a name logs at most one of them, even if its
// reason changes later. Nothing here takes names out again.
void SystemTagPublisher::warnOnce(const std::string& name, const std::function<void()>& log) {
    if (warnedDevices_.insert(name).second) log();
}

// Brings the tags in line with one snapshot of the devices: first each reported device, then those
// that are missing from it. Tags made or removed are collected and announced together at the end.
void SystemTagPublisher::runDeviceCycle() {
    StatusSource source;
    {
        std::lock_guard lock(sourceLock_);
        source = source_;
    }
    if (!source) return;
    std::vector<core::DeviceCommsStatus> statuses;
    try {
        // Called without any of this class's locks held. A source that throws ends the cycle
        // before devices are counted as missing; an empty list, by contrast, counts every known
        // device as missing.
        statuses = source();
    } catch (const std::exception& e) {
        spdlog::warn("[SystemTagPublisher] Device status source failed: {}", platform::sanitizedForLog(e.what()));
        return;
    }

    std::unique_lock lock(deviceStateLock_);
    const core::Ticks t = now();
    std::set<std::string> seen;
    std::vector<std::string> changed;  // comms tags made or taken away
    const auto noteDevice = [&](const std::string& segment) {
        for (const char* name : kDeviceTags) changed.push_back(fullDeviceTagPath(segment, name));
    };
    for (const auto& status : statuses) {
        const std::string segment = deviceSegment(status.name);
        if (segment.empty()) {
            warnOnce(status.name, [&] {
                spdlog::warn(
                    "[SystemTagPublisher] Device name '{}' has no usable tag-path text; no comms tags published for "
                    "it.",
                    platform::sanitizedForLog(status.name));
            });
            continue;
        }
        // Names such as "A.B" and "A/B" both become "A_B". The first in the list gets the tags and
        // the later one is skipped for this cycle.
        if (!seen.insert(segment).second) {
            warnOnce(status.name, [&] {
                spdlog::warn(
                    "[SystemTagPublisher] Device '{}' maps to tag segment '{}', which another device already uses; no "
                    "comms tags published for it.",
                    platform::sanitizedForLog(status.name), platform::sanitizedForLog(segment));
            });
            continue;
        }
        if (segment != status.name) {
            warnOnce(status.name, [&] {
                spdlog::info(
                    "[SystemTagPublisher] Device '{}' publishes its comms tags as [SYSTEM]{}/{}/ (characters illegal "
                    "in a tag path replaced).",
                    platform::sanitizedForLog(status.name), kDevicesFolder, platform::sanitizedForLog(segment));
            });
        }

        if (auto it = devices_.find(segment); it != devices_.end()) {
            DeviceTagState& state = it->second;
            state.deviceName = status.name;
            // Being reported again ends the count of missed cycles, so only consecutive gaps lead
            // to removal.
            state.missedCycles = 0;
            if (status.connected) {
                state.lastSeenConnected = t;
                // While connected, LastGoodTime moves once per metrics interval and not on every
                // cycle, which spares a tag change each time. A reconnect refreshes it at once.
                // Ticks are 100 ns, 10,000,000 to the second, so 10 s is 100,000,000 ticks.
                if (!state.connected || t - state.lastGoodRefreshed >= metricsInterval_.count() * 10'000'000LL) {
                    state.lastGoodTimeMs = t / 10'000;
                    state.lastGoodRefreshed = t;
                }
            } else if (state.connected && state.lastSeenConnected != 0) {
                // On a lost connection the time is set to the last cycle that saw the device
                // connected. If it was refreshed at 0 s, last seen at 7 s and found lost at 8 s,
                // the tag goes from 0 s to 7 s.
                state.lastGoodTimeMs = state.lastSeenConnected / 10'000;
                state.lastGoodRefreshed = t;
            }
            // Must follow the block above, which compares the new status with the previous
            // state.connected.
            state.connected = status.connected;
            state.state = status.state;
            state.lastError = status.lastError;
            publishDevice(segment, state, t, true);
            continue;
        }

        DeviceTagState state;
        state.deviceName = status.name;
        state.connected = status.connected;
        state.state = status.state;
        state.lastError = status.lastError;
        state.lastGoodRefreshed = t;
        if (status.connected) {
            state.lastSeenConnected = t;
            state.lastGoodTimeMs = t / 10'000;
        }
        // The segment is already in seen but not in devices_, so a failed device is neither
        // announced nor counted as missing.
        if (!createDevice(segment, state, t)) continue;
        noteDevice(segment);
        devices_.emplace(segment, std::move(state));
        spdlog::info("[SystemTagPublisher] Publishing comms tags for device '{}' under [SYSTEM]{}/{}/.",
                     platform::sanitizedForLog(status.name), kDevicesFolder, platform::sanitizedForLog(segment));
    }

    for (auto it = devices_.begin(); it != devices_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        DeviceTagState& state = it->second;
        // The first and second missed cycle show the device as disconnected, the third removes it.
        // A short gap in the list therefore does not make its tags vanish.
        if (++state.missedCycles <= 2) {
            // Runs before connected is cleared, so only the first missed cycle after a connection
            // sets the time.
            if (state.connected && state.lastSeenConnected != 0) state.lastGoodTimeMs = state.lastSeenConnected / 10'000;
            state.connected = false;
            state.state = "disconnected";
            publishDevice(it->first, state, t, false);
            ++it;
        } else {
            removeDevice(it->first);
            noteDevice(it->first);
            spdlog::info("[SystemTagPublisher] Device '{}' is gone; removed its comms tags.",
                         platform::sanitizedForLog(state.deviceName));
            // Ends the life of state and of the key, so the removal and the log line that use them
            // come first.
            it = devices_.erase(it);
        }
    }
    // Released before announcing, so the listener does not run under the device state lock.
    lock.unlock();
    announceTags(std::move(changed));
}

}  // namespace ostrel::app
