#include "drivers/DeviceConnectionManager.h"

#include <algorithm>
#include <format>

#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "drivers/ConnectionDefaults.h"
#include "drivers/DriverFactory.h"
#include "drivers/PolledDeviceConnection.h"
#include "drivers/opcua/DeviceConnection.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

std::int32_t numberOr(const nlohmann::json& entry, const char* key, std::int32_t fallback) {
    if (!entry.contains(key) || !entry[key].is_number()) return fallback;
    double v = entry[key].get<double>();
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Common keys of a device entry must have their JSON types; a wrongly typed one makes the whole
// entry unusable rather than stopping the load. Returns why, or nothing.
std::optional<std::string> typeProblem(const nlohmann::json& entry) {
    if (!entry.is_object()) return "the entry is not a JSON object";
    for (const char* key : {"name", "driver", "endpoint"})
        if (entry.contains(key) && !entry[key].is_string()) return std::format("\"{}\" must be a string", key);
    if (entry.contains("enabled") && !entry["enabled"].is_boolean()) return "\"enabled\" must be a boolean";
    for (const char* key : {"pollRateMs", "reconnectDelayMs", "timeoutMs"})
        if (entry.contains(key) && !entry[key].is_number()) return std::format("\"{}\" must be a number", key);
    return std::nullopt;
}

std::string entryName(const nlohmann::json& entry) {
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) return entry["name"].get<std::string>();
    return {};
}

std::optional<std::int32_t> integerOf(const nlohmann::json& entry, const char* key) {
    if (!entry.contains(key) || !entry[key].is_number_integer()) return std::nullopt;
    const auto v = entry[key].get<std::int64_t>();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -2147483648LL, 2147483647LL));
}

void wireConnection(IDeviceConnection& connection, core::DeviceTagRegistry* registry,
                    core::TagGroupManager* groups, bool registryToo, bool groupsToo) {
    if (auto* polled = dynamic_cast<PolledDeviceConnection*>(&connection)) {
        if (registryToo) polled->setTagRegistry(registry);
        if (groupsToo) polled->setTagGroupManager(groups);
    } else if (auto* opc = dynamic_cast<DeviceConnection*>(&connection)) {
        if (registryToo) opc->setTagRegistry(registry);
        if (groupsToo) opc->setTagGroupManager(groups);
    }
}

}  // namespace

void applyOpcUaSettings(DeviceConnection& connection, const nlohmann::json& entry,
                        const std::function<std::optional<std::string>(const std::string&)>& resolver) {
    connection.setSecuritySettings(parseOpcUaSecuritySettings(entry, resolver));
    if (auto v = integerOf(entry, "sessionTimeoutMs")) connection.setSessionTimeoutMs(*v);
    if (auto v = integerOf(entry, "timeoutMs")) connection.setTimeoutMs(*v);
    if (auto v = integerOf(entry, "publishingIntervalMs"); v && *v >= 1) connection.setPublishingIntervalMs(*v);
    if (auto v = integerOf(entry, "reconnectDelayMs"); v && *v >= 1) connection.setReconnectDelayMs(*v);
}

DeviceConnectionManager::~DeviceConnectionManager() = default;

void DeviceConnectionManager::setCertificateFolder(std::filesystem::path folder) {
    std::unique_lock lock(lock_);
    certificateFolder_ = std::move(folder);
}

void DeviceConnectionManager::setTagRegistry(core::DeviceTagRegistry* registry) {
    std::unique_lock lock(lock_);
    tagRegistry_ = registry;
    for (auto& [_, c] : connections_) wireConnection(*c, registry, nullptr, true, false);
}

void DeviceConnectionManager::setSecretResolver(SecretResolver resolver) {
    std::unique_lock lock(lock_);
    secretResolver_ = std::move(resolver);
}

void DeviceConnectionManager::setTagManager(const std::shared_ptr<core::TagManager>& tagManager) {
    std::unique_lock lock(lock_);
    tagManager_ = tagManager;
    for (auto& [_, c] : connections_) c->setTagManager(tagManager);
}

