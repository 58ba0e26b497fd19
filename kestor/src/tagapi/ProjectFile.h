#pragma once
// The tag API's reads and read-modify-writes of the project document. Every
// save of this area goes through here.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::api {

struct TagApiContext;

enum class PersistResult : int {
    Saved = 0,        // the edit changed the document and it was saved
    NoProjectFile = 1, // no project file is configured: nothing read or written
    Unchanged = 2,    // the edit reported no change: nothing written
    Failed = 3,       // the file is missing, or reading, editing or saving threw
};

// Loads the document under the config write lock, runs `edit` (true: it changed the
// document) and saves it on behalf of the user `savedBy`. `saved`, when given, receives the
// saved document.
PersistResult persistTagChange(const TagApiContext& context, const std::string& savedBy,
                               const std::function<bool(nlohmann::json&)>& edit, nlohmann::json* saved = nullptr);

// Saves `document`, read as `before` under the config write lock the caller holds. Each project
// whose content the change touched (its tag providers) gets a new revision first, so a designer's
// copy read before cannot be saved over the change; the context's hook hears of each, and of
// `savedBy`, the user who made the change.
void saveProjectDocument(const TagApiContext& context, const std::string& savedBy, nlohmann::json& document,
                         const nlohmann::json& before);

}  // namespace ostrel::api
