/*
 * Holds the types that carry a scan from the JSON body to the probes, with defaults for whatever
 * the body leaves out.
 */
#pragma once
// A checked network scan request and the IPv4 text rules the discovery
// engine shares. Pure functions: bad input is reported by the result.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::drivers::discovery {

enum class DiscoveryProtocol : std::int32_t { EtherNetIp = 0, BacnetIp = 1, ModbusTcp = 2 };

std::string protocolWireName(DiscoveryProtocol protocol);

// Both ends are included, as numbers with the first octet in the top byte, so first + 1 is the
// next address.
struct HostRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct DiscoveryRequest {
    std::vector<DiscoveryProtocol> protocols;
    std::optional<std::string> cidr;
    // parseDiscoveryRequest sets this together with cidr, and exactly when Modbus TCP was asked
    // for; runDiscovery starts the Modbus scan on this alone.
    std::optional<HostRange> hostRange;
    std::optional<std::string> broadcast;
    // In milliseconds; a parsed request stays within 200 to 5000.
    std::int32_t timeoutMs = 1500;
    std::uint16_t etherNetIpPort = 44818;
    std::uint16_t bacnetPort = 47808;
    std::uint16_t modbusPort = 502;

    bool includes(DiscoveryProtocol protocol) const;
};

std::expected<DiscoveryRequest, std::string> parseDiscoveryRequest(const nlohmann::json& body);
std::optional<std::uint32_t> parseIpv4(std::string_view text);
std::string formatIpv4(std::uint32_t address);
std::expected<HostRange, std::string> parseCidrHostRange(std::string_view text);
std::expected<std::uint16_t, std::string> readPortOverride(const nlohmann::json& ports, const std::string& name,
                                                           std::uint16_t fallback);

}  // namespace ostrel::drivers::discovery