void DeviceConnectionManager::setTagGroupManager(core::TagGroupManager* manager) {
    std::unique_lock lock(lock_);
    tagGroupManager_ = manager;
    for (auto& [_, c] : connections_) wireConnection(*c, nullptr, manager, false, true);
}

void DeviceConnectionManager::load(const std::string& projectFile, const std::function<bool()>& stopping) {
    std::vector<std::shared_ptr<IDeviceConnection>> started;
    {
        std::unique_lock lock(lock_);
        // Read under the device lock: a pipe or a huge file in the project file's place must not hold it.
        const auto text = platform::readBoundedRegularFile(projectFile);
        if (!text) return;
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(*text);
        } catch (const std::exception&) {
            spdlog::warn("[DeviceConnectionManager] Could not parse config from '{}'.",
                         platform::sanitizedForLog(projectFile));
            return;
        }
        if (!document.is_object()) {
            spdlog::warn("[DeviceConnectionManager] Could not parse config from '{}'.",
                         platform::sanitizedForLog(projectFile));
            return;
        }
        stopping_ = stopping;
        deviceSettings_ = document.contains("deviceSettings") ? document["deviceSettings"] : nlohmann::json::object();
        opcuaDefaults_ = document.contains("opcua") ? document["opcua"] : nlohmann::json::object();
        if (!document.contains("deviceConnections") || !document["deviceConnections"].is_array()) return;
        unresolvedSecretNames_.clear();
        inactiveDevices_.clear();
        for (const auto& entry : document["deviceConnections"]) {
            if (auto c = createConnection(entry)) started.push_back(std::move(c));
            else recordInactiveDevice(entry);
        }
        spdlog::info("[DeviceConnectionManager] Loaded {} device connection(s).", connections_.size());
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        if (stopping && stopping()) {
            spdlog::info("[DeviceConnectionManager] The gateway is stopping: {} device connection(s) not started.",
                         started.size() - i);
            break;
        }
        startDevice(started[i]);
    }
}

bool DeviceConnectionManager::addDevice(const nlohmann::json& entry) {
    std::shared_ptr<IDeviceConnection> connection;
    {
        std::unique_lock lock(lock_);
        const auto name = entryName(entry);
        if (connections_.contains(name)) {
            spdlog::warn("[DeviceConnectionManager] Device '{}' is already running — not re-adding.",
                         platform::sanitizedForLog(name));
            return false;
        }
        connection = createConnection(entry);
        if (!connection) {
            recordInactiveDevice(entry);
            return false;
        }
        inactiveDevices_.erase(name);
        if (auto tm = tagManager_.lock()) connection->setTagManager(tm);
        if (tagGroupManager_) wireConnection(*connection, nullptr, tagGroupManager_, false, true);
    }
    startDevice(connection);
    return true;
}

bool DeviceConnectionManager::removeDevice(const std::string& name) {
    std::shared_ptr<IDeviceConnection> connection;
    {
        std::unique_lock lock(lock_);
        inactiveDevices_.erase(name);
        auto it = connections_.find(name);
        if (it == connections_.end()) return false;
        connection = std::move(it->second);
        connections_.erase(it);
        std::erase(unresolvedSecretNames_, name);
    }
    try {
        connection->disconnect();
    } catch (const std::exception& e) {
        spdlog::warn("[DeviceConnectionManager] Error disconnecting '{}': {}", platform::sanitizedForLog(name),
                     platform::sanitizedForLog(e.what()));
    }
    // Destroyed here unless a caller of getConnection still holds it; then with its last use.
    connection.reset();
    spdlog::info("[DeviceConnectionManager] Removed device '{}'.", platform::sanitizedForLog(name));
    return true;
}

bool DeviceConnectionManager::replaceDevice(const std::string& name, const nlohmann::json& entry) {
    removeDevice(name);
    return addDevice(entry);
}

