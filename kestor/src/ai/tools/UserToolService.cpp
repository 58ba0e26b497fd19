/*
 * Keeps the project's own AI tools in step between the configuration document, an in-memory list
 * and the tool registry. Edits go through the document: put and remove change it with the update
 * hook, then force a load that rebuilds the list and the registrations from what was stored. A
 * background thread runs the same load about once a second to pick up outside changes and to retry
 * handlers that had no engine to compile them. loadMutex_ serialises whole loads, while
 * stateMutex_ is held just long enough to read or swap the list, so find does not wait for a
 * compile.
 */
#include "ai/tools/UserToolService.h"

#include <set>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

constexpr const char* kNameRule = "The tool name must be 1-48 characters of a-z, 0-9 and '_', starting with a letter.";
constexpr const char* kCannotWrite = "The project cannot be written here.";
constexpr const char* kNoProject = "There is no project to keep the tool in. Create a project first.";

UserToolService::PutResult putFailure(int status, std::string code, std::string message,
                                      std::vector<std::string> problems = {}) {
    UserToolService::PutResult r;
    r.status = status;
    r.code = std::move(code);
    r.message = std::move(message);
    r.problems = std::move(problems);
    return r;
}

// Clears enabled along with valid, so a broken tool stays in the list with its reason but gets no
// spec in load.
void markInvalid(UserToolDefinition& definition, std::string problem) {
    definition.valid = false;
    definition.enabled = false;
    definition.problem = std::move(problem);
}

// The type checks must come first: get_ref throws on a value that is not a string, and the
// document may hold entries of another shape.
bool entryNamed(const json& entry, const std::string& name) {
    if (!entry.is_object()) return false;
    const auto it = entry.find("name");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

}  // namespace

UserToolService::UserToolService(ToolRegistry* registry) : shared_(std::make_shared<Shared>()) {
    shared_->registry = registry;
}

UserToolService::~UserToolService() {
    // The reload thread is joined before the engine pointer is cleared. Handlers may still hold
    // Shared after this, and the null engine is what they then find there.
    stop();
    shared_->engine.store(nullptr);
}

void UserToolService::setProjectConfigHooks(ProjectConfigHooks hooks) {
    std::lock_guard lock(hooksMutex_);
    hooks_ = std::move(hooks);
}

// Returns a copy, so the callbacks run without hooksMutex_ held and the hooks can be replaced
// while a load is using the old ones.
ProjectConfigHooks UserToolService::hooks() const {
    std::lock_guard lock(hooksMutex_);
    return hooks_;
}

void UserToolService::setScriptEngine(scripting::ScriptEngine* engine) {
    shared_->engine.store(engine);
    std::lock_guard lock(stateMutex_);
    // Whether a handler compiles depends on the engine, so the next load(false) must rebuild even
    // though the configuration generation has not moved.
    reloadNeeded_ = true;
}

