/*
 * Finds BACnet/IP devices by broadcasting one Who-Is and reading the I-Am answers. probeBacnetIp
 * sends the datagram through the caller's UDP transport, passes each reply to bacnetDeviceFromIAm,
 * drops repeats and sorts what is left. A reply that does not decode is skipped and does not end
 * the search.
 */
#include "discovery/BacnetIpProbe.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "drivers/bacnet/BacnetCodec.h"

namespace ostrel::drivers::discovery {

ByteVector bacnetWhoIsDatagram() {
    ByteVector npdu = encodeNpduHeader(false);
    const ByteVector whoIs = encodeWhoIs();
    // The service data must follow the network header directly, because encodeBvlc wraps both as
    // one block.
    npdu.insert(npdu.end(), whoIs.begin(), whoIs.end());
    return encodeBvlc(kBvlcOriginalBroadcast, npdu);
}

std::optional<DiscoveredDevice> bacnetDeviceFromIAm(const Datagram& datagram) {
    if (datagram.bytes.size() < 4 || datagram.bytes.size() > 1500) return std::nullopt;
    const BvlcFrame bvlc = decodeBvlcFrame(datagram.bytes);
    if (!bvlc.ok || (bvlc.function != kBvlcOriginalUnicast && bvlc.function != kBvlcOriginalBroadcast))
        return std::nullopt;
    const NpduInfo npdu = decodeNpdu(bvlc.npdu);
    // An offset past the end would make the subspan below undefined; one equal to the size gives
    // an empty span.
    if (!npdu.ok || npdu.networkMessage || npdu.apduOffset > bvlc.npdu.size()) return std::nullopt;
    const IAmInfo iAm = decodeIAm(std::span<const std::uint8_t>(bvlc.npdu).subspan(npdu.apduOffset));
    // BACnet instance numbers have 22 bits, so 4194303 (2^22 - 1) is the largest.
    if (!iAm.ok || iAm.deviceInstance > 4194303) return std::nullopt;
    DiscoveredDevice d;
    d.protocol = DiscoveryProtocol::BacnetIp;
    d.address = d.endpoint = datagram.sourceAddress;
    d.port = datagram.sourcePort;
    d.suggestedName = "BACnet_" + std::to_string(iAm.deviceInstance);
    d.identity = {{"deviceInstance", iAm.deviceInstance}, {"vendorId", iAm.vendorId},
                  {"maxApduLength", iAm.maxApduLengthAccepted}};
    d.device = {{"name", d.suggestedName}, {"protocol", "BACnet/IP"}, {"endpoint", d.address},
                {"driver", "bacnet-ip"}, {"port", d.port}};
    return d;
}

std::vector<DiscoveredDevice> probeBacnetIp(const std::vector<std::string>& targets, std::uint16_t port,
                                            std::chrono::milliseconds listen, const DiscoveryTransports& transports) {
    std::vector<DiscoveredDevice> devices;
    if (targets.empty() || !transports.udpExchange) return devices;
    const auto replies = transports.udpExchange(targets, port, bacnetWhoIsDatagram(), listen);
    std::set<std::tuple<std::string, std::uint16_t, std::uint64_t>> seen;
    for (const auto& reply : replies) {
        if (devices.size() >= kMaxDiscoveredDevices) break;
        auto device = bacnetDeviceFromIAm(reply);
        if (!device) continue;
        const std::uint64_t instance = device->identity["deviceInstance"].get<std::uint64_t>();
        // A device reached through two targets may answer twice. The instance is part of the key,
        // so several devices behind one address and port are all kept.
        if (!seen.emplace(reply.sourceAddress, reply.sourcePort, instance).second) continue;
        devices.push_back(std::move(*device));
    }
    std::ranges::stable_sort(devices, [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
        return std::tie(a.address, a.port) < std::tie(b.address, b.port);
    });
    return devices;
}

}  // namespace ostrel::drivers::discovery
