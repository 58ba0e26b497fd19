/*
 * Parses and checks camera lists, moves their passwords into the secret store on saving, and
 * writes cameras as JSON for storage, for clients and for public listing. A parsed camera's
 * password field holds the name of a secret, not the password itself. Saving first validates the
 * whole submitted list with the passwords taken out, then compares it with the previous list to
 * settle each password, and last removes the secrets of cameras that are gone. Errors come back as
 * text, where an empty text means success.
 */
#include "video/CameraConfig.h"

#include <map>
#include <set>

#include "config/SecretReferences.h"
#include "security/ISecretStore.h"
#include "video/RtspUrl.h"

namespace ostrel::video {

using nlohmann::json;

namespace {

// A missing key and a value that is not a string both read as empty, so a numeric "name" is
// treated like an absent one.
std::string lenientText(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The network peer an address names; a file path names none.
std::string peerHost(std::string_view url) {
    return url.find("://") == std::string_view::npos ? std::string() : urlHostName(url);
}

// The id also becomes part of the secret's name in cameraPasswordSecretName. The first character
// must be a letter or digit: "cam-1" passes, while "-cam" and "Cam" do not.
bool validCameraId(const std::string& id) {
    if (id.empty() || id.size() > 48) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '-' && c != '_'))) return false;
    }
    return true;
}

// Changes A to Z only, whatever the locale; other bytes stay as they are.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Names match exactly, so "RTSP" gives nullopt and parseCameras refuses the camera.
std::optional<CameraKind> parseCameraKind(std::string_view name) {
    if (name == "rtsp") return CameraKind::Rtsp;
    if (name == "onvif") return CameraKind::Onvif;
    if (name == "mjpeg") return CameraKind::Mjpeg;
    if (name == "hls") return CameraKind::Hls;
    if (name == "file") return CameraKind::File;
    return std::nullopt;
}

std::string cameraKindName(CameraKind kind) {
    switch (kind) {
        case CameraKind::Onvif: return "onvif";
        case CameraKind::Mjpeg: return "mjpeg";
        case CameraKind::Hls: return "hls";
        case CameraKind::File: return "file";
        default: return "rtsp";
    }
}

PlaybackMode playbackModeForKind(CameraKind kind) {
    switch (kind) {
        case CameraKind::Mjpeg: return PlaybackMode::Mjpeg;
        case CameraKind::Hls: return PlaybackMode::Hls;
        case CameraKind::File: return PlaybackMode::File;
        // Rtsp and Onvif cameras both end up here.
        default: return PlaybackMode::Webrtc;
    }
}

std::string playbackModeName(PlaybackMode mode) {
    switch (mode) {
        case PlaybackMode::Mjpeg: return "mjpeg";
        case PlaybackMode::Hls: return "hls";
        case PlaybackMode::File: return "file";
        default: return "webrtc";
    }
}

std::string cameraStateName(CameraState state) {
    switch (state) {
        case CameraState::Online: return "online";
        case CameraState::Unconfigured: return "unconfigured";
        case CameraState::RelayUnavailable: return "relay-unavailable";
        default: return "offline";
    }
}

bool urlHasUserInfo(std::string_view url) {
    if (url.size() < 3) return false;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const auto rest = url.substr(sep + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority.find('@') != std::string_view::npos;
}

// Answers the error text, or an empty one when the address is acceptable. An empty address passes,
// so a camera can be saved before its addresses are known.
std::string checkCameraUrl(const std::string& label, const std::string& url, bool rtspScheme) {
    if (url.empty()) return {};
    if (urlHasUserInfo(url)) return label + " must not contain a username or password; use the credential fields";
    const std::string lower = lowerAscii(url);
    if (rtspScheme) {
        if (!lower.starts_with("rtsp://") && !lower.starts_with("rtsps://"))
            return label + " must start with rtsp:// or rtsps://";
    } else if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
        return label + " must start with http:// or https://";
    }
    return {};
}

