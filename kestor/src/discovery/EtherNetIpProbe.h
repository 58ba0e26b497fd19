#pragma once
// EtherNet/IP List Identity broadcast and the CIP identity of each reply.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/DiscoveryRun.h"

namespace ostrel::drivers::discovery {

struct CipIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceType = 0;
    std::uint16_t productCode = 0;
    std::uint8_t revisionMajor = 0;
    std::uint8_t revisionMinor = 0;
    std::uint16_t status = 0;
    std::uint32_t serialNumber = 0;
    std::string productName;
    std::string socketAddress;
};

ByteVector listIdentityRequest();
std::optional<CipIdentity> parseListIdentityReply(const ByteVector& datagram);
std::string cipVendorName(std::uint16_t vendorId);
std::string cipDeviceTypeName(std::uint16_t deviceType);
std::optional<std::string> guessPlcType(const std::string& productName);

std::vector<DiscoveredDevice> probeEtherNetIp(const std::vector<std::string>& targets, std::uint16_t port,
                                              std::chrono::milliseconds listen, const DiscoveryTransports& transports);

}  // namespace ostrel::drivers::discovery
