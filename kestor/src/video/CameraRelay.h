#pragma once
// What the camera service needs of a live-video relay, its settings (the
// "cameraRelay" section), and the relay that stands in while none runs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "video/CameraConfig.h"

namespace ostrel::video {

struct RelayDescription {
    bool available = false;
    std::string name;
    std::string detail;
};

struct RelaySession {
    std::string sessionId;
    std::string answer;
};

struct RelayOptions {
    std::uint64_t maxCameras = 8;
    std::uint64_t maxViewersPerCamera = 16;
    std::int64_t idleMs = 10000;
    std::int64_t reconnectMinMs = 1000;
    std::int64_t reconnectMaxMs = 30000;
    std::int64_t subscribeWaitMs = 5000;
    std::uint64_t cacheLimitBytes = 4 * 1024 * 1024;
    std::string rtspTransport = "tcp";
    std::int64_t openTimeoutMs = 5000;
    std::int64_t readTimeoutMs = 10000;
    std::uint64_t maxSessions = 64;
    std::vector<std::string> iceServers;
    std::uint16_t icePort = 0;
    std::int64_t connectTimeoutSeconds = 20;
    std::int64_t iceGatherWaitMs = 3000;
};

class ICameraRelay {
public:
    virtual ~ICameraRelay() = default;
    virtual RelayDescription describe() const = 0;
    // Error texts keep their wording: callers sort them by substrings.
    virtual std::expected<RelaySession, std::string> openSession(const CameraConfig& camera,
                                                                 const CameraCredentials& credentials,
                                                                 const std::string& offer) = 0;
    virtual void closeSession(const std::string& sessionId) = 0;
    virtual std::string sessionState(const std::string& sessionId) const = 0;
    virtual std::expected<std::string, std::string> snapshot() const = 0;
};

class NullCameraRelay final : public ICameraRelay {
public:
    RelayDescription describe() const override;
    std::expected<RelaySession, std::string> openSession(const CameraConfig&, const CameraCredentials&,
                                                         const std::string&) override;
    void closeSession(const std::string&) override {}
    std::string sessionState(const std::string&) const override { return "closed"; }
    std::expected<std::string, std::string> snapshot() const override;
};

// Never fails: what does not fit is clamped or left at its default.
RelayOptions parseCameraRelaySettings(const nlohmann::json& section);
nlohmann::json cameraRelaySettingsToJson(const RelayOptions& options);

// Whether a viewer connection can be given `url` ("stun:host:port", "turn:user:pass@host", "turns://...").
bool isIceServerUrl(std::string_view url);
// What in a submitted section the relay could not use, as one sentence; empty when all is usable.
std::string cameraRelaySettingsProblem(const nlohmann::json& section);

}  // namespace ostrel::video
