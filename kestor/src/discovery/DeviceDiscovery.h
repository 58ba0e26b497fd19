#pragma once
// Scans on worker threads of their own (two at most), owned and joined at
// stop, and the gateway's first-run state beside the project file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "discovery/DiscoveryRequest.h"

namespace ostrel::security {
class AuditLogger;
}
namespace ostrel::drivers {
class DeviceConnectionManager;
}

namespace ostrel::drivers::discovery {

struct DiscoveryTransports;

struct ScanCaller {
    std::string username;
    std::string role;
    std::string clientAddress;
};

// Sends the scan's HTTP reply; called at most once, never after stop().
using ScanReply = std::function<void(int status, const nlohmann::json& body)>;

enum class ScanStart { Started, Busy, ThreadFailed };

class DeviceDiscovery {
public:
    static void configure(security::AuditLogger* audit, DeviceConnectionManager* devices, std::string projectPath);
    static ScanStart startScan(DiscoveryRequest request, ScanCaller caller, ScanReply reply);
    // Tells running scans to stop, waits up to `wait` for them, then joins
    // every scan thread; replies not sent by then are dropped.
    static void stop(std::chrono::milliseconds wait);

    static bool isFirstRunPending();
    static void dismissFirstRun(const std::string& by);

    // Replaces the network operations of later scans (tests).
    static void setTransports(const DiscoveryTransports& transports);
};

std::filesystem::path firstRunStatePath(const std::string& projectPath);
bool readFirstRunHandled(const std::string& projectPath);
void writeFirstRunState(const std::string& projectPath, const std::string& by, const std::string& how);

}  // namespace ostrel::drivers::discovery
