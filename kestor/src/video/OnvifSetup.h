#pragma once
// Asks an ONVIF camera how to use it: maker and model, media and PTZ
// services, video profiles with their stream addresses, and which to stream.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "video/OnvifSoap.h"

namespace ostrel::video {

struct OnvifProfile {
    std::string token;
    std::string name;
    std::string codec;
    int width = 0;
    int height = 0;
    bool ptz = false;
    std::string streamUri;
    std::string snapshotUri;
};

struct OnvifSetupResult {
    std::string manufacturer;
    std::string model;
    std::string mediaUrl;
    std::string ptzUrl;
    std::vector<OnvifProfile> profiles;
    int recommended = 0;
};

class OnvifSetupClient {
public:
    // 100-ns ticks since 1970, UTC.
    using Clock = std::function<std::int64_t()>;

    explicit OnvifSetupClient(SoapTransport transport, Clock clock = {});

    std::expected<OnvifSetupResult, OnvifError> probe(const std::string& deviceUrl,
                                                      const CameraCredentials& credentials) const;

private:
    struct Probe;
    std::expected<std::string, OnvifError> call(const Probe& probe, const std::string& url, const char* action,
                                                const std::string& body) const;
    std::int64_t now() const;

    SoapTransport transport_;
    Clock clock_;
};

// Camera UTC time in 100-ns ticks, or nothing when it cannot be read.
std::optional<std::int64_t> parseCameraUtcTime(const std::string& reply);
std::vector<OnvifProfile> parseMediaProfiles(const std::string& reply);
std::string extractMediaUri(const std::string& reply, const std::string& cameraHost);
bool acceptServiceAddress(const std::string& reported, const std::string& cameraHost);

nlohmann::json profileToJson(const OnvifProfile& profile);
nlohmann::json setupResultToJson(const OnvifSetupResult& result);

}  // namespace ostrel::video
