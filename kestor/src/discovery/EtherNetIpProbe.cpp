#include "discovery/EtherNetIpProbe.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ostrel::drivers::discovery {

namespace {

std::uint16_t le16(const ByteVector& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const ByteVector& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

}  // namespace

ByteVector listIdentityRequest() {
    ByteVector frame(24, 0);
    frame[0] = 0x63;
    return frame;
}

std::optional<CipIdentity> parseListIdentityReply(const ByteVector& b) {
    if (b.size() < 26) return std::nullopt;
    if (le16(b, 0) != 0x0063 || le32(b, 8) != 0) return std::nullopt;
    const std::size_t length = le16(b, 2);
    if (length < 2 || b.size() < 24 + length) return std::nullopt;
    const std::size_t areaEnd = 24 + length;
    const std::uint16_t count = le16(b, 24);
    if (count < 1 || count > 16) return std::nullopt;
    std::size_t pos = 26;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (pos + 4 > areaEnd) return std::nullopt;
        const std::uint16_t type = le16(b, pos);
        const std::size_t dataLength = le16(b, pos + 2);
        const std::size_t data = pos + 4;
        if (data + dataLength > areaEnd) return std::nullopt;
        if (type != 0x000C) {
            pos = data + dataLength;
            continue;
        }
        if (dataLength < 34) return std::nullopt;
        const std::size_t nameLength = b[data + 32];
        if (dataLength < nameLength + 34) return std::nullopt;
        CipIdentity id;
        const std::uint32_t socket = (std::uint32_t(b[data + 6]) << 24) | (std::uint32_t(b[data + 7]) << 16) |
                                     (std::uint32_t(b[data + 8]) << 8) | b[data + 9];
        if (socket != 0) id.socketAddress = formatIpv4(socket);
        id.vendorId = le16(b, data + 18);
        id.deviceType = le16(b, data + 20);
        id.productCode = le16(b, data + 22);
        id.revisionMajor = b[data + 24];
        id.revisionMinor = b[data + 25];
        id.status = le16(b, data + 26);
        id.serialNumber = le32(b, data + 28);
        id.productName = printableText(b.data() + data + 33, nameLength);
        return id;
    }
    return std::nullopt;
}

std::string cipVendorName(std::uint16_t vendorId) {
    if (vendorId == 1) return "Rockwell Automation/Allen-Bradley";
    if (vendorId == 47) return "Omron Corporation";
    return {};
}

std::string cipDeviceTypeName(std::uint16_t deviceType) {
    switch (deviceType) {
    case 2: return "AC Drive";
    case 7: return "General Purpose Discrete I/O";
    case 12: return "Communications Adapter";
    case 14: return "Programmable Logic Controller";
    case 43: return "Generic Device";
    default: return {};
    }
}

std::optional<std::string> guessPlcType(const std::string& productName) {
    static const std::pair<const char*, const char*> kFamilies[] = {
        {"1756-L", "controllogix"}, {"1769-L", "compactlogix"}, {"5069-L", "compactlogix"}, {"2080-", "micro800"}};
    for (const auto& [prefix, type] : kFamilies)
        if (productName.starts_with(prefix)) return type;
    return std::nullopt;
}

std::vector<DiscoveredDevice> probeEtherNetIp(const std::vector<std::string>& targets, std::uint16_t port,
                                              std::chrono::milliseconds listen,
                                              const DiscoveryTransports& transports) {
    std::vector<DiscoveredDevice> devices;
    if (targets.empty() || !transports.udpExchange) return devices;
    const auto replies = transports.udpExchange(targets, port, listIdentityRequest(), listen);
    std::set<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& reply : replies) {
        if (devices.size() >= kMaxDiscoveredDevices) break;
        const auto id = parseListIdentityReply(reply.bytes);
        if (!id || !seen.emplace(reply.sourceAddress, id->serialNumber).second) continue;
        DiscoveredDevice d;
        d.protocol = DiscoveryProtocol::EtherNetIp;
        d.address = d.endpoint = reply.sourceAddress;
        d.port = reply.sourcePort;
        d.suggestedName = deviceNameFromText(id->productName);
        if (d.suggestedName.empty()) d.suggestedName = "EtherNetIP";
        d.identity = {{"vendorId", id->vendorId},
                      {"vendorName", cipVendorName(id->vendorId)},
                      {"deviceType", id->deviceType},
                      {"deviceTypeName", cipDeviceTypeName(id->deviceType)},
                      {"productCode", id->productCode},
                      {"revision", std::to_string(id->revisionMajor) + "." + std::to_string(id->revisionMinor)},
                      {"status", id->status},
                      {"serialNumber", id->serialNumber},
                      {"productName", id->productName},
                      {"socketAddress", id->socketAddress}};
        d.recommended = id->deviceType == 14;
        if (!d.recommended) d.note = "Not a controller. The Allen-Bradley driver reads controller tags.";
        d.device = {{"name", d.suggestedName}, {"protocol", "EtherNet/IP"}, {"endpoint", d.address},
                    {"driver", "ab-eip"}};
        if (auto plc = guessPlcType(id->productName)) d.device["plcType"] = *plc;
        devices.push_back(std::move(d));
    }
    std::ranges::stable_sort(devices, {}, [](const DiscoveredDevice& d) { return parseIpv4(d.address).value_or(0); });
    return devices;
}

}  // namespace ostrel::drivers::discovery
