#pragma once
// Saving the "cameras" and "cameraRelay" sections of the project file, with
// the passwords moved into the secret store.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "video/CameraConfig.h"

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::video {

struct CameraSettingsSave {
    int status = 200;                    // 200, 400 (refused) or 500 (load or save failed)
    std::string error;
    std::vector<CameraConfig> cameras;  // as saved
    nlohmann::json document;            // the whole saved document
};

// `body` holds "cameras" and optionally "relay" (stored when it is an object).
// The secret store changes only once the document is saved: new passwords
// just before the save (taken back when it fails), removals after it.
CameraSettingsSave saveCameraSettings(const std::filesystem::path& configPath, const nlohmann::json& body,
                                      security::ISecretStore* secrets);

}  // namespace ostrel::video
