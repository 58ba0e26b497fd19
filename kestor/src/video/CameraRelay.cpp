#include "video/CameraRelay.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ostrel::video {

using nlohmann::json;

namespace {

// A JSON number clamped into [lo, hi], else nothing.
std::optional<double> clampedNumber(const json& section, const char* key, double lo, double hi) {
    if (!section.is_object()) return std::nullopt;
    auto it = section.find(key);
    if (it == section.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (v != v) return lo;
    return std::clamp(v, lo, hi);
}

std::uint64_t unsignedOr(const json& section, const char* key, std::uint64_t fallback, double lo, double hi) {
    const auto v = clampedNumber(section, key, lo, hi);
    return v ? static_cast<std::uint64_t>(*v) : fallback;
}

std::int64_t numberOr(const json& section, const char* key, std::int64_t fallback, double lo, double hi) {
    const auto v = clampedNumber(section, key, lo, hi);
    return v ? static_cast<std::int64_t>(*v) : fallback;
}

}  // namespace

RelayDescription NullCameraRelay::describe() const {
    return {false, "none",
            "Relay not installed: WebRTC streaming of RTSP/ONVIF cameras is unavailable. MJPEG, HLS and file "
            "sources, ONVIF PTZ and snapshots from a still URL still work."};
}

std::expected<RelaySession, std::string> NullCameraRelay::openSession(const CameraConfig&, const CameraCredentials&,
                                                                      const std::string&) {
    return std::unexpected(std::string("relay not installed"));
}

std::expected<std::string, std::string> NullCameraRelay::snapshot() const {
    return std::unexpected(std::string("relay not installed"));
}

RelayOptions parseCameraRelaySettings(const json& section) {
    RelayOptions o;
    o.maxCameras = unsignedOr(section, "maxCameras", o.maxCameras, 1, 64);
    o.maxViewersPerCamera = unsignedOr(section, "maxViewersPerCamera", o.maxViewersPerCamera, 1, 256);
    o.maxSessions = unsignedOr(section, "maxSessions", o.maxSessions, 1, 1024);
    o.idleMs = numberOr(section, "idleSeconds", o.idleMs / 1000, 1, 3600) * 1000;
    o.reconnectMinMs = numberOr(section, "reconnectMinMs", o.reconnectMinMs, 100, 60000);
    o.reconnectMaxMs = numberOr(section, "reconnectMaxMs", o.reconnectMaxMs, 1000, 600000);
    if (o.reconnectMaxMs < o.reconnectMinMs) o.reconnectMaxMs = o.reconnectMinMs;
    o.icePort = static_cast<std::uint16_t>(numberOr(section, "icePort", 0, 0, 65535));
    if (section.is_object()) {
        if (auto it = section.find("rtspTransport"); it != section.end() && it->is_string() && *it == "udp")
            o.rtspTransport = "udp";
        if (auto it = section.find("iceServers"); it != section.end() && it->is_array())
            for (const auto& server : *it)
                if (server.is_string() && !server.get_ref<const std::string&>().empty())
                    o.iceServers.push_back(server.get<std::string>());
    }
    return o;
}

bool isIceServerUrl(std::string_view url) {
    for (std::string_view scheme : {"stun:", "turn:", "turns:"}) {
        if (!url.starts_with(scheme)) continue;
        std::string_view rest = url.substr(scheme.size());
        if (rest.starts_with("//")) rest.remove_prefix(2);
        return !rest.empty() && std::ranges::all_of(rest, [](unsigned char c) { return c > 0x20 && c != 0x7F; });
    }
    return false;
}

std::string cameraRelaySettingsProblem(const json& section) {
    if (!section.is_object()) return {};
    const auto servers = section.find("iceServers");
    if (servers == section.end() || !servers->is_array()) return {};
    // Checked as the relay reads them: what it skips does not count.
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const json& server = (*servers)[i];
        if (!server.is_string() || server.get_ref<const std::string&>().empty()) continue;
        if (!isIceServerUrl(server.get_ref<const std::string&>()))
            return "cameraRelay.iceServers[" + std::to_string(i) + "] must be a stun:, turn: or turns: address";
    }
    return {};
}

json cameraRelaySettingsToJson(const RelayOptions& o) {
    return {{"maxCameras", o.maxCameras},
            {"maxViewersPerCamera", o.maxViewersPerCamera},
            {"maxSessions", o.maxSessions},
            {"idleSeconds", o.idleMs / 1000},
            {"reconnectMinMs", o.reconnectMinMs},
            {"reconnectMaxMs", o.reconnectMaxMs},
            {"rtspTransport", o.rtspTransport},
            {"iceServers", o.iceServers},
            {"icePort", static_cast<unsigned>(o.icePort)}};
}

}  // namespace ostrel::video
