/*
 * Splits PTZ control into functions that only build or parse values and two that also take a
 * SoapTransport and do the exchange. A PtzCommand is the form shared by the parsing, building and
 * sending steps, and failures come back as text in std::expected.
 */
#pragma once
// Pan, tilt and zoom over ONVIF PTZ: request validation, the commands, and
// the camera's presets.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "video/CameraConfig.h"
#include "video/OnvifSoap.h"

namespace ostrel::video {

enum class PtzAction : int { Move = 0, Stop = 1, Preset = 2 };

// A default-constructed command is a Stop with zero pan, tilt and zoom, so one that was not filled
// in asks for no movement.
struct PtzCommand {
    PtzAction action = PtzAction::Stop;
    double pan = 0;
    double tilt = 0;
    double zoom = 0;
    std::string presetToken;
};

struct PtzPreset {
    std::string token;
    std::string name;
};

std::expected<PtzCommand, std::string> parsePtzRequest(const nlohmann::json& body);
SoapRequest buildPtzRequest(const CameraConfig& camera, const PtzCommand& command, const std::string& securityHeader);
SoapRequest buildGetPresetsRequest(const CameraConfig& camera, const std::string& securityHeader);
std::vector<PtzPreset> parsePtzPresets(const std::string& reply);

std::expected<void, std::string> sendPtzCommand(const SoapTransport& transport, const CameraConfig& camera,
                                                const CameraCredentials& credentials, const PtzCommand& command);
std::expected<std::vector<PtzPreset>, std::string> fetchPtzPresets(const SoapTransport& transport,
                                                                   const CameraConfig& camera,
                                                                   const CameraCredentials& credentials);

}  // namespace ostrel::video
