// What an ONVIF camera answers: the setup probe's SOAP replies in order (its clock, device
// information, capabilities, profiles, stream and snapshot addresses, faults and failed
// requests), PTZ presets and commands, and WS-Discovery probe matches, through the XML
// scanners behind them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "video/OnvifDiscovery.h"
#include "video/OnvifPtz.h"
#include "video/OnvifSetup.h"
#include "video/OnvifXml.h"

using namespace ostrel::video;
using ostrel::fuzz::require;

namespace {

// 2024-05-01T12:00:00Z in 100-ns ticks: the gateway's clock in every run.
constexpr std::int64_t kNow = 17145648000000000;

// Each reply in turn; a reply that starts with byte 1 is a request that failed, with the
// rest as the transport's reason. After the last, every request fails.
SoapTransport scripted(const std::vector<std::string_view>& replies, std::size_t& next) {
    return [&replies, &next](const SoapRequest&) -> std::expected<std::string, std::string> {
        if (next >= replies.size()) return std::unexpected(std::string("camera unreachable"));
        const std::string_view reply = replies[next++];
        if (!reply.empty() && reply[0] == '\x01') return std::unexpected(std::string(reply.substr(1)));
        return std::string(reply);
    };
}

void dumpAsServed(const nlohmann::json& value) { value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// Input: replies separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return -1;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> replies;
    for (std::size_t at = 0;;) {
        const auto nul = input.find('\0', at);
        replies.push_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
        if (nul == std::string_view::npos || replies.size() == 32) break;
        at = nul + 1;
    }

    std::size_t next = 0;
    const OnvifSetupClient client(scripted(replies, next), [] { return kNow; });
    const CameraCredentials login{"admin", "secret"};
    if (const auto result = client.probe("http://192.168.1.64/onvif/device_service", login)) {
        require(!result->profiles.empty() && result->profiles.size() <= 8, "profile count out of range");
        require(result->recommended >= 0 && static_cast<std::size_t>(result->recommended) < result->profiles.size(),
                "recommended profile out of range");
        dumpAsServed(setupResultToJson(*result));
    } else {
        require(!result.error().message.empty(), "a failed probe without a reason");
    }

    // Each reply read alone, as every reader of it sees it.
    CameraConfig camera;
    camera.onvifUrl = "http://192.168.1.64/onvif/ptz_service";
    for (const auto reply : replies) {
        const std::string text(reply);
        if (const auto ticks = parseCameraUtcTime(text)) {
            require(*ticks >= -621355968000000000 && *ticks <= 2534023008000000000, "camera time out of range");
            soapTimestamp(*ticks);
        }
        for (const auto& profile : parseMediaProfiles(text)) dumpAsServed(profileToJson(profile));
        extractMediaUri(text, "192.168.1.64");
        extractMediaUri(text, "");
        parsePtzPresets(text);
        classifyOnvifFailure(text);
        const auto unescaped = xmlUnescape(text);
        require(unescaped.size() <= text.size(), "unescaping grew the text");
        urlHost(text);
        for (const auto& camera : parseProbeMatches({text})) dumpAsServed(discoveredCameraToJson(camera));
    }
    parseProbeMatches(std::vector<std::string>(replies.begin(), replies.end()));

    next = 0;
    const auto transport = scripted(replies, next);
    fetchPtzPresets(transport, camera, login);
    PtzCommand move;
    move.action = PtzAction::Move;
    move.pan = 0.5;
    sendPtzCommand(transport, camera, login, move);
    return 0;
}