void DeviceConnectionManager::applyDeviceSettings(const nlohmann::json& document) {
    std::unique_lock lock(lock_);
    const bool isObject = document.is_object();
    deviceSettings_ = isObject && document.contains("deviceSettings") ? document["deviceSettings"]
                                                                      : nlohmann::json::object();
    opcuaDefaults_ = isObject && document.contains("opcua") ? document["opcua"] : nlohmann::json::object();
    if (!isObject || !document.contains("deviceConnections") || !document["deviceConnections"].is_array()) return;
    for (const auto& entry : document["deviceConnections"]) {
        auto it = connections_.find(entryName(entry));
        if (it == connections_.end()) continue;
        auto merged = mergeConnectionDefaults(entry, deviceSettings_, opcuaDefaults_);
        if (auto* polled = dynamic_cast<PolledDeviceConnection*>(it->second.get())) {
            polled->setPollRateMs(numberOr(merged, "pollRateMs", 1000));
            polled->setReconnectDelayMs(numberOr(merged, "reconnectDelayMs", 3000));
        } else if (auto* opc = dynamic_cast<DeviceConnection*>(it->second.get())) {
            try {
                applyOpcUaSettings(*opc, merged, secretResolver_);
            } catch (const std::exception& e) {
                spdlog::error("[DeviceConnectionManager] Device '{}': OPC UA settings not applied ({}).",
                              platform::sanitizedForLog(it->first), platform::sanitizedForLog(e.what()));
            }
        }
    }
    spdlog::info("[DeviceConnectionManager] Connection defaults applied to {} running device(s).", connections_.size());
}

std::shared_ptr<IDeviceConnection> DeviceConnectionManager::getConnection(const std::string& name) const {
    std::shared_lock lock(lock_);
    auto it = connections_.find(name);
    return it == connections_.end() ? nullptr : it->second;
}

nlohmann::ordered_json DeviceConnectionManager::statusJson() const {
    std::shared_lock lock(lock_);
    auto out = nlohmann::ordered_json::array();
    for (const auto& [_, c] : connections_) out.push_back(c->statusJson());
    return out;
}

