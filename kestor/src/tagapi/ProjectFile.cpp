/*
 * Runs a caller's edit on the project document as one read-modify-write under the config write
 * lock. persistTagChange loads the document, keeps a copy, applies the edit and passes both to
 * saveProjectDocument, which stamps the changed projects, saves, and then calls the hook for each
 * stamped project.
 */
#include "tagapi/ProjectFile.h"

#include <filesystem>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "project/ProjectRevision.h"
#include "tagapi/TagApiContext.h"

namespace ostrel::api {

void saveProjectDocument(const TagApiContext& context, const std::string& savedBy, nlohmann::json& document,
                         const nlohmann::json& before) {
    // Stamping alters `document` in place and must precede the save, or the file would lack the
    // new revisions.
    const auto stamped = project::stampChangedProjects(document, before);
    config::saveConfigDocument(context.configPath, document);
    // Saved: a notice that fails does not undo the change. Told under the lock, so the
    // notices go out in the order of the revisions.
    if (!context.projectRevisedHook) return;
    // Each notice has its own try block, so one that throws does not keep the later projects from
    // being told.
    for (const auto& [name, revision] : stamped) {
        try {
            context.projectRevisedHook(name, revision, savedBy);
        } catch (const std::exception& e) {
            spdlog::warn("[TagController] Project '{}' changed; telling the designers failed: {}",
                         platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
        } catch (...) {
        }
    }
}

PersistResult persistTagChange(const TagApiContext& context, const std::string& savedBy,
                               const std::function<bool(nlohmann::json&)>& edit, nlohmann::json* saved) {
    const std::string& configPath = context.configPath;
    if (configPath.empty()) return PersistResult::NoProjectFile;
    std::lock_guard lock(core::configWriteMutex());
    try {
        std::error_code ec;
        if (!std::filesystem::exists(configPath, ec) || ec) {
            spdlog::error("[TagController] Cannot open config '{}' to persist a tag change",
                          platform::sanitizedForLog(configPath));
            return PersistResult::Failed;
        }
        nlohmann::json document = config::loadConfigDocument(configPath);
        // `edit` works in place, so the comparison for stamping needs a copy taken beforehand.
        const nlohmann::json before = document;
        if (!edit(document)) return PersistResult::Unchanged;
        saveProjectDocument(context, savedBy, document, before);
        // Filled only after a successful save; on the other results `*saved` stays untouched.
        if (saved) *saved = std::move(document);
        return PersistResult::Saved;
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Failed to persist a tag change: {}", platform::sanitizedForLog(e.what()));
        return PersistResult::Failed;
    }
}

}  // namespace ostrel::api
