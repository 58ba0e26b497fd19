#pragma once
// The Modbus TCP sweep of a host range: a pool of workers connects to each
// host, asks for the device identification and, failing that, reads one
// holding register.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/DiscoveryRun.h"

namespace ostrel::drivers::discovery {

struct ModbusScanOptions {
    std::uint16_t port = 502;
    std::int64_t stepTimeoutMs = 800;
    std::int64_t budgetMs = 10000;
    std::int32_t workerCount = 32;
};

struct ModbusScanOutcome {
    std::vector<DiscoveredDevice> devices;
    std::uint64_t hostsInRange = 0;
    std::uint64_t hostsScanned = 0;
    bool truncated = false;
};

enum class ModbusHostAnswer : std::int32_t { NoConnection = 0, PortOpen = 1, AnsweredRead = 2, AnsweredIdentification = 3 };

struct ModbusHostResult {
    ModbusHostAnswer answer = ModbusHostAnswer::NoConnection;
    std::string vendorName;
    std::string productCode;
    std::string revision;
};

struct ModbusIdentification {
    std::string vendorName;
    std::string productCode;
    std::string revision;
};

// Throws the first exception a probe threw, once every worker has stopped.
ModbusScanOutcome scanModbusTcp(const HostRange& range, const ModbusScanOptions& options,
                                const ModbusConnector& connector);
ModbusHostResult probeModbusHost(const std::string& host, std::uint16_t port, std::int64_t stepTimeoutMs,
                                 const ModbusConnector& connector);
std::optional<ModbusIdentification> parseDeviceIdentification(const ByteVector& pdu);
std::string lastAddressLabel(const std::string& address);
DiscoveredDevice modbusDeviceFor(const std::string& host, std::uint16_t port, const ModbusHostResult& result);

}  // namespace ostrel::drivers::discovery
