#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::api {

// The gateway's status as the resource monitor last sampled it.
struct GatewayStatus {
    std::int64_t uptimeSeconds = 0;
    std::int32_t tagCount = 0;
    bool historianRunning = false;
    bool scriptEngineRunning = false;
    // A script stuck in native code holds the interpreter; no script work is taken.
    bool scriptEngineWedged = false;
    std::int32_t devicesConnected = 0;
    std::int32_t deviceTotal = 0;
    double cpuPercent = 0;
    std::int32_t memoryMb = 0;
    std::int32_t threadCount = 0;
    std::int32_t processId = 0;
    std::string osName;
    std::string name;
    std::map<std::string, bool> historianConnections;
    std::int32_t handleCount = 0;
    double memoryTrendMbPerHour = 0;
    std::string resourceHealth = "ok";
    std::string memoryGrowthState = "learning";
    std::string memoryGrowthNote;
    double memoryFloorMb = 0;
    double memoryBaselineMb = 0;
    double memoryTrendFit = 0;
    std::int32_t memoryTrendWindowMin = 0;
};

void publishGatewayStatus(GatewayStatus status);
GatewayStatus currentGatewayStatus();

// A system tag's value, in the tag engine's value order.
using SystemTagValue = std::variant<bool, std::int32_t, std::int64_t, float, double, std::string>;

// What the monitor reads of other components; an empty function means the
// component is not there.
struct StatusSources {
    std::function<std::int32_t()> tagCount;
    std::function<bool()> historianRunning;
    std::function<bool()> scriptEngineRunning;
    std::function<bool()> scriptEngineWedged;
    std::function<std::map<std::string, bool>()> historianConnections;
    std::function<nlohmann::json()> deviceStatusList;
    std::function<std::optional<SystemTagValue>(const std::string& path)> readTag;
    // The gateway name from the project file; may throw.
    std::function<std::string()> gatewayName;
};

// Percent of one core used between two CPU-time readings; 0 for readings
// less than 10 ms apart, at most 9999.
double cpuPercentBetween(std::int64_t cpuDelta100ns, double wallSeconds);
// (connected, total) of a device status list.
std::pair<std::int32_t, std::int32_t> countDevices(const nlohmann::json& statusList);
// Copies the system tags that hold the expected type.
void applySystemTags(GatewayStatus& status,
                     const std::function<std::optional<SystemTagValue>(const std::string&)>& readTag);

// Samples the process and the sources every 2 seconds into the published
// status, on a thread of its own.
class ResourceMonitor {
public:
    explicit ResourceMonitor(std::chrono::steady_clock::time_point constructed);
    ~ResourceMonitor();
    ResourceMonitor(const ResourceMonitor&) = delete;
    ResourceMonitor& operator=(const ResourceMonitor&) = delete;

    void setSources(StatusSources sources);
    void start();
    // Ends the worker at once, also in the middle of its wait.
    void stop();
    bool running() const;

    GatewayStatus sample();

private:
    void loop();

    std::chrono::steady_clock::time_point constructed_;
    std::mutex sourcesMutex_;
    StatusSources sources_;

    std::mutex sampleMutex_;
    std::chrono::steady_clock::time_point lastCpuWall_;
    std::int64_t lastCpuTime_ = 0;
    std::int32_t cachedThreads_ = 0;
    std::chrono::steady_clock::time_point lastThreadCount_;

    std::atomic<bool> running_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace ostrel::api
