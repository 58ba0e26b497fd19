#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/TagsChangedHook.h"
#include "app/ResourceGrowth.h"
#include "core/DeviceCommsStatus.h"
#include "core/TagValue.h"

namespace ostrel::core {
class TagManager;
class InternalProvider;
}  // namespace ostrel::core

namespace ostrel::app {

// The gateway's own health as tags of the SYSTEM provider: a heartbeat,
// process measurements with their growth verdicts, and four comms tags per
// device connection under [SYSTEM]Devices/<device>/.
class SystemTagPublisher {
public:
    using StatusSource = std::function<std::vector<core::DeviceCommsStatus>()>;
    using SystemClock = std::function<core::Ticks()>;

    // Intervals of at least 1 s (heartbeat, metrics) and 1 ms (devices).
    // `clock` gives the time written with every value; tests pass their own.
    SystemTagPublisher(core::TagManager& tagManager, std::filesystem::path systemDb,
                       std::chrono::seconds heartbeatInterval, std::chrono::seconds metricsInterval,
                       std::chrono::milliseconds deviceInterval, SystemClock clock = {});
    ~SystemTagPublisher();
    SystemTagPublisher(const SystemTagPublisher&) = delete;
    SystemTagPublisher& operator=(const SystemTagPublisher&) = delete;

    // Registers the provider and its seed tags and starts both threads.
    // Throws when the provider or its store cannot be set up.
    void start();
    // Stops and joins both threads; the SYSTEM tags keep their last values.
    void stop();
    bool running() const { return running_; }

    // The devices' comms states; an empty source switches the device cycles off.
    void setDeviceStatusSource(StatusSource source);
    // Told the comms tags a device's arrival made and its departure took away (full paths),
    // after the device cycle that did it, on its thread.
    using TagsChangedListener = core::TagsChangedHook;
    void setTagsChangedListener(TagsChangedListener listener);

    // One pass of each loop; the threads call these, tests call them directly.
    void runDeviceCycle();
    void runMetricsPass();

    // The tag segment of a device name: control bytes and . / [ \ ] become
    // "_", then blanks are trimmed. May be empty.
    static std::string deviceSegment(const std::string& deviceName);

    static constexpr const char* kDevicesFolder = "Devices";

private:
    struct DeviceTagState {
        std::string deviceName;
        bool connected = false;
        std::string state;
        std::string lastError;
        core::Ticks lastSeenConnected = 0;
        core::Ticks lastGoodRefreshed = 0;
        std::int64_t lastGoodTimeMs = 0;
        std::int32_t missedCycles = 0;
    };

    void heartbeatLoop(std::stop_token stop);
    void deviceLoop(std::stop_token stop);
    void write(const std::string& fullPath, core::TagValue value, core::Ticks time);
    void publishStatus();
    void publishIfChanged(const std::string& fullPath, const core::TagValue& value, core::Ticks time);
    void publishDevice(const std::string& segment, const DeviceTagState& state, core::Ticks time, bool withError);
    bool createDevice(const std::string& segment, DeviceTagState& state, core::Ticks time);
    void removeDevice(const std::string& segment);
    void announceTags(std::vector<std::string> paths);
    void warnOnce(const std::string& name, const std::function<void()>& log);
    void announceTrend(const char* word, const ResourceTrend& trend, bool& announced);
    core::Ticks now() const;

    core::TagManager& tagManager_;
    std::filesystem::path systemDb_;
    std::chrono::seconds heartbeatInterval_;
    std::chrono::seconds metricsInterval_;
    std::chrono::milliseconds deviceInterval_;
    SystemClock clock_;
    std::shared_ptr<core::InternalProvider> provider_;
    std::jthread heartbeatThread_;
    std::jthread deviceThread_;
    bool running_ = false;

    std::mutex sourceLock_;
    StatusSource source_;
    std::mutex listenerLock_;
    TagsChangedListener tagsChanged_;

    std::mutex deviceStateLock_;
    std::unordered_map<std::string, DeviceTagState> devices_;
    std::unordered_set<std::string> warnedDevices_;

    std::mutex deviceWaitLock_;
    std::condition_variable_any deviceWake_;
    std::mutex heartbeatWaitLock_;
    std::condition_variable_any heartbeatWake_;

    // Used by the heartbeat thread alone.
    MemoryGrowthDetector memoryDetector_;
    ResourceTrend threadTrend_;
    ResourceTrend handleTrend_;
    ResourceTrend subscriptionTrend_;
    bool memoryAnnounced_ = false;
    bool threadsAnnounced_ = false;
    bool handlesAnnounced_ = false;
    bool subscriptionsAnnounced_ = false;
    std::int64_t cpuSampleNs_ = 0;
    std::int64_t cpuTimeNs_ = 0;
};

}  // namespace ostrel::app
