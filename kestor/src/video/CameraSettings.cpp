/*
 * Rewrites the camera and relay sections of the project file in one pass: load, check, merge,
 * save. Passwords and masked ICE servers are worked out against the sections the file held before,
 * so those are read ahead of being replaced. A refusal returns 400 before the password changes are
 * committed or the file is written, and an exception becomes a 500 with its text.
 */
#include "video/CameraSettings.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/IceServerCredentials.h"
#include "configapi/PendingSecrets.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "security/ISecretStore.h"
#include "video/CameraRelay.h"

namespace ostrel::video {

using nlohmann::json;

CameraSettingsSave saveCameraSettings(const std::filesystem::path& configPath, const json& body,
                                      security::ISecretStore* secrets) {
    CameraSettingsSave result;
    try {
        // Held from load to save, so that another writer taking this mutex cannot change the file
        // in between and have its change overwritten.
        std::lock_guard configLock(core::configWriteMutex());
        json document = config::loadConfigDocument(configPath);
        if (!document.is_object()) document = json::object();
        configapi::PendingSecrets pending(secrets);
        const auto previous = document.contains("cameras") ? document["cameras"] : json::array();
        const auto relay = body.find("relay");
        if (relay != body.end())
            if (auto problem = cameraRelaySettingsProblem(*relay); !problem.empty()) return {400, problem, {}, {}};
        json relaySection = relay != body.end() ? *relay : json();
        if (auto problem = config::restoreMaskedIceServers(
                relaySection, document.contains("cameraRelay") ? document["cameraRelay"] : json::object());
            !problem.empty())
            return {400, problem, {}, {}};
        // A body without "cameras" is passed on as null, and a missing secret store as a null
        // pointer.
        auto stored = storeCameraPasswords(previous, body.contains("cameras") ? body.at("cameras") : json(nullptr),
                                           secrets ? &pending : nullptr);
        if (!stored.error.empty()) return {400, stored.error, {}, {}};
        document["cameras"] = stored.cameras;
        if (relay != body.end() && relay->is_object()) document["cameraRelay"] = std::move(relaySection);
        if (secrets) pending.commitWrites();
        try {
            config::saveConfigDocument(configPath, document);
        } catch (...) {
            // The rethrow reaches the outer catch, which turns it into the 500.
            if (secrets) pending.undoWrites();
            throw;
        }
        if (secrets) {
            // The file is already saved here, so a password that cannot be erased is logged and
            // the loop goes on; the save still counts as done.
            for (const auto& name : pending.removals()) {
                try {
                    secrets->remove(name);
                } catch (const std::exception& e) {
                    spdlog::warn("[CameraController] Could not erase stored camera password '{}': {}",
                                 platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
                }
            }
        }
        result.cameras = parseCameras(stored.cameras).cameras;
        result.document = std::move(document);
        return result;
    } catch (const std::exception& e) {
        return {500, e.what(), {}, {}};
    }
}

}  // namespace ostrel::video
