/*
 * Finds, resolves, lists and edits the project objects under "projects" in the configuration
 * document. The functions keep no state: what they share is the JSON passed in, and an index from
 * indexOfProject is what effectiveProject takes to pick a project. The agent checks build their
 * result aside and write it back only once everything has passed, so a refusal leaves the caller's
 * JSON as it was. keepProposeClassTools instead refuses nothing and corrects the tool list in
 * place.
 */
#include "project/ProjectDocument.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/ProjectInheritance.h"

namespace ostrel::project {

namespace {

// A member that is there but not a string throws: the project routes answer such a
// stored project with their error reply rather than skip it.
std::string stringOr(const nlohmann::json& object, const char* key, std::string fallback = {}) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    return it->get<std::string>();
}

}  // namespace

// A project without a name compares as the empty text. A name of another type throws as soon as
// the search reaches it, even if a later project would match.
int indexOfProject(const nlohmann::json& document, std::string_view name) {
    if (!document.is_object()) return -1;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return -1;
    for (std::size_t i = 0; i < projects->size(); ++i) {
        const auto& p = (*projects)[i];
        if (p.is_object() && stringOr(p, "name") == name) return static_cast<int>(i);
    }
    return -1;
}

// `index` must be a valid position: -1 from indexOfProject has to be handled before the call.
// Without a parent the project is moved out, so the document must not be read for it afterwards.
nlohmann::json effectiveProject(nlohmann::json&& document, int index, const std::vector<std::string>& omit) {
    auto& stored = document["projects"][static_cast<std::size_t>(index)];
    const auto parent = stored.value("inheritsFrom", std::string());
    // A parent that is named but not in the document counts as no parent, and the project is
    // handed out with its own members alone. The lookup needs the document intact, so it comes
    // before the move.
    if (!parent.empty() && config::findProject(document, parent))
        return config::resolveProjectInheritance(document, stored, omit);
    nlohmann::json project = std::move(stored);
    for (const auto& key : omit) project.erase(key);
    return project;
}

nlohmann::json effectiveProject(const nlohmann::json& document, int index, const std::vector<std::string>& omit) {
    const auto& stored = document.at("projects").at(static_cast<std::size_t>(index));
    const auto parent = stored.value("inheritsFrom", std::string());
    if (!parent.empty() && config::findProject(document, parent))
        return config::resolveProjectInheritance(document, stored, omit);
    // Built member by member rather than copied and then trimmed, so an omitted section is never
    // copied, however large it is.
    nlohmann::json project = nlohmann::json::object();
    for (const auto& [key, value] : stored.items())
        if (std::ranges::find(omit, key) == omit.end()) project[key] = value;
    return project;
}

void stripProjectSubresources(nlohmann::json& project) {
    if (!project.is_object()) throw nlohmann::json::type_error::create(302, "project is not an object", &project);
    // Erasing a key that is absent does nothing, so the project need not have all of these
    // sections.
    for (auto key : kProjectSubresourceKeys) project.erase(std::string(key));
}

nlohmann::json listProjects(const nlohmann::json& document) {
    auto list = nlohmann::json::array();
    if (!document.is_object()) return list;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return list;
    for (const auto& p : *projects) {
        nlohmann::json entry = nlohmann::json::object();
        // A "name" or "requireAuth" of the wrong type throws, while a wrong "description" is left
        // out and wrong "screens" count as 0. An entry that is not an object still gets a row, as
        // "Unnamed Project".
        entry["name"] = p.contains("name") ? p.at("name").get<std::string>() : std::string("Unnamed Project");
        entry["requireAuth"] = p.contains("requireAuth") ? p.at("requireAuth").get<bool>() : false;
        if (auto d = p.find("description"); d != p.end() && d->is_string()) entry["description"] = *d;
        auto screens = p.find("screens");
        entry["screenCount"] = (screens != p.end() && screens->is_array()) ? screens->size() : 0;
        list.push_back(std::move(entry));
    }
    return list;
}

LegacyPages translateLegacyPageConfigs(nlohmann::json& project) {
    if (!project.is_object()) return LegacyPages::None;
    auto legacy = project.find("pageConfigs");
    if (legacy == project.end() || !legacy->is_object()) return LegacyPages::None;
    // An existing "pages" wins whatever its type, even null.
    if (project.contains("pages")) {
        project.erase("pageConfigs");
        return LegacyPages::Dropped;
    }
    // Adding "pages" leaves the `legacy` iterator valid, because nlohmann's default object is a
    // std::map.
    project["pages"] = std::move(*legacy);
    project.erase("pageConfigs");
    return LegacyPages::Moved;
}