// All or nothing: the first bad element gives its error with an empty camera list. A null array
// means no cameras and is no error.
ParsedCameras parseCameras(const json& array) {
    ParsedCameras result;
    if (array.is_null()) return result;
    if (!array.is_array()) return {{}, "cameras must be an array"};
    std::set<std::string> seen;
    for (const auto& element : array) {
        if (!element.is_object()) return {{}, "each camera must be an object"};
        CameraConfig camera;
        camera.id = lenientText(element, "id");
        if (!validCameraId(camera.id))
            return {{}, "camera id '" + camera.id + "' must be lowercase letters, digits, - or _ (max 48)"};
        if (!seen.insert(camera.id).second) return {{}, "duplicate camera id '" + camera.id + "'"};
        camera.name = lenientText(element, "name");
        if (camera.name.empty()) camera.name = camera.id;
        const auto kind = parseCameraKind(lenientText(element, "kind"));
        if (!kind) return {{}, "camera '" + camera.id + "': kind must be rtsp, onvif, mjpeg, hls or file"};
        camera.kind = *kind;
        camera.url = lenientText(element, "url");
        // The kind decides the scheme of url alone: rtsp or rtsps for these two kinds, http or
        // https for the others. onvifUrl and snapshotUrl take http or https for every kind.
        const bool rtsp = camera.kind == CameraKind::Rtsp || camera.kind == CameraKind::Onvif;
        if (auto e = checkCameraUrl("camera '" + camera.id + "' url", camera.url, rtsp); !e.empty()) return {{}, e};
        camera.username = lenientText(element, "username");
        // Only a secret reference is taken over; a value that yields no reference name leaves the
        // password empty.
        if (auto it = element.find("password"); it != element.end())
            camera.password = config::secretReferenceName(*it).value_or("");
        if (auto it = element.find("ptz"); it != element.end() && it->is_boolean()) camera.ptz = it->get<bool>();
        camera.onvifUrl = lenientText(element, "onvifUrl");
        if (auto e = checkCameraUrl("camera '" + camera.id + "' onvifUrl", camera.onvifUrl, false); !e.empty())
            return {{}, e};
        // An empty or missing token leaves the field at its default instead of overwriting it.
        if (auto token = lenientText(element, "profileToken"); !token.empty()) camera.profileToken = token;
        camera.snapshotUrl = lenientText(element, "snapshotUrl");
        if (auto e = checkCameraUrl("camera '" + camera.id + "' snapshotUrl", camera.snapshotUrl, false); !e.empty())
            return {{}, e};
        result.cameras.push_back(std::move(camera));
    }
    return result;
}

std::string cameraPasswordSecretName(const std::string& id) { return "camera-" + id + "-password"; }

