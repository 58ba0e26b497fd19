/*
 * Gathers the gateway's health figures and publishes them as one snapshot for other threads to
 * read. The worker in ResourceMonitor::loop calls sample, which asks the configured sources and
 * the platform for values and lays the system tags on top, then hands the result to
 * publishGatewayStatus. Readers get a copy from currentGatewayStatus, so they do not wait for a
 * sample in progress. Separate mutexes guard the published status, the sources, the sampling
 * baselines and the worker's wait.
 */
#include "server/system/GatewayStatus.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/ProcessMetrics.h"
#include "platform/SystemInfo.h"

namespace ostrel::api {

namespace {

std::mutex g_statusMutex;
GatewayStatus g_status;

// The type must match exactly, as nothing is converted: an int64 value read for an int32 field
// leaves that field at its default.
template <class T, class Out>
void copyIf(const std::optional<SystemTagValue>& value, Out& out) {
    if (value && std::holds_alternative<T>(*value)) out = std::get<T>(*value);
}

}  // namespace

void publishGatewayStatus(GatewayStatus status) {
    std::lock_guard lock(g_statusMutex);
    g_status = std::move(status);
}

GatewayStatus currentGatewayStatus() {
    std::lock_guard lock(g_statusMutex);
    return g_status;
}

// CPU time is in units of 100 ns: 5,000,000 units are 0.5 s, which over 2 s of wall time gives 25.
// Several busy cores add up to more than 100.
double cpuPercentBetween(std::int64_t cpuDelta100ns, double wallSeconds) {
    if (wallSeconds < 0.01) return 0;
    const double percent = static_cast<double>(cpuDelta100ns) * 1e-7 / wallSeconds * 100.0;
    return std::clamp(percent, 0.0, 9999.0);
}

std::pair<std::int32_t, std::int32_t> countDevices(const nlohmann::json& statusList) {
    std::int32_t connected = 0, total = 0;
    if (!statusList.is_array()) return {0, 0};
    for (const auto& entry : statusList) {
        if (!entry.is_object()) continue;
        // An entry without a boolean "connected" still counts towards the total; an entry that is
        // not an object counts nowhere.
        ++total;
        const auto it = entry.find("connected");
        if (it != entry.end() && it->is_boolean() && it->get<bool>()) ++connected;
    }
    return {connected, total};
}

void applySystemTags(GatewayStatus& s, const std::function<std::optional<SystemTagValue>(const std::string&)>& readTag) {
    if (!readTag) return;
    copyIf<std::int32_t>(readTag("[SYSTEM]HandleCount"), s.handleCount);
    copyIf<double>(readTag("[SYSTEM]MemoryTrendMbPerHour"), s.memoryTrendMbPerHour);
    copyIf<std::string>(readTag("[SYSTEM]ResourceHealth"), s.resourceHealth);
    copyIf<std::string>(readTag("[SYSTEM]MemoryGrowthState"), s.memoryGrowthState);
    copyIf<std::string>(readTag("[SYSTEM]MemoryGrowthNote"), s.memoryGrowthNote);
    copyIf<double>(readTag("[SYSTEM]MemoryFloorMb"), s.memoryFloorMb);
    copyIf<double>(readTag("[SYSTEM]MemoryBaselineMb"), s.memoryBaselineMb);
    copyIf<double>(readTag("[SYSTEM]MemoryTrendFit"), s.memoryTrendFit);
    copyIf<std::int32_t>(readTag("[SYSTEM]MemoryTrendWindowMin"), s.memoryTrendWindowMin);
}

// The CPU baseline is taken here, so the first sample covers the time since construction. The
// thread count's time is set 10 s back, so its first reading is due at once.
ResourceMonitor::ResourceMonitor(std::chrono::steady_clock::time_point constructed)
    : constructed_(constructed),
      lastCpuWall_(std::chrono::steady_clock::now()),
      lastCpuTime_(platform::processCpuTimeNs() / 100),
      lastThreadCount_(std::chrono::steady_clock::now() - std::chrono::seconds(10)) {}

ResourceMonitor::~ResourceMonitor() {
    // stop can throw, and an exception leaving a destructor would end the process.
    try {
        stop();
    } catch (...) {
    }
}

void ResourceMonitor::setSources(StatusSources sources) {
    std::lock_guard lock(sourcesMutex_);
    sources_ = std::move(sources);
}

bool ResourceMonitor::running() const {
    return running_.load();
}

void ResourceMonitor::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { loop(); });
    spdlog::info("[RestServer] Status worker started.");
}

