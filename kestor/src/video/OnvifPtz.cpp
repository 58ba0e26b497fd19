/*
 * Turns a JSON request into a pan, tilt and zoom command, builds the matching ONVIF SOAP request
 * and sends it through a transport supplied by the caller. Moving, stopping and going to a preset
 * share one path: parse, build, exchange. Listing presets uses the same exchange and then reads
 * tokens and names from the reply. Errors come back as short sentences, and no state is kept
 * between calls.
 */
#include "video/OnvifPtz.h"

#include <algorithm>
#include <cmath>
#include <format>
#include <optional>

#include <nlohmann/json.hpp>

#include "video/OnvifXml.h"

namespace ostrel::video {

namespace {

const std::string kPtzNs = kNsPtz;

// A missing key means no motion on that axis, while a value that is no number gives nothing, which
// the caller reports.
std::optional<double> readPtzSpeed(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return 0.0;
    if (!it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Must come before the clamp, since clamp would let NaN through. A finite 5 simply becomes
    // 1.0.
    if (!std::isfinite(v)) return std::nullopt;
    return std::clamp(v, -1.0, 1.0);
}

// The token comes from configuration and may hold characters such as '&', so it is escaped.
std::string profileTokenXml(const CameraConfig& camera) {
    return "<tptz:ProfileToken>" + xmlEscape(camera.profileToken) + "</tptz:ProfileToken>";
}

std::expected<std::string, std::string> exchangePtz(const SoapTransport& transport, const SoapRequest& request) {
    auto reply = transport(request);
    if (!reply) return std::unexpected(reply.error());
    // A SOAP fault can arrive as a successful transport reply, so the body is searched. Leaving
    // out the opening bracket matches any namespace prefix, as in "<s:Fault>".
    if (reply->find("Fault>") != std::string::npos)
        return std::unexpected(std::string("camera rejected the PTZ request"));
    return std::move(*reply);
}

}  // namespace

// Checks the whole body before anything is sent. A missing action, or one that is no string, stays
// empty and falls through to the last error.
std::expected<PtzCommand, std::string> parsePtzRequest(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(std::string("body must be an object"));
    // A member of another type reads as missing.
    std::string action;
    if (auto it = body.find("action"); it != body.end() && it->is_string()) action = it->get<std::string>();
    PtzCommand command;
    if (action == "stop") {
        command.action = PtzAction::Stop;
        return command;
    }
    if (action == "preset") {
        auto it = body.find("preset");
        if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            return std::unexpected(std::string("preset token is required"));
        // The limit counts bytes, not characters.
        if (it->get_ref<const std::string&>().size() > 64)
            return std::unexpected(std::string("preset token too long"));
        command.action = PtzAction::Preset;
        command.presetToken = it->get<std::string>();
        return command;
    }
    if (action == "move") {
        const auto pan = readPtzSpeed(body, "pan");
        const auto tilt = readPtzSpeed(body, "tilt");
        const auto zoom = readPtzSpeed(body, "zoom");
        // One bad axis refuses the whole move. A body with just "pan": 0.5 is valid and gives tilt
        // and zoom 0.
        if (!pan || !tilt || !zoom) return std::unexpected(std::string("pan, tilt and zoom must be numbers"));
        command.action = PtzAction::Move;
        command.pan = *pan;
        command.tilt = *tilt;
        command.zoom = *zoom;
        return command;
    }
    return std::unexpected(std::string("action must be move, stop or preset"));
}

// The security header must be finished XML, as it is passed to the envelope as it stands. Speeds
// are not limited here; parsePtzRequest has already clamped those it reads.
SoapRequest buildPtzRequest(const CameraConfig& camera, const PtzCommand& command, const std::string& securityHeader) {
    std::string action, operation;
    switch (command.action) {
        case PtzAction::Move:
            action = kPtzNs + "/ContinuousMove";
            // Three decimals, so 0.5 is written as "0.500". std::format ignores the locale here,
            // which keeps the decimal point XML needs.
            operation = "<tptz:ContinuousMove>" + profileTokenXml(camera) +
                        std::format(R"(<tptz:Velocity><tt:PanTilt x="{:.3f}" y="{:.3f}"/><tt:Zoom x="{:.3f}"/>)",
                                    command.pan, command.tilt, command.zoom) +
                        "</tptz:Velocity></tptz:ContinuousMove>";
            break;
        case PtzAction::Stop:
            action = kPtzNs + "/Stop";
            // Stops both pan/tilt and zoom, whichever of them was moving.
            operation = "<tptz:Stop>" + profileTokenXml(camera) +
                        "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>";
            break;
        case PtzAction::Preset:
            action = kPtzNs + "/GotoPreset";
            operation = "<tptz:GotoPreset>" + profileTokenXml(camera) + "<tptz:PresetToken>" +
                        xmlEscape(command.presetToken) + "</tptz:PresetToken></tptz:GotoPreset>";
            break;
    }
    return {camera.onvifUrl, action, buildPtzEnvelope(securityHeader, operation)};
}

SoapRequest buildGetPresetsRequest(const CameraConfig& camera, const std::string& securityHeader) {
    return {camera.onvifUrl, kPtzNs + "/GetPresets",
            buildPtzEnvelope(securityHeader, "<tptz:GetPresets><tptz:ProfileToken>" + xmlEscape(camera.profileToken) +
                                                 "</tptz:ProfileToken></tptz:GetPresets>")};
}

std::vector<PtzPreset> parsePtzPresets(const std::string& reply) {
    std::vector<PtzPreset> presets;
    for (std::size_t from = 0;;) {
        const auto match = findXmlElement(reply, "Preset", TagTail::Boundary, from);
        if (!match) break;
        // Advances before the token check, so an entry without a token cannot be found again.
        from = match->end;
        const auto token = quotedAttribute(match->attributes, "token");
        // Without a token the preset could not be recalled, so it is left out.
        if (!token) continue;
        PtzPreset preset;
        // Stored unescaped because buildPtzRequest escapes it again: "a&amp;b" is kept as "a&b"
        // and sent as "a&amp;b".
        preset.token = xmlUnescape(*token);
        if (auto name = findXmlElement(match->content, "Name", TagTail::Bare))
            preset.name = xmlUnescape(name->content);
        else
            preset.name = preset.token;
        presets.push_back(std::move(preset));
    }
    return presets;
}

std::expected<void, std::string> sendPtzCommand(const SoapTransport& transport, const CameraConfig& camera,
                                                const CameraCredentials& credentials, const PtzCommand& command) {
    // Tested first, so no security header is made and nothing is sent for a camera without a
    // service URL.
    if (camera.onvifUrl.empty()) return std::unexpected(std::string("camera has no ONVIF service URL"));
    auto reply = exchangePtz(transport, buildPtzRequest(camera, command, ptzSecurityHeader(credentials)));
    if (!reply) return std::unexpected(reply.error());
    // The reply's content is not used; success means the transport delivered a reply with no fault
    // in it.
    return {};
}

std::expected<std::vector<PtzPreset>, std::string> fetchPtzPresets(const SoapTransport& transport,
                                                                   const CameraConfig& camera,
                                                                   const CameraCredentials& credentials) {
    if (camera.onvifUrl.empty()) return std::unexpected(std::string("camera has no ONVIF service URL"));
    auto reply = exchangePtz(transport, buildGetPresetsRequest(camera, ptzSecurityHeader(credentials)));
    if (!reply) return std::unexpected(reply.error());
    // A reply without presets gives an empty list, not an error.
    return parsePtzPresets(*reply);
}

}  // namespace ostrel::video