void UserToolService::load(bool force) {
    std::lock_guard loadLock(loadMutex_);
    const ProjectConfigHooks h = hooks();
    if (!h.load) return;
    // Read before the document on purpose: if the configuration changes between the two calls, the
    // older number is recorded and the next load(false) sees a difference and reloads. Without a
    // generation hook no load is skipped.
    const std::uint64_t generation = h.generation ? h.generation() : UINT64_MAX;
    {
        std::lock_guard lock(stateMutex_);
        if (!force && !reloadNeeded_ && h.generation && generation == loadedGeneration_) return;
        reloadNeeded_ = false;
    }
    json document;
    try {
        document = h.load();
    } catch (const std::exception& e) {
        // The previous list and the registered tools stay in place when the document cannot be
        // read.
        spdlog::warn("[UserTools] Could not read the project to load tools: {}", platform::sanitizedForLog(e.what()));
        return;
    }

    std::vector<UserToolDefinition> next;
    std::set<std::string> taken;
    bool needReload = false;
    const auto projects = document.is_object() ? document.find("projects") : document.end();
    if (document.is_object() && projects != document.end() && projects->is_array()) {
        for (const auto& project : *projects) {
            if (!project.is_object()) continue;
            const auto tools = project.find("mcpTools");
            if (tools == project.end() || !tools->is_array()) continue;
            const auto projectName = project.find("name");
            const std::string owner =
                projectName != project.end() && projectName->is_string() ? projectName->get<std::string>() : "";
            std::size_t index = 0;
            for (const auto& entry : *tools) {
                UserToolParse parse = parseUserToolDefinition(entry, shared_->registry);
                UserToolDefinition definition = std::move(parse.definition);
                definition.project = owner;
                // An unnamed entry gets a name from its position in its own project, so the third
                // entry becomes "tool-2" and can still be shown and logged.
                if (definition.name.empty()) definition.name = "tool-" + std::to_string(index);
                ++index;
                // Invalid entries count towards the limit too, across all projects: with 64
                // entries already in next, the following one is listed as invalid and not
                // compiled.
                if (next.size() >= kMaxUserTools) {
                    markInvalid(definition, "more than 64 user tools; this one is ignored");
                } else if (parse.problems.empty()) {
                    // The first well-formed definition in document order keeps a name. One with
                    // parse problems never reaches this check and so does not block a later tool
                    // of the same name.
                    if (taken.contains(definition.name)) {
                        markInvalid(definition,
                                    "another tool already has the name '" + definition.name + "'; this one is ignored");
                    } else {
                        // The name is taken before the compile, so a handler that fails to compile
                        // still reserves it and a later duplicate does not step in for it.
                        taken.insert(definition.name);
                        std::string problem = compileProblem(definition.source);
                        if (!problem.empty()) {
                            // This problem lies with the engine and not with the source, so the
                            // tool is marked invalid for now and another load is asked for.
                            if (problem == kEngineNotRunningProblem) needReload = true;
                            markInvalid(definition, std::move(problem));
                        }
                    }
                }
                if (!definition.valid)
                    spdlog::warn("[UserTools] Tool '{}' is invalid and not offered: {}",
                                 platform::sanitizedForLog(definition.name), platform::sanitizedForLog(definition.problem));
                next.push_back(std::move(definition));
            }
        }
    }

    // Disabled tools get no spec but remain in next, so they are still listed.
    std::vector<ToolSpec> specs;
    for (const auto& definition : next)
        if (definition.valid && definition.enabled) specs.push_back(makeSpec(definition));
    ToolRegistry::Rejects rejected;
    if (shared_->registry) shared_->registry->replaceUserTools(std::move(specs), &rejected);
    // The registry may turn down a spec that passed the checks here. Testing valid leaves an
    // ignored duplicate of the same name with its own reason.
    for (const auto& [name, reason] : rejected)
        for (auto& definition : next)
            if (definition.name == name && definition.valid) markInvalid(definition, reason);

    std::lock_guard lock(stateMutex_);
    tools_ = std::move(next);
    loadedGeneration_ = generation;
    // Stays true while a handler waits for the engine, so the reload thread tries again on its
    // next pass although the generation is unchanged.
    reloadNeeded_ = needReload;
}

void UserToolService::start() {
    std::lock_guard lock(threadMutex_);
    // A second start is a no-op. After stop has joined the thread it is no longer joinable, so the
    // service can be started again, which is why both flags are reset.
    if (thread_.joinable()) return;
    stopping_ = false;
    shared_->stopping = false;
    thread_ = std::thread([this] { reloadLoop(); });
}

