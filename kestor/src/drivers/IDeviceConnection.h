#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {
class TagManager;
}

namespace ostrel::drivers {

// One node of a device browse, as the device API sends it.
struct DeviceNodeInfo {
    std::string name;
    std::string path;
    std::string dataType;
    bool isFolder = false;
};

// A field device as the rest of the gateway sees it: it owns the link, feeds its tags, forwards
// writes, can be browsed and reports its health. Health queries are safe while the
// connection's own worker runs and never call back into the manager.
class IDeviceConnection {
public:
    virtual ~IDeviceConnection() = default;

    // Starts (or restarts) the worker and returns without waiting for the device.
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // Whether the device delivers data now; decides the comms state.
    virtual bool isCommunicating() const = 0;
    virtual const std::string& name() const = 0;
    virtual std::string driverType() const = 0;
    virtual void setTagManager(std::shared_ptr<core::TagManager> tagManager) = 0;
    virtual std::vector<DeviceNodeInfo> browseNodeOnce(const std::string& path) = 0;
    virtual std::string lastError() const = 0;
    virtual std::int64_t lastAttemptMs() const = 0;
    virtual bool firstScanDone() const = 0;
    virtual nlohmann::json configJson() const = 0;
    // Members in the order clients are sent them.
    virtual nlohmann::ordered_json statusJson() const = 0;
};

}  // namespace ostrel::drivers
