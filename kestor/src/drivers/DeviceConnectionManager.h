#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/DeviceCommsStatus.h"
#include "drivers/IDeviceConnection.h"

namespace ostrel::core {
class DeviceTagRegistry;
class TagGroupManager;
class TagManager;
}  // namespace ostrel::core

namespace ostrel::drivers {

class DeviceConnection;

// Hands a merged OPC UA device entry to its connection: security settings and timing values.
// The settings take effect at the connection's next session.
void applyOpcUaSettings(DeviceConnection& connection, const nlohmann::json& entry,
                        const std::function<std::optional<std::string>(const std::string&)>& resolver);

// Owns every device connection: builds them from the project's device list with the inherited
// defaults, starts, replaces and stops them, wires the tag engine into them and answers status
// questions. Connections are shared-owned, so one handed out by getConnection stays alive while
// the caller uses it even when the device is removed meanwhile.
class DeviceConnectionManager {
public:
    using SecretResolver = std::function<std::optional<std::string>(const std::string&)>;

    DeviceConnectionManager() = default;
    ~DeviceConnectionManager();
    DeviceConnectionManager(const DeviceConnectionManager&) = delete;
    DeviceConnectionManager& operator=(const DeviceConnectionManager&) = delete;

    void setTagRegistry(core::DeviceTagRegistry* registry);
    void setSecretResolver(SecretResolver resolver);
    // The data directory's certificate folder, where OPC UA devices keep their files.
    void setCertificateFolder(std::filesystem::path folder);
    // Devices whose turn comes once `stopping` says the gateway stops are loaded but not
    // connected, and a connect that waits on its device (an OPC UA endpoint discovery) asks it
    // and gives up.
    void load(const std::string& projectFile, const std::function<bool()>& stopping = {});
    void setTagManager(const std::shared_ptr<core::TagManager>& tagManager);
    void setTagGroupManager(core::TagGroupManager* manager);

    bool addDevice(const nlohmann::json& entry);
    bool removeDevice(const std::string& name);
    bool replaceDevice(const std::string& name, const nlohmann::json& entry);
    void applyDeviceSettings(const nlohmann::json& document);

    std::shared_ptr<IDeviceConnection> getConnection(const std::string& name) const;
    nlohmann::ordered_json statusJson() const;
    std::vector<core::DeviceCommsStatus> commsStatuses() const;
    std::vector<std::string> pendingFirstScan() const;
    std::vector<std::string> unresolvedSecretDevices() const;
    void shutdown();

private:
    // Under the exclusive lock.
    std::shared_ptr<IDeviceConnection> createConnection(const nlohmann::json& entry);
    void recordInactiveDevice(const nlohmann::json& entry);
    static void startDevice(const std::shared_ptr<IDeviceConnection>& connection);

    mutable std::shared_mutex lock_;
    nlohmann::json deviceSettings_ = nlohmann::json::object();
    nlohmann::json opcuaDefaults_ = nlohmann::json::object();
    std::map<std::string, std::shared_ptr<IDeviceConnection>> connections_;
    std::map<std::string, std::string> inactiveDevices_;
    std::weak_ptr<core::TagManager> tagManager_;
    core::DeviceTagRegistry* tagRegistry_ = nullptr;
    core::TagGroupManager* tagGroupManager_ = nullptr;
    SecretResolver secretResolver_;
    std::filesystem::path certificateFolder_;
    std::vector<std::string> unresolvedSecretNames_;
    // From load: whether the gateway stops, for connects that may wait on a device.
    std::function<bool()> stopping_;
};

}  // namespace ostrel::drivers
