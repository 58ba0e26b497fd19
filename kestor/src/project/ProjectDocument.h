#pragma once
// The project objects of the configuration document as the project API reads
// and writes them.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ProjectMemberTypes.h"

namespace ostrel::project {

// Sections of a project that have APIs of their own; only designers see or change them
// through the project routes.
inline constexpr std::array<std::string_view, 6> kProjectSubresourceKeys = {
    "projectScripts", "namedQueries", "scripts", "reporting", "mcpTools", "alarmPipelines"};

// Index of the first project named exactly `name`; -1 when none or no "projects" array.
int indexOfProject(const nlohmann::json& document, std::string_view name);

// The project as a reader sees it: the parent's content merged in and marked, the
// `omit` members left out. Takes the loaded document over, so a project without a
// parent is handed out without another copy.
nlohmann::json effectiveProject(nlohmann::json&& document, int index, const std::vector<std::string>& omit);
// The same from a document shared with other readers: copies only what it hands out.
nlohmann::json effectiveProject(const nlohmann::json& document, int index, const std::vector<std::string>& omit);

// Throws nlohmann's type error for a value that is not an object.
void stripProjectSubresources(nlohmann::json& project);

// The project list: name, requireAuth, description (when a string), screenCount.
nlohmann::json listProjects(const nlohmann::json& document);

// The refusal of a project whose members reads or the start take with other types.
using config::checkStoredMemberTypes;

enum class LegacyPages { None, Moved, Dropped };
// "pageConfigs" becomes "pages" (moved), or is dropped when "pages" is there too.
LegacyPages translateLegacyPageConfigs(nlohmann::json& project);

// Checks one agent definition for the caller who saves it; the normalised agent, or the error text.
using AgentValidator = std::function<std::pair<bool, nlohmann::json>(const nlohmann::json& agent)>;

// Empty when accepted (the body's "agents" is then the accepted array), else the refusal.
// An agent equal to the stored one of its name passes without the validator; an empty
// validator refuses every other agent.
std::string validateProjectAgents(nlohmann::json& body, const nlohmann::json* storedAgents,
                                  const AgentValidator& validator);

// The agent checks of a save over a whole restored document: each project's agents
// against the current document's agents of the project of that name. Empty when all
// pass (the new document then holds the normalised agents), else the first refusal.
std::string validateRestoredProjectAgents(nlohmann::json& newDocument, const nlohmann::json& currentDocument,
                                          const AgentValidator& validator);

// For a caller without AiAdmin: the project's propose-class tools ("mcpTools" entries with
// "class":"propose") stay as `storedTools` holds them, so such a caller neither adds, changes nor
// removes one, nor turns a tool into or out of that class; other tools are taken as sent.
// Entries are matched by "name". True when it changed the project.
bool keepProposeClassTools(nlohmann::json& project, const nlohmann::json* storedTools);

// The projects of the document that inherit from `name` (other than itself), in order.
std::vector<std::string> childProjectsOf(const nlohmann::json& document, std::string_view name);

}  // namespace ostrel::project
