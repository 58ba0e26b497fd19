#pragma once
// One network scan: the requested searches run at once, their devices merged,
// bounded and named uniquely; the result as JSON.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/DiscoveryRequest.h"
#include "discovery/DiscoveryTransports.h"

namespace ostrel::drivers::discovery {

constexpr std::size_t kMaxDiscoveredDevices = 256;

struct DiscoveredDevice {
    DiscoveryProtocol protocol = DiscoveryProtocol::EtherNetIp;
    std::string suggestedName;
    std::string address;
    std::uint16_t port = 0;
    std::string endpoint;
    nlohmann::json identity = nlohmann::json::object();
    std::string note;
    bool alreadyConfigured = false;
    bool recommended = true;
    nlohmann::json device = nlohmann::json::object();
};

struct DiscoveryResult {
    std::vector<DiscoveredDevice> devices;
    std::vector<std::string> warnings;
    std::vector<std::string> broadcastTargets;
    std::uint64_t hostsScanned = 0;
    bool truncated = false;
    std::int64_t elapsedMs = 0;
};

struct DiscoveryTransports {
    UdpExchange udpExchange;
    BroadcastLister broadcastLister;
    ModbusConnector modbusConnector;
};

DiscoveryTransports defaultDiscoveryTransports();

DiscoveryResult runDiscovery(const DiscoveryRequest& request, const DiscoveryTransports& transports);
void markAlreadyConfigured(DiscoveryResult& result, const nlohmann::json& deviceConnections);
void makeSuggestedNamesUnique(std::vector<DiscoveredDevice>& devices);
nlohmann::json discoveryResultToJson(const DiscoveryResult& result);
nlohmann::json discoveredDeviceToJson(const DiscoveredDevice& device);
std::string discoverySummary(const DiscoveryRequest& request, std::size_t deviceCount);
std::string endpointHostKey(std::string_view endpoint);
std::int32_t endpointPort(std::string_view endpoint, std::int32_t fallback);
std::string deviceNameFromText(std::string_view text);
std::string printableText(const std::uint8_t* bytes, std::size_t length);

}  // namespace ostrel::drivers::discovery
