#pragma once
// One configured camera, the login sent to it, and the three JSON forms of a
// camera: the file form, the administrators' view (password masked) and the
// viewers' list entry (no address, no credential).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::video {

enum class CameraKind : int { Rtsp = 0, Onvif = 1, Mjpeg = 2, Hls = 3, File = 4 };
enum class PlaybackMode : int { Webrtc = 0, Mjpeg = 1, Hls = 2, File = 3 };
enum class CameraState : int { Online = 0, Offline = 1, Unconfigured = 2, RelayUnavailable = 3 };

struct CameraConfig {
    std::string id;
    std::string name;
    CameraKind kind = CameraKind::Rtsp;
    std::string url;
    std::string username;
    // Name of the secret-store entry holding the password, never the password.
    std::string password;
    bool ptz = false;
    std::string onvifUrl;
    std::string profileToken = "Profile_1";
    std::string snapshotUrl;
};

struct CameraCredentials {
    std::string username;
    std::string password;
};

struct ParsedCameras {
    std::vector<CameraConfig> cameras;
    std::string error;
};

// Cameras one save may hold: every password is a write of the secret store.
inline constexpr std::size_t kMaxSavedCameras = 256;

struct CameraSaveResult {
    nlohmann::json cameras;  // null when error is set
    std::string error;
};

std::optional<CameraKind> parseCameraKind(std::string_view name);
std::string cameraKindName(CameraKind kind);
PlaybackMode playbackModeForKind(CameraKind kind);
std::string playbackModeName(PlaybackMode mode);
std::string cameraStateName(CameraState state);

bool urlHasUserInfo(std::string_view url);
// "" when acceptable, else the message.
std::string checkCameraUrl(const std::string& label, const std::string& url, bool rtspScheme);

ParsedCameras parseCameras(const nlohmann::json& array);
std::string cameraPasswordSecretName(const std::string& id);

// Moves every submitted password into `store` and gives the array to write.
// Store exceptions pass to the caller.
CameraSaveResult storeCameraPasswords(const nlohmann::json& previousCameras, const nlohmann::json& submittedCameras,
                                      security::ISecretStore* store);

nlohmann::json cameraConfigToJson(const CameraConfig& camera);
nlohmann::json cameraConfigToClientJson(const CameraConfig& camera);
nlohmann::json cameraPublicJson(const CameraConfig& camera, CameraState state);

}  // namespace ostrel::video
