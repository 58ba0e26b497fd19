#pragma once
// Finding ONVIF cameras on the local networks with a WS-Discovery probe.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/TextCodecs.h"

namespace ostrel::video {

// Sends the message and returns the datagrams received within the wait.
using MulticastProbe = std::function<std::vector<std::string>(const std::string& message, int waitMs)>;

struct DiscoveredCamera {
    std::string endpoint;
    std::string address;
    std::string xaddr;
    std::string name;
    std::string hardware;
    std::string location;
};

inline constexpr std::size_t kMaxProbeDatagrams = 512;
inline constexpr std::size_t kProbeDatagramBytes = 65536;

// Sends on every IPv4 interface that is up, not loopback and not link-local.
// `stop`, when set, ends the wait early.
MulticastProbe udpMulticastProbe(std::function<bool()> stop = {});

std::string buildProbeMessage(const std::string& uuid);
std::vector<DiscoveredCamera> parseProbeMatches(const std::vector<std::string>& datagrams);
std::vector<DiscoveredCamera> discoverCameras(const MulticastProbe& probe, int windowMs);
nlohmann::json discoveredCameraToJson(const DiscoveredCamera& camera);

std::vector<std::string> splitWhitespace(std::string_view text);
using platform::percentDecode;

}  // namespace ostrel::video
