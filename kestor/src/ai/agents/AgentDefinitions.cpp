// The agent definitions of the configuration document: load, check, store.
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/agents/AgentService.h"
#include "ai/tools/ToolRegistry.h"
#include "platform/LogText.h"
#include "reporting/CronExpression.h"
#include "security/Capability.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Refuses the reserved name "runs" and anything over 32 bytes. The first character must be a
// letter or digit, so "a-1" passes and "-a" does not. The casts to unsigned char matter because
// islower and isdigit are undefined for negative values.
bool isAgentUrlName(const std::string& n) {
    if (n.empty() || n.size() > 32 || n == "runs") return false;
    if (!std::islower(static_cast<unsigned char>(n[0])) && !std::isdigit(static_cast<unsigned char>(n[0]))) return false;
    for (unsigned char c : n)
        if (!std::islower(c) && !std::isdigit(c) && c != '_' && c != '-') return false;
    return true;
}

AgentService::PutResult putRefusal(std::int32_t status, std::string code, std::string message,
                                   std::vector<std::string> problems = {}) {
    AgentService::PutResult r;
    r.status = status;
    r.code = std::move(code);
    r.message = std::move(message);
    r.problems = std::move(problems);
    return r;
}

// The text of a cron expression's refusal, or nothing when it parses.
std::optional<std::string> cronProblem(const std::string& cron) {
    // Parsed only to see whether it throws; the parsed expression is dropped.
    try {
        (void)reporting::CronExpression::parse(cron);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace

// Resetting the generation makes the next load(false) read through the new hooks even if they
// report the same number as the old ones. The two mutexes are taken one after the other, never
// nested.
void AgentService::setProjectConfigHooks(ProjectConfigHooks hooks) {
    {
        std::lock_guard lock(hooksMutex_);
        hooks_ = std::move(hooks);
    }
    std::lock_guard lock(definitionsMutex_);
    documentGeneration_ = -1;
}

// Replaces the whole definition list with what the document holds, then rebuilds the
// subscriptions. The hooks are copied and called with no lock held, and each mutex is released
// before the next is taken. Without a generation hook, every call reads the document again.
void AgentService::load(bool force) {
    ProjectConfigHooks hooks;
    {
        std::lock_guard lock(hooksMutex_);
        hooks = hooks_;
    }
    if (!hooks.load) return;
    // Read before the document itself: if an edit lands in between, the older number is stored and
    // the next call reads again instead of missing the edit.
    const std::int64_t generation = hooks.generation ? static_cast<std::int64_t>(hooks.generation()) : -1;
    {
        std::lock_guard lock(definitionsMutex_);
        if (!force && hooks.generation && documentGeneration_ == generation) return;
    }
    json document;
    try {
        document = hooks.load();
    } catch (const std::exception& e) {
        // When the read fails, the definitions loaded earlier stay in use.
        spdlog::warn("[AgentService] Could not read the project to load agents: {}", platform::sanitizedForLog(e.what()));
        return;
    }
    std::vector<AgentDefinition> loaded;
    std::set<std::string> seen;
    const IToolRegistry* registry = ai_.toolRegistry();
    if (document.is_object() && document.contains("projects") && document["projects"].is_array()) {
        for (const auto& project : document["projects"]) {
            if (!project.is_object() || !project.contains("agents") || !project["agents"].is_array()) continue;
            const std::string projectName =
                project.contains("name") && project["name"].is_string() ? project["name"].get<std::string>() : "";
            std::size_t index = 0;
            for (const auto& value : project["agents"]) {
                AgentDefinition d = parseAgentDefinition(value, registry).definition;
                d.project = projectName;
                // The index restarts in each project, so unnamed agents at the same position in
                // two projects get the same name, and the later one is marked as a duplicate
                // below.
                if (d.name.empty()) d.name = "agent-" + std::to_string(index);
                ++index;
                if (d.valid && d.trigger.kind == AgentTriggerKind::Schedule)
                    if (auto problem = cronProblem(d.trigger.cron)) {
                        d.valid = false;
                        d.enabled = false;
                        d.problem = "agent.trigger.cron: " + *problem;
                    }
                // The first agent in document order keeps a name, across all projects and even if
                // it is invalid itself. Later ones stay in the list, disabled and with this reason
                // in place of any earlier one.
                if (!seen.insert(d.name).second) {
                    d.valid = false;
                    d.enabled = false;
                    d.problem = "another agent already has the name '" + d.name + "'; this one is ignored";
                }
                if (!d.valid)
                    spdlog::warn("[AgentService] Agent '{}' is invalid and stays disabled: {}", platform::sanitizedForLog(d.name),
                                 platform::sanitizedForLog(d.problem));
                loaded.push_back(std::move(d));
            }
        }
    }
    {
        std::lock_guard lock(definitionsMutex_);
        definitions_ = std::move(loaded);
        documentGeneration_ = generation;
    }
    // Stale ids are collected under the lock but dropped after it is released.
    std::vector<std::uint64_t> stale;
    {
        std::lock_guard lock(subscriptionsMutex_);
        stale = rebuildSubscriptionsLocked();
    }
    dropSubscriptions(stale);
}

// Picks up a changed document first; get() does not, and answers from the last load.
std::vector<AgentDefinition> AgentService::list() {
    load(false);
    std::lock_guard lock(definitionsMutex_);
    return definitions_;
}

std::optional<AgentDefinition> AgentService::get(const std::string& name) const {
    std::lock_guard lock(definitionsMutex_);
    for (const auto& d : definitions_)
        if (d.name == name) return d;
    return std::nullopt;
}

// Checks a definition without storing it; put() and checkProjectAgent() both rely on it. It
// returns at the first failing check, but missing capabilities are gathered so that one refusal
// names them all.
AgentService::PutResult AgentService::validate(const std::string& urlName, const json& body,
                                               const Author& author) const {
    if (!isAgentUrlName(urlName))
        return putRefusal(400, "BAD_REQUEST", "The agent name must be 1-32 characters of a-z, 0-9, '_' and '-'.");
    if (!body.is_object()) return putRefusal(400, "BAD_REQUEST", "Body must be a JSON object.");
    if (auto n = body.find("name"); n != body.end() && (!n->is_string() || n->get<std::string>() != urlName))
        return putRefusal(400, "BAD_REQUEST", "The name in the body must match the name in the URL.");
    if (author.role.empty())
        return putRefusal(403, "FORBIDDEN", "The author of an agent must be a signed-in administrator with a role.");
    json copy = body;
    copy["name"] = urlName;
    // Replaces any author given in the body with the person saving. principalFor() later derives
    // the agent's capability ceiling from this field, so it must not come from the body.
    copy["author"] = {{"name", author.name}, {"role", author.role}};
    auto parsed = parseAgentDefinition(copy, ai_.toolRegistry());
    if (!parsed.errors.empty()) return putRefusal(400, "BAD_REQUEST", "The definition is not valid.", parsed.errors);
    const auto& gate = ai_.gates().hasCapability;
    // Without an account system the capability check below cannot be made, so the save is refused
    // rather than let through unchecked.
    if (!ai_.authManager() || !gate)
        return putRefusal(503, "UNAVAILABLE",
                          "Agents cannot be saved: there is no account system to check the author against.");
    Principal asAuthor;
    asAuthor.kind = PrincipalKind::User;
    asAuthor.name = author.name;
    asAuthor.role = author.role;
    std::vector<std::string> problems;
    // Tests every capability of every known tool against the author's role; a tool with two
    // missing capabilities adds two problems.
    for (const auto& tool : parsed.definition.tools) {
        auto spec = ai_.tools().find(tool);
        if (!spec) continue;
        for (auto c : spec->capabilities)
            if (!gate(asAuthor, c))
                problems.push_back("agent.tools: '" + tool + "' needs the " + security::capabilityToString(c) +
                                   " capability, which the role '" + author.role + "' does not hold");
    }
    if (!problems.empty())
        return putRefusal(403, "FORBIDDEN", "An agent cannot be given a tool beyond the capabilities of the person who saves it.",
                          std::move(problems));
    if (parsed.definition.trigger.kind == AgentTriggerKind::Schedule)
        if (auto problem = cronProblem(parsed.definition.trigger.cron))
            return putRefusal(400, "BAD_REQUEST", "The definition is not valid.", {"agent.trigger.cron: " + *problem});
    PutResult ok;
    ok.ok = true;
    ok.definition = std::move(parsed.definition);
    // The project follows from where the agent sits in the document; load() fills it in.
    ok.definition.project.clear();
    return ok;
}

// The JSON half is the definition to store when the flag is true, and otherwise an error string
// with the problems joined by "; ". A missing or non-string name becomes empty, which validate()
// refuses.
std::pair<bool, json> AgentService::checkProjectAgent(const json& agent, const Author& author) const {
    const std::string name =
        agent.is_object() && agent.contains("name") && agent["name"].is_string() ? agent["name"].get<std::string>() : "";
    const auto result = validate(name, agent, author);
    if (result.ok) return {true, agentDefinitionToJson(result.definition)};
    std::string error = result.message;
    for (const auto& p : result.problems) error += "; " + p;
    return {false, error};
}

AgentService::PutResult AgentService::put(const std::string& urlName, const json& body, const Author& author) {
    PutResult checked = validate(urlName, body, author);
    if (!checked.ok) return checked;
    ProjectConfigHooks hooks;
    {
        std::lock_guard lock(hooksMutex_);
        hooks = hooks_;
    }
    if (!hooks.update) return putRefusal(503, "UNAVAILABLE", "The project cannot be written here.");
    const json stored = agentDefinitionToJson(checked.definition);
    std::string editMessage, error;
    // The callback edits the document in place and returns whether it made the edit. It sets
    // editMessage when it declines, which tells that case apart from a failed save.
    const bool written = hooks.update(
        [&](json& document) {
            if (!document.is_object() || !document.contains("projects") || !document["projects"].is_array() ||
                document["projects"].empty()) {
                editMessage = "There is no project to keep the agent in. Create a project first.";
                return false;
            }
            for (auto& project : document["projects"]) {
                if (!project.is_object() || !project.contains("agents") || !project["agents"].is_array()) continue;
                // An agent of this name is replaced where it stands, so saving does not move it to
                // another project; a new one is added to the first project.
                for (auto& agent : project["agents"])
                    if (agent.is_object() && agent.contains("name") && agent["name"] == urlName) {
                        agent = stored;
                        return true;
                    }
            }
            json& first = document["projects"][0];
            if (!first.is_object()) {
                editMessage = "There is no project to keep the agent in. Create a project first.";
                return false;
            }
            if (!first.contains("agents") || !first["agents"].is_array()) first["agents"] = json::array();
            first["agents"].push_back(stored);
            return true;
        },
        author.name, &error);
    if (!written) {
        // The callback found no project to write to: a conflict (409), not a storage failure
        // (500).
        if (!editMessage.empty()) return putRefusal(409, "NO_PROJECT", editMessage);
        return putRefusal(500, "SAVE_FAILED", error.empty() ? "The project could not be saved." : error);
    }
    // Forced, so that get() below and the subscriptions reflect the document just written.
    load(true);
    PutResult ok;
    ok.ok = true;
    // Falls back to the checked definition when the reload did not yield this name, for example
    // because the read failed.
    ok.definition = get(urlName).value_or(checked.definition);
    return ok;
}

}  // namespace ostrel::ai