std::vector<core::DeviceCommsStatus> DeviceConnectionManager::commsStatuses() const {
    std::vector<core::DeviceCommsStatus> out;
    {
        std::shared_lock lock(lock_);
        for (const auto& [name, c] : connections_) {
            core::DeviceCommsStatus s;
            s.name = name;
            s.driver = c->driverType();
            s.connected = c->isCommunicating();
            s.state = s.connected ? "connected" : "disconnected";
            if (!s.connected) {
                s.lastError = c->lastError();
                if (s.lastError.empty()) s.lastError = "no valid data from device";
            }
            out.push_back(std::move(s));
        }
        for (const auto& [name, state] : inactiveDevices_) out.push_back({name, "", state, false, ""});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> DeviceConnectionManager::pendingFirstScan() const {
    std::shared_lock lock(lock_);
    std::vector<std::string> out;
    for (const auto& [name, c] : connections_)
        if (!c->firstScanDone()) out.push_back(name);
    return out;
}

std::vector<std::string> DeviceConnectionManager::unresolvedSecretDevices() const {
    std::shared_lock lock(lock_);
    return unresolvedSecretNames_;
}

void DeviceConnectionManager::shutdown() {
    std::unique_lock lock(lock_);
    if (connections_.empty()) return;
    spdlog::info("[DeviceConnectionManager] Disconnecting {} device(s) for shutdown.", connections_.size());
    for (auto& [name, c] : connections_) {
        try {
            c->disconnect();
        } catch (const std::exception& e) {
            spdlog::warn("[DeviceConnectionManager] Disconnect of '{}' threw: {}", platform::sanitizedForLog(name),
                         platform::sanitizedForLog(e.what()));
        }
    }
}

void DeviceConnectionManager::startDevice(const std::shared_ptr<IDeviceConnection>& connection) {
    try {
        connection->connect();
        spdlog::info("[DeviceConnectionManager] Started device '{}' (driver '{}').",
                     platform::sanitizedForLog(connection->name()), connection->driverType());
    } catch (const std::exception& e) {
        spdlog::warn("[DeviceConnectionManager] Failed to connect to '{}': {}",
                     platform::sanitizedForLog(connection->name()), platform::sanitizedForLog(e.what()));
    }
}

void DeviceConnectionManager::recordInactiveDevice(const nlohmann::json& entry) {
    const auto name = entryName(entry);
    if (name.empty() || connections_.contains(name)) return;
    const bool disabled = entry.contains("enabled") && entry["enabled"].is_boolean() && !entry["enabled"].get<bool>();
    inactiveDevices_[name] = disabled ? "disabled" : "invalid";
}

std::shared_ptr<IDeviceConnection> DeviceConnectionManager::createConnection(const nlohmann::json& entry) {
    if (auto problem = typeProblem(entry)) {
        const auto name = entryName(entry);
        spdlog::error("[DeviceConnectionManager] Device '{}': {} — skipping device.", platform::sanitizedForLog(name),
                      *problem);
        return nullptr;
    }
    try {
        const auto merged = mergeConnectionDefaults(entry, deviceSettings_, opcuaDefaults_);
        const auto name = entryName(merged);
        const bool enabled = !merged.contains("enabled") || merged["enabled"].get<bool>();
        if (name.empty() || !enabled) return nullptr;
        const auto key = resolveDriverKey(merged);
        if (key.empty()) {
            spdlog::warn("[DeviceConnectionManager] Device '{}' has no resolvable driver (no \"driver\" key and endpoint "
                         "is not opc.*) — skipping.",
                         platform::sanitizedForLog(name));
            return nullptr;
        }
        if (key == "opc-ua") {
            const auto endpoint = merged.value("endpoint", std::string());
            if (endpoint.empty()) return nullptr;
            const auto parsed = parseOpcEndpoint(endpoint);
            const auto settings = parseOpcUaSecuritySettings(merged, secretResolver_);
            auto connection = std::make_shared<DeviceConnection>(name, parsed.host, parsed.port, parsed.protocol);
            connection->setCertificateFolder(certificateFolder_);
            if (stopping_) connection->setGatewayStopping(stopping_);
            applyOpcUaSettings(*connection, merged, secretResolver_);
            if (isNoneMode(settings.mode) &&
                (!entry.contains("security") || !entry["security"].is_object() || !entry["security"].contains("mode")))
                spdlog::warn(
                    "[DeviceConnectionManager] Device '{}' has no security mode of its own and inherits 'None' "
                    "from the OPC UA defaults (OPC UA > Security).",
                    platform::sanitizedForLog(name));
            if (connections_.contains(name)) return nullptr;
            if (settings.passwordUnresolved) unresolvedSecretNames_.push_back(name);
            connection->setTagRegistry(tagRegistry_);
            spdlog::info("[DeviceConnectionManager] Configured device '{}' at {}://{}:{}.",
                         platform::sanitizedForLog(name), api::sanitizedForLog(parsed.protocol),
                         api::sanitizedForLog(parsed.host), api::sanitizedForLog(parsed.port));
            connections_.emplace(name, connection);
            return connection;
        }
        auto driver = createDriver(key, merged);
        if (!driver) return nullptr;
        auto connection = std::make_shared<PolledDeviceConnection>(name, std::move(driver));
        connection->setPollRateMs(numberOr(merged, "pollRateMs", 1000));
        connection->setReconnectDelayMs(numberOr(merged, "reconnectDelayMs", 3000));
        if (connections_.contains(name)) return nullptr;
        connection->setTagRegistry(tagRegistry_);
        connections_.emplace(name, connection);
        return connection;
    } catch (const std::exception& e) {
        spdlog::error("[DeviceConnectionManager] Device '{}': malformed entry ({}) — skipping device.",
                      platform::sanitizedForLog(entryName(entry)), platform::sanitizedForLog(e.what()));
        return nullptr;
    }
}

}  // namespace ostrel::drivers