void ResourceMonitor::stop() {
    if (!running_.exchange(false)) return;
    {
        // Taking the mutex, even for an empty block, closes a gap: the worker could have seen
        // running_ still true but not yet be asleep, miss the notify and sleep out its 2 s.
        std::lock_guard lock(waitMutex_);
    }
    wake_.notify_all();
    // A source called by the worker could call stop, and a thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    if (thread_.joinable()) thread_.join();
    spdlog::info("[RestServer] Status worker stopped.");
}

GatewayStatus ResourceMonitor::sample() {
    StatusSources sources;
    {
        // The sources are copied so that they run without the lock; a slow one does not hold up
        // setSources.
        std::lock_guard lock(sourcesMutex_);
        sources = sources_;
    }
    GatewayStatus s;
    const auto now = std::chrono::steady_clock::now();
    s.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - constructed_).count();
    if (sources.tagCount) s.tagCount = sources.tagCount();
    if (sources.historianRunning) s.historianRunning = sources.historianRunning();
    if (sources.scriptEngineRunning) s.scriptEngineRunning = sources.scriptEngineRunning();
    if (sources.scriptEngineWedged) s.scriptEngineWedged = sources.scriptEngineWedged();
    if (sources.historianConnections) s.historianConnections = sources.historianConnections();
    if (sources.deviceStatusList) std::tie(s.devicesConnected, s.deviceTotal) = countDevices(sources.deviceStatusList());

    {
        std::lock_guard lock(sampleMutex_);
        const std::int64_t cpuNow = platform::processCpuTimeNs() / 100;
        const double dt = std::chrono::duration<double>(now - lastCpuWall_).count();
        s.cpuPercent = cpuPercentBetween(cpuNow - lastCpuTime_, dt);
        // After too short an interval the baseline stays, so the next sample measures the whole
        // span and no CPU time is lost.
        if (dt >= 0.01) {
            lastCpuWall_ = now;
            lastCpuTime_ = cpuNow;
        }
        // Read again after 10 s at the earliest, but at each sample while no count is known. A
        // failed reading keeps the old count and is retried next time.
        if (cachedThreads_ == 0 || now - lastThreadCount_ >= std::chrono::seconds(10)) {
            if (const auto n = platform::processThreadCount(); n > 0) {
                cachedThreads_ = n;
                lastThreadCount_ = now;
            }
        }
        s.threadCount = cachedThreads_;
    }
    // Shifting by 20 turns bytes into whole MiB, rounded down: 157,286,400 becomes 150.
    s.memoryMb = static_cast<std::int32_t>(platform::residentSetBytes() >> 20);
    s.processId = static_cast<std::int32_t>(platform::currentProcessId());
    s.osName = platform::operatingSystemName();
    if (sources.gatewayName) {
        try {
            // A failing name source costs just the name; the rest of the sample is kept.
            s.name = sources.gatewayName();
        } catch (...) {
            s.name.clear();
        }
    }
    applySystemTags(s, sources.readTag);
    return s;
}

void ResourceMonitor::loop() {
    while (running_.load()) {
        publishGatewayStatus(sample());
        std::unique_lock lock(waitMutex_);
        wake_.wait_for(lock, std::chrono::seconds(2), [this] { return !running_.load(); });
    }
}

}  // namespace ostrel::api
