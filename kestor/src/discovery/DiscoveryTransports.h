#pragma once
// The network operations a scan uses, as replaceable function objects: a UDP
// exchange with broadcast targets, the lister of the interfaces' broadcast
// addresses, and a Modbus TCP connector. Also the process-wide stop flag.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::drivers::discovery {

using ByteVector = std::vector<std::uint8_t>;

struct Datagram {
    std::string sourceAddress;
    std::uint16_t sourcePort = 0;
    ByteVector bytes;
};

class IModbusStream {
public:
    virtual ~IModbusStream() = default;
    // One request frame out, one whole MBAP frame back before the timeout.
    virtual std::optional<ByteVector> transact(const ByteVector& request, std::chrono::milliseconds timeout) = 0;
};

using UdpExchange = std::function<std::vector<Datagram>(const std::vector<std::string>& targets, std::uint16_t port,
                                                        const ByteVector& payload, std::chrono::milliseconds listen)>;
using BroadcastLister = std::function<std::vector<std::string>()>;
using ModbusConnector = std::function<std::unique_ptr<IModbusStream>(const std::string& host, std::uint16_t port,
                                                                     std::chrono::milliseconds timeout)>;

UdpExchange udpBroadcastTransport();
BroadcastLister interfaceBroadcastLister();
ModbusConnector tcpModbusConnector();

void requestDiscoveryStop();
void clearDiscoveryStop();
bool discoveryStopRequested();

// Adds the broadcast address of one interface address (host byte order).
void addBroadcastTarget(std::vector<std::string>& list, std::uint32_t address, std::uint32_t mask);

// Whether a reply from `source` can answer a datagram sent to `target`: the
// source lies in the block the target's trailing one bits span (the subnet of
// a broadcast address; the limited broadcast spans everything).
bool replyFromProbedRange(std::uint32_t target, std::uint32_t source);

}  // namespace ostrel::drivers::discovery
