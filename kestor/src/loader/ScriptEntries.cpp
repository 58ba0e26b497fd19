/*
 * Turns the script entries of the project document into definitions for the script engine.
 * loadScripts() builds the final name of an entry and passes both to parseScriptEntry(), which
 * settles name, enabled flag, trigger and source in that order; later duplicates are dropped at
 * the end. Entries with bad settings are logged and left out, so one of them does not stop the
 * gateway. loadProjectScripts() reads the separate "projectScripts" lists more strictly: a member
 * of the wrong type throws.
 */
#include "loader/ScriptEntries.h"

#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/TagPath.h"
#include "platform/LogText.h"
#include "scriptdefs/ScriptGraphCompiler.h"

namespace ostrel::loader {

using scripting::ScriptDefinition;
using scripting::ScriptTrigger;

namespace {

// Names and types come from the project file: escaped and cut before they reach a log line.
using platform::sanitizedForLog;

// An empty result covers a non-object entry, a missing name and a name that is not a string, so
// callers need just one test.
std::string nameOf(const nlohmann::json& entry) {
    if (entry.is_object()) {
        auto it = entry.find("name");
        if (it != entry.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

}  // namespace

std::optional<ScriptDefinition> parseScriptEntry(const nlohmann::json& entry, const std::string& name) {
    if (!entry.is_object()) {
        spdlog::warn("[ConfigLoader] Skipping script entry that is not a JSON object");
        return std::nullopt;
    }
    // The entry's own name is tested as well as the final one, because a caller's prefix could
    // make "Plant/" out of an entry with no name.
    if (nameOf(entry).empty() || name.empty()) {
        spdlog::warn("[ConfigLoader] Skipping script entry with empty name");
        return std::nullopt;
    }
    ScriptDefinition def;
    def.name = name;

    // A script with "enabled": false is still returned, with the flag cleared; "false" in quotes
    // is refused rather than interpreted.
    if (auto it = entry.find("enabled"); it != entry.end()) {
        if (!it->is_boolean()) {
            spdlog::warn("[ConfigLoader] Skipping script '{}': \"enabled\" must be true or false", sanitizedForLog(name));
            return std::nullopt;
        }
        def.enabled = it->get<bool>();
    }

    std::string type = "startup";
    if (auto it = entry.find("type"); it != entry.end()) {
        if (!it->is_string()) {
            spdlog::warn("[ConfigLoader] Skipping script '{}': \"type\" must be a string", sanitizedForLog(name));
            return std::nullopt;
        }
        type = it->get<std::string>();
    }
    if (type == "startup") {
        def.trigger = ScriptTrigger::Startup;
    } else if (type == "shutdown") {
        def.trigger = ScriptTrigger::Shutdown;
    } else if (type == "tagChange") {
        def.trigger = ScriptTrigger::TagChange;
        std::string trigger;
        // A triggerTag of the wrong type leaves trigger empty and so ends in the same warning as a
        // missing one.
        if (auto it = entry.find("triggerTag"); it != entry.end() && it->is_string()) trigger = it->get<std::string>();
        const auto parsed = trigger.empty() ? std::nullopt : core::parseTagPath(trigger);
        // Text that parses but has nothing after the provider is refused too.
        if (!parsed || parsed->path.empty()) {
            spdlog::warn(
                "[ConfigLoader] Skipping tagChange script '{}': it needs a \"triggerTag\" of the form [provider]path "
                "(got '{}'), or it would never fire",
                sanitizedForLog(name), sanitizedForLog(trigger));
            return std::nullopt;
        }
        def.triggerTag = core::normalizeTagPath(trigger);
    } else if (type == "scheduled" || type == "timer") {
        def.trigger = ScriptTrigger::Timer;
        double seconds = 60.0;
        if (auto it = entry.find("intervalSeconds"); it != entry.end()) {
            // The negated comparison also refuses NaN, which a plain test for <= 0 would let
            // through.
            if (!it->is_number() || !(it->get<double>() > 0.0)) {
                spdlog::warn("[ConfigLoader] Skipping {} script '{}': \"intervalSeconds\" must be a positive number",
                             sanitizedForLog(type), sanitizedForLog(name));
                return std::nullopt;
            }
            seconds = it->get<double>();
        }
        // Past the 64-bit range llround has no value to give; such a period is the longest there is.
        const double ms = seconds * 1000.0;
        // 1.5 s gives 1500 ms, and 0.0001 s gives 0.1 ms, which rounds to 0 and is raised to 1 so
        // that the interval stays positive. The literal becomes 2^63 as a double, the first value
        // an int64_t cannot hold, hence >= and not >.
        def.intervalMs = ms >= 9223372036854775807.0 ? std::numeric_limits<int64_t>::max()
                                                     : std::max<int64_t>(1, std::llround(ms));
    } else if (type == "message" || type == "update") {
        spdlog::warn(
            "[ConfigLoader] Script '{}' has type '{}', which no gateway event triggers (ADR-083: the message bus is "
            "client-side); it is saved but not run",
            sanitizedForLog(name), sanitizedForLog(type));
        return std::nullopt;
    } else {
        spdlog::warn(
            "[ConfigLoader] Skipping script '{}': unknown type '{}' (use startup, shutdown, tagChange, scheduled or "
            "timer)",
            sanitizedForLog(name), sanitizedForLog(type));
        return std::nullopt;
    }

    std::string kind = "script";
    if (auto it = entry.find("kind"); it != entry.end()) {
        if (!it->is_string()) {
            spdlog::warn("[ConfigLoader] Skipping script '{}': \"kind\" must be a string", sanitizedForLog(name));
            return std::nullopt;
        }
        kind = it->get<std::string>();
    }
    if (kind == "node") {
        auto graph = entry.find("graph");
        if (graph == entry.end() || !graph->is_object()) {
            spdlog::warn("[ConfigLoader] Skipping node script '{}' with no graph", sanitizedForLog(name));
            return std::nullopt;
        }
        // The source is regenerated from the graph on every load.
        try {
            // The compiler needs def.trigger, so "type" has to be settled before "kind" is
            // handled.
            def.source = scripting::ScriptGraphCompiler::compile(*graph, def.trigger, name);
        } catch (const nlohmann::json::exception& e) {
            spdlog::warn("[ConfigLoader] Skipping node script '{}': its graph cannot be read: {}", sanitizedForLog(name),
                         sanitizedForLog(e.what()));
            return std::nullopt;
        }
        // With an empty result refused here, a returned definition has either a source or, for
        // kind script, a scriptPath.
        if (def.source.empty()) {
            spdlog::warn("[ConfigLoader] Node script '{}' compiled to empty source; skipping", sanitizedForLog(name));
            return std::nullopt;
        }
        spdlog::info("[ConfigLoader] Compiled node script '{}' to Python", sanitizedForLog(name));
        return def;
    }
    if (kind == "script") {
        auto body = entry.find("body");
        auto path = entry.find("scriptPath");
        // A non-empty "body" wins over "scriptPath"; with "body": "" the path is used. This
        // function fills one of the two fields, not both.
        if (body != entry.end() && body->is_string() && !body->get<std::string>().empty()) {
            def.source = body->get<std::string>();
        } else if (path != entry.end() && path->is_string() && !path->get<std::string>().empty()) {
            def.scriptPath = path->get<std::string>();
        } else {
            spdlog::warn("[ConfigLoader] Skipping script '{}': it has no \"body\" or \"scriptPath\"", sanitizedForLog(name));
            return std::nullopt;
        }
        return def;
    }
    spdlog::warn("[ConfigLoader] Skipping script '{}': unknown kind '{}' (use script or node)", sanitizedForLog(name), sanitizedForLog(kind));
    return std::nullopt;
}

std::vector<ScriptDefinition> loadScripts(const nlohmann::json& document) {
    std::vector<ScriptDefinition> kept;
    if (!document.is_object()) return kept;
    // Both counters include entries that the duplicate check later drops, so their sum can be
    // larger than the number returned.
    size_t topLevel = 0, inProjects = 0;
    if (auto scripts = document.find("scripts"); scripts != document.end()) {
        if (scripts->is_array()) {
            for (const auto& entry : *scripts) {
                if (auto def = parseScriptEntry(entry, nameOf(entry))) {
                    kept.push_back(std::move(*def));
                    ++topLevel;
                }
            }
        } else {
            spdlog::warn("[ConfigLoader] Top-level \"scripts\" is not an array; ignoring it");
        }
    }
    if (auto projects = document.find("projects"); projects != document.end() && projects->is_array()) {
        for (const auto& project : *projects) {
            if (!project.is_object()) continue;
            auto scripts = project.find("scripts");
            if (scripts == project.end()) continue;
            const std::string projectName = nameOf(project);
            if (!scripts->is_array()) {
                spdlog::warn("[ConfigLoader] Project '{}': \"scripts\" is not an array; ignoring it", sanitizedForLog(projectName));
                continue;
            }
            // The project name becomes the prefix of its script names; without it, scripts of
            // different projects could not be told apart from each other or from top-level ones.
            if (projectName.empty()) {
                spdlog::warn("[ConfigLoader] Skipping the scripts of a project with no name");
                continue;
            }
            for (const auto& entry : *scripts) {
                std::string name = nameOf(entry);
                // 'Mix' in project 'Plant' becomes 'Plant/Mix'. An empty name stays empty, so
                // parseScriptEntry() refuses it.
                if (!name.empty()) name = projectName + "/" + name;
                if (auto def = parseScriptEntry(entry, name)) {
                    kept.push_back(std::move(*def));
                    ++inProjects;
                }
            }
        }
    }
    // Duplicates are sought after parsing, so a refused entry does not take the name from a later
    // valid one. kept holds the top-level scripts first, which makes a top-level 'Plant/Mix' win
    // over 'Mix' in project 'Plant'. The comparison is case-sensitive.
    std::vector<ScriptDefinition> unique;
    std::set<std::string> names;
    for (auto& def : kept) {
        if (!names.insert(def.name).second) {
            spdlog::warn(
                "[ConfigLoader] Script '{}' is defined more than once; the first definition is used and this one "
                "ignored",
                sanitizedForLog(def.name));
            continue;
        }
        unique.push_back(std::move(def));
    }
    spdlog::info("[ConfigLoader] Found {} gateway event script(s): {} top-level, {} in projects", unique.size(),
                 topLevel, inProjects);
    return unique;
}

// Unlike in loadScripts(), names get no project prefix and repeats are kept, in document order, so
// the user of the list has to expect equal names.
std::vector<std::pair<std::string, std::string>> loadProjectScripts(const nlohmann::json& document) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!document.is_object()) return out;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return out;
    for (const auto& project : *projects) {
        if (!project.is_object()) continue;
        auto scripts = project.find("projectScripts");
        // A missing or non-array list is passed over without a warning; strictness starts with the
        // entries.
        if (scripts == project.end() || !scripts->is_array()) continue;
        for (const auto& entry : *scripts) {
            // value() throws the library's type error for a non-object or a
            // non-string member, which fails the load.
            const auto name = entry.value("name", std::string());
            const auto body = entry.value("body", std::string());
            // A missing member reads as an empty string, so it ends in a skip with a warning and
            // not in a throw.
            if (name.empty() || body.empty()) {
                spdlog::warn("[ConfigLoader] Skipping project script with empty name or body");
                continue;
            }
            out.emplace_back(name, body);
        }
    }
    spdlog::info("[ConfigLoader] Found {} project script(s) across all projects", out.size());
    return out;
}

}  // namespace ostrel::loader
