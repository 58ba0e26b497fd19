#include "tagapi/ProjectFile.h"

#include <filesystem>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"

namespace ostrel::api {

void saveProjectDocument(const std::string& configPath, const nlohmann::json& document) {
    config::saveConfigDocument(configPath, document);
}

PersistResult persistTagChange(const std::string& configPath, const std::function<bool(nlohmann::json&)>& edit,
                               nlohmann::json* saved) {
    if (configPath.empty()) return PersistResult::NoProjectFile;
    std::lock_guard lock(core::configWriteMutex());
    try {
        std::error_code ec;
        if (!std::filesystem::exists(configPath, ec) || ec) {
            spdlog::error("[TagController] Cannot open config '{}' to persist a tag change", configPath);
            return PersistResult::Failed;
        }
        nlohmann::json document = config::loadConfigDocument(configPath);
        if (!edit(document)) return PersistResult::Unchanged;
        saveProjectDocument(configPath, document);
        if (saved) *saved = std::move(document);
        return PersistResult::Saved;
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Failed to persist a tag change: {}", platform::sanitizedForLog(e.what()));
        return PersistResult::Failed;
    }
}

}  // namespace ostrel::api
