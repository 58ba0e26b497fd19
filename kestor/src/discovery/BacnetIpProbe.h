/*
 * Declares the search as three steps, so that building the question and reading one answer work
 * without a network.
 */
#pragma once
// BACnet/IP Who-Is broadcast; each I-Am is one device.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "discovery/DiscoveryRun.h"

namespace ostrel::drivers::discovery {

ByteVector bacnetWhoIsDatagram();
// Gives nullopt for anything but a well-formed I-Am.
std::optional<DiscoveredDevice> bacnetDeviceFromIAm(const Datagram& datagram);
std::vector<DiscoveredDevice> probeBacnetIp(const std::vector<std::string>& targets, std::uint16_t port,
                                            std::chrono::milliseconds listen, const DiscoveryTransports& transports);

}  // namespace ostrel::drivers::discovery