void UserToolService::stop() {
    // Set before the join so that running handlers, which see Shared and not the service, learn of
    // the stop at once.
    shared_->stopping = true;
    {
        std::lock_guard lock(threadMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, so a stop made from the reload thread just sets the flags.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UserToolService::reloadLoop() {
    std::unique_lock lock(threadMutex_);
    while (!stopping_) {
        // The predicate makes stop end the wait early; a timeout leaves it false and leads to a
        // load. The first load of this thread therefore comes about a second after start.
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
        if (stopping_) break;
        // Unlocked during the load so that stop can set stopping_ without waiting for it.
        lock.unlock();
        // An exception that left the thread function would end the process, so a failed reload is
        // logged and tried again on a later pass.
        try {
            load(false);
        } catch (const std::exception& e) {
            spdlog::warn("[UserTools] reload failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::warn("[UserTools] reload failed: {}", "a non-standard exception");
        }
        lock.lock();
    }
}

// Checks everything, the compile included, before the document is touched, so a refused definition
// leaves the stored tools as they were.
UserToolService::PutResult UserToolService::put(const std::string& name, const json& body,
                                                const std::string& savedBy) {
    if (!isValidUserToolName(name)) return putFailure(400, "BAD_REQUEST", kNameRule);
    if (!body.is_object()) return putFailure(400, "BAD_REQUEST", "Body must be a JSON object.");
    if (const auto it = body.find("name");
        it != body.end() && (!it->is_string() || it->get_ref<const std::string&>() != name))
        return putFailure(400, "BAD_REQUEST", "The name in the body must match the name in the URL.");
    json entry = body;
    entry["name"] = name;
    UserToolParse parse = parseUserToolDefinition(entry, shared_->registry);
    if (!parse.problems.empty())
        return putFailure(400, "BAD_REQUEST", "The definition is not valid.", std::move(parse.problems));
    if (std::string problem = compileProblem(parse.definition.source); !problem.empty())
        return putFailure(400, "BAD_REQUEST", "The definition is not valid.", {std::move(problem)});
    const ProjectConfigHooks h = hooks();
    if (!h.update) return putFailure(503, "UNAVAILABLE", kCannotWrite);

    // The parsed definition is stored rather than the request body, so the document holds the
    // normalised form.
    const json stored = userToolDefinitionToJson(parse.definition);
    // Set inside the update callback to tell "nowhere to put it" (409) from a failed save (500),
    // as both come back as false.
    bool noProject = false;
    std::string error;
    const bool saved = h.update(
        [&](json& document) {
            const auto projects = document.is_object() ? document.find("projects") : document.end();
            if (!document.is_object() || projects == document.end() || !projects->is_array() || projects->empty()) {
                noProject = true;
                return false;
            }
            for (auto& project : *projects) {
                if (!project.is_object()) continue;
                const auto tools = project.find("mcpTools");
                if (tools == project.end() || !tools->is_array()) continue;
                // An existing tool is replaced where it stands, in whichever project holds it. A
                // new name is appended to the first project.
                for (auto& existing : *tools)
                    if (entryNamed(existing, name)) {
                        existing = stored;
                        return true;
                    }
            }
            json& first = projects->front();
            // A first project that is not an object cannot hold tools.
            if (!first.is_object()) {
                noProject = true;
                return false;
            }
            if (!first.contains("mcpTools") || !first["mcpTools"].is_array()) first["mcpTools"] = json::array();
            first["mcpTools"].push_back(stored);
            return true;
        },
        savedBy, &error);
    if (!saved) {
        if (noProject) return putFailure(409, "NO_PROJECT", kNoProject);
        return putFailure(500, "SAVE_FAILED", error.empty() ? "The project could not be saved." : error);
    }
    // Forced, so that the reply and the registry reflect the stored document without waiting for
    // the reload thread.
    load(true);
    PutResult result;
    result.ok = true;
    // Prefers the loaded entry, which carries its project and any problem found by load, and falls
    // back to the parsed one if the name is not in the list.
    result.tool = find(name).value_or(parse.definition);
    return result;
}

UserToolService::PutResult UserToolService::remove(const std::string& name, const std::string& savedBy) {
    const ProjectConfigHooks h = hooks();
    if (!h.update) return putFailure(503, "UNAVAILABLE", kCannotWrite);
    std::string error;
    const bool saved = h.update(
        [&](json& document) {
            const auto projects = document.is_object() ? document.find("projects") : document.end();
            if (!document.is_object() || projects == document.end() || !projects->is_array()) return false;
            for (auto& project : *projects) {
                if (!project.is_object()) continue;
                const auto tools = project.find("mcpTools");
                if (tools == project.end() || !tools->is_array()) continue;
                for (auto it = tools->begin(); it != tools->end(); ++it)
                    if (entryNamed(*it, name)) {
                        // Erasing invalidates the iterator, so the callback returns straight away;
                        // one call removes one entry.
                        tools->erase(it);
                        return true;
                    }
            }
            return false;
        },
        savedBy, &error);
    if (!saved) {
        // The callback returns false when nothing matched, so a failure without error text is
        // reported as 404 and one with text as a failed save.
        if (!error.empty()) return putFailure(500, "SAVE_FAILED", error);
        return putFailure(404, "NOT_FOUND", "No tool with that name.");
    }
    load(true);
    PutResult result;
    result.ok = true;
    return result;
}

std::optional<UserToolDefinition> UserToolService::find(const std::string& name) const {
    std::lock_guard lock(stateMutex_);
    for (const auto& definition : tools_)
        if (definition.name == name) return definition;
    return std::nullopt;
}

std::vector<UserToolDefinition> UserToolService::list() {
    // Brings the list up to date first, so a caller may wait here for a reload, unlike in find.
    load(false);
    std::lock_guard lock(stateMutex_);
    return tools_;
}

json userToolToJson(const UserToolDefinition& definition) {
    json j = userToolDefinitionToJson(definition);
    j["project"] = definition.project;
    j["valid"] = definition.valid;
    j["problem"] = definition.problem;
    j["facadeMethods"] = facadeMethodsFor(definition.toolClass);
    return j;
}

}  // namespace ostrel::ai
