#include "ai/ProjectConfigHooks.h"

#include <exception>
#include <mutex>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "project/ProjectRevision.h"

namespace ostrel::ai {

ProjectConfigHooks projectConfigHooksFor(std::filesystem::path projectFile, ProjectRevisedNotice revised) {
    ProjectConfigHooks hooks;
    hooks.load = [projectFile] {
        std::lock_guard lock(core::configWriteMutex());
        return config::loadConfigDocument(projectFile);
    };
    hooks.update = [projectFile, revised](const std::function<bool(nlohmann::json&)>& edit, const std::string& savedBy,
                                          std::string* error) {
        try {
            std::lock_guard lock(core::configWriteMutex());
            nlohmann::json document = config::loadConfigDocument(projectFile);
            const nlohmann::json before = document;
            if (!edit(document)) return false;
            // A designer's copy read before this edit must not save over it unasked.
            const auto stamped = project::stampChangedProjects(document, before);
            config::saveConfigDocument(projectFile, document);
            // Saved: a notice that fails does not make the update one. Told under the lock, so
            // the notices go out in the order of the revisions.
            if (revised)
                for (const auto& [name, revision] : stamped) {
                    try {
                        revised(name, revision, savedBy);
                    } catch (...) {
                    }
                }
            return true;
        } catch (const std::exception& e) {
            if (error) *error = e.what();
        } catch (...) {
            if (error) *error = "The project could not be saved.";
        }
        return false;
    };
    hooks.generation = [] { return config::configWriteGeneration(); };
    return hooks;
}

}  // namespace ostrel::ai
