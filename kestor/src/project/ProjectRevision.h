#pragma once
// What a whole-project save must carry: its content, and the revision
// ("updatedAt") of the project it was based on, so that a save made on an
// older copy does not silently undo another client's save.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::project {

// A save without "screens" as an array would remove every screen.
bool hasProjectContent(const nlohmann::json& body);

// The "updatedAt" text the body was based on, when it sends one.
std::optional<std::string> baseRevision(const nlohmann::json& body);

// The revision a client that may save is handed with the project: the stored
// one, or for a project stored without one (a file from before revisions, a
// project made by a route that stamps none) one derived from its content, so a
// copy of it has a revision to send and is refused once the project changed.
std::string currentRevision(const nlohmann::json& project);

// The stored revision when the base differs from the current one (the empty
// text when the project has none stored); nothing when the save may go ahead
// (no base sent, or the base is the current revision).
std::optional<std::string> staleAgainst(const nlohmann::json& stored, const std::optional<std::string>& base);

// A new revision: the current UTC time to the millisecond, never equal to `previous`.
std::string nextRevision(const std::optional<std::string>& previous);

// Gives the project a new revision after a change made other than by a
// whole-project save (its scripts, its tools), so that a copy read before the
// change is refused on save instead of silently undoing it. Returns it.
std::string stampRevision(nlohmann::json& project);

// stampRevision for each project of `document` whose content differs from the
// project of the same name in `before` and whose revision the change left as
// it was; the names and new revisions, in document order.
std::vector<std::pair<std::string, std::string>> stampChangedProjects(nlohmann::json& document,
                                                                      const nlohmann::json& before);

}  // namespace ostrel::project