// The steps run in a fixed order: every check comes before the first change to the store, so a
// refused list leaves the stored secrets untouched.
CameraSaveResult storeCameraPasswords(const json& previousCameras, const json& submittedCameras,
                                      security::ISecretStore* store) {
    if (!submittedCameras.is_array()) return {nullptr, "cameras must be an array"};
    if (submittedCameras.size() > kMaxSavedCameras)
        return {nullptr, "at most " + std::to_string(kMaxSavedCameras) + " cameras can be saved"};
    json stripped = json::array();
    // One entry per camera: nullopt when the password was left out, an empty string when it was
    // sent empty, otherwise the text sent, which may be the mask.
    std::vector<std::optional<std::string>> submitted;
    for (const auto& element : submittedCameras) {
        if (!element.is_object()) return {nullptr, "each camera must be an object"};
        json copy = element;
        std::optional<std::string> password;
        if (auto it = element.find("password"); it != element.end()) {
            if (!it->is_string()) return {nullptr, "password must be a string"};
            password = it->get<std::string>();
            copy.erase("password");
            // A missing store matters only for a new password; an empty, masked or left out one
            // passes without it.
            if (!password->empty() && *password != config::credentialMask && store == nullptr)
                return {nullptr, "the secret store is unavailable; cannot save a camera password"};
        }
        stripped.push_back(std::move(copy));
        submitted.push_back(std::move(password));
    }
    // parseCameras gives one camera per element in the same order or fails, so index i below means
    // the same camera in parsed.cameras and in submitted.
    auto parsed = parseCameras(stripped);
    if (!parsed.error.empty()) return {nullptr, parsed.error};

    std::map<std::string, json> remembered;
    std::map<std::string, std::set<std::string>> rememberedHosts;
    if (previousCameras.is_array()) {
        for (const auto& element : previousCameras) {
            if (!element.is_object()) continue;
            auto id = element.find("id");
            if (id == element.end() || !id->is_string()) continue;
            auto pw = element.find("password");
            // The camera is recorded even without a password, because the removal at the end goes
            // through these ids.
            remembered[id->get<std::string>()] = pw != element.end() ? *pw : json(nullptr);
            for (const char* key : {"url", "onvifUrl", "snapshotUrl"})
                if (auto host = peerHost(lenientText(element, key)); !host.empty())
                    rememberedHosts[id->get<std::string>()].insert(std::move(host));
        }
    }

    json out = json::array();
    std::set<std::string> kept;
    for (std::size_t i = 0; i < parsed.cameras.size(); ++i) {
        auto& camera = parsed.cameras[i];
        kept.insert(camera.id);
        auto it = remembered.find(camera.id);
        const json previous = it != remembered.end() ? it->second : json(nullptr);
        // A stored password goes only to the hosts it was entered for: kept (left out or masked)
        // while an address moves to another host, it is dropped instead.
        if (!previous.is_null() && previous != "" && (!submitted[i] || *submitted[i] == config::credentialMask)) {
            const auto& known = rememberedHosts[camera.id];
            // One unknown host among the three addresses is enough. If the known hosts are a and
            // b, moving only the snapshot address to c turns a masked password into an empty one,
            // while dropping b or swapping the two keeps it.
            for (const std::string* url : {&camera.url, &camera.onvifUrl, &camera.snapshotUrl})
                if (auto host = peerHost(*url); !host.empty() && !known.contains(host)) submitted[i] = std::string();
        }
        const json stored =
            config::storeSubmittedCredential(previous, submitted[i], cameraPasswordSecretName(camera.id), store);
        camera.password = config::secretReferenceName(stored).value_or("");
        out.push_back(cameraConfigToJson(camera));
    }
    if (store) {
        // A changed id counts as the old camera removed and a new one added, so the secret under
        // the old id goes here. Without a reference in the previous entry, the name built from the
        // id is used.
        for (const auto& [id, value] : remembered) {
            if (kept.contains(id)) continue;
            store->remove(config::secretReferenceName(value).value_or(cameraPasswordSecretName(id)));
        }
    }
    return {std::move(out), {}};
}

json cameraConfigToJson(const CameraConfig& camera) {
    json j = {{"id", camera.id},         {"name", camera.name},     {"kind", cameraKindName(camera.kind)},
              {"url", camera.url},       {"username", camera.username}, {"ptz", camera.ptz},
              {"onvifUrl", camera.onvifUrl}, {"profileToken", camera.profileToken},
              {"snapshotUrl", camera.snapshotUrl}};
    // Without a password the key is absent, and with one it holds a reference to the secret.
    if (!camera.password.empty()) j["password"] = config::makeSecretReference(camera.password);
    return j;
}

// The client sees the mask in place of the reference. Sent back unchanged, the mask tells
// storeCameraPasswords to keep the stored password as long as the hosts stay the same.
json cameraConfigToClientJson(const CameraConfig& camera) {
    json j = cameraConfigToJson(camera);
    j["password"] = camera.password.empty() ? std::string() : std::string(config::credentialMask);
    return j;
}

// Leaves out the addresses, the username and the password; a snapshot address shows only as a
// flag, which is also true for each mjpeg camera without one.
json cameraPublicJson(const CameraConfig& camera, CameraState state) {
    return {{"id", camera.id},
            {"name", camera.name},
            {"kind", cameraKindName(camera.kind)},
            {"ptz", camera.ptz},
            {"playback", playbackModeName(playbackModeForKind(camera.kind))},
            {"state", cameraStateName(state)},
            {"snapshot", !camera.snapshotUrl.empty() || camera.kind == CameraKind::Mjpeg}};
}

}  // namespace ostrel::video