std::string validateProjectAgents(nlohmann::json& body, const nlohmann::json* storedAgents,
                                  const AgentValidator& validator) {
    auto agents = body.find("agents");
    if (agents == body.end()) return {};
    if (!agents->is_array()) return "\"agents\" must be an array";
    auto accepted = nlohmann::json::array();
    for (const auto& agent : *agents) {
        std::string name;
        if (agent.is_object()) {
            auto n = agent.find("name");
            if (n != agent.end() && n->is_string()) name = n->get<std::string>();
        }
        // A missing name, one that is not a string and an entry that is not an object all end up
        // here, since each leaves `name` empty.
        if (name.empty()) return "every agent needs a name";
        const nlohmann::json* stored = nullptr;
        if (storedAgents && storedAgents->is_array())
            for (const auto& s : *storedAgents)
                if (s.is_object() && s.value("name", nlohmann::json()) == name) {
                    stored = &s;
                    break;
                }
        // The whole object has to be equal, so changing any field sends the agent to the
        // validator. So does a rename, because no stored agent is then found under the new name.
        if (stored && *stored == agent) {
            accepted.push_back(*stored);
            continue;
        }
        if (!validator) return "agents cannot be changed here: the agent service is not available";
        auto [ok, result] = validator(agent);
        // The validator may return its error as any JSON: a string is shown bare, anything else as
        // its JSON text.
        if (!ok) return "agent '" + name + "': " + (result.is_string() ? result.get<std::string>() : result.dump());
        accepted.push_back(std::move(result));
    }
    *agents = std::move(accepted);
    return {};
}

namespace {

bool proposes(const nlohmann::json& tool) {
    if (!tool.is_object()) return false;
    const auto it = tool.find("class");
    return it != tool.end() && it->is_string() && it->get_ref<const std::string&>() == "propose";
}

// Points into `tool`, so it is valid only while that value lives unchanged; null means there is no
// string name.
const std::string* toolName(const nlohmann::json& tool) {
    if (!tool.is_object()) return nullptr;
    const auto it = tool.find("name");
    return it != tool.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool keepProposeClassTools(nlohmann::json& project, const nlohmann::json* storedTools) {
    if (!project.is_object()) return false;
    // Stands in for either list when it is missing or not an array, and must outlive the
    // references bound to it below.
    const nlohmann::json none = nlohmann::json::array();
    const nlohmann::json& stored = storedTools && storedTools->is_array() ? *storedTools : none;
    const auto member = project.find("mcpTools");
    const bool sentList = member != project.end() && member->is_array();
    const nlohmann::json& sent = sentList ? *member : none;
    // Marks stored entries already placed in the result, so one stored tool cannot answer for two
    // sent ones.
    std::vector<bool> used(stored.size(), false);
    const auto unusedStored = [&](const auto& matches) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < stored.size(); ++i)
            if (!used[i] && matches(stored[i])) return i;
        return std::nullopt;
    };
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& tool : sent) {
        const std::string* name = toolName(tool);
        std::optional<std::size_t> same;
        if (name) {
            for (std::size_t i = 0; i < stored.size() && !same; ++i)
                if (const std::string* n = toolName(stored[i]); n && *n == *name) same = i;
        }
        // Both sides are checked: the sent tool may claim the class, or may have dropped it from a
        // stored tool that has it. With "t" stored as propose and sent without a class, the test
        // fails and the stored form is used below.
        if (!proposes(tool) && !(same && proposes(stored[*same]))) {
            kept.push_back(tool);
            continue;
        }
        // A propose-class tool, or one that was: as stored, or not at all when it is new.
        if (auto equal = unusedStored([&](const nlohmann::json& s) { return s == tool && proposes(s); })) same = equal;
        if (same && !used[*same]) {
            used[*same] = true;
            kept.push_back(stored[*same]);
        }
    }
    // Removing one needs AiAdmin too.
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (!used[i] && proposes(stored[i])) kept.push_back(stored[i]);
    // `sent` refers into the project, so it has to be compared before the assignment replaces it.
    // When no list was sent, "mcpTools" is written only if there are propose tools to bring back.
    if (sentList ? kept == sent : kept.empty()) return false;
    project["mcpTools"] = std::move(kept);
    return true;
}

std::string validateRestoredProjectAgents(nlohmann::json& newDocument, const nlohmann::json& currentDocument,
                                          const AgentValidator& validator) {
    if (!newDocument.is_object()) return {};
    auto projects = newDocument.find("projects");
    if (projects == newDocument.end() || !projects->is_array()) return {};
    // validateProjectAgents rewrites the agents of each project it accepts; on a copy, a refusal
    // at the third project leaves the first two untouched in the new document.
    auto copy = *projects;
    for (auto& project : copy) {
        if (!project.is_object() || !project.contains("agents")) continue;
        const nlohmann::json* stored = nullptr;
        const auto name = project.value("name", nlohmann::json());
        if (currentDocument.is_object())
            if (auto current = currentDocument.find("projects"); current != currentDocument.end() && current->is_array())
                for (const auto& p : *current)
                    if (p.is_object() && p.value("name", nlohmann::json()) == name) {
                        // When the current project has no agents, or there is no such project,
                        // `stored` stays null and every restored agent goes to the validator.
                        if (auto a = p.find("agents"); a != p.end()) stored = &*a;
                        break;
                    }
        if (auto error = validateProjectAgents(project, stored, validator); !error.empty()) return error;
    }
    *projects = std::move(copy);
    return {};
}

// Direct children only: where C inherits from B and B from A, asking for A gives B alone.
std::vector<std::string> childProjectsOf(const nlohmann::json& document, std::string_view name) {
    std::vector<std::string> children;
    if (!document.is_object()) return children;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return children;
    for (const auto& p : *projects) {
        if (!p.is_object()) continue;
        const auto own = stringOr(p, "name");
        auto parent = p.find("inheritsFrom");
        if (own != name && parent != p.end() && parent->is_string() && *parent == name) children.push_back(own);
    }
    return children;
}

}  // namespace ostrel::project
