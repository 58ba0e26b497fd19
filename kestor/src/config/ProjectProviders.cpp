/*
 * Finds provider entries whose names collide or cannot be used, and tells which projects'
 * providers changed between two documents. Every lookup reads entries through the same helpers, so
 * a missing array, a missing name and a difference in letter case mean the same thing throughout.
 * The collision check walks the top level first and then the projects in document order,
 * remembering the first entry of each upper-cased name, and so blames the later entry.
 */
#include "config/ProjectProviders.h"

#include <map>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "config/PathRules.h"
#include "core/TagPath.h"

namespace ostrel::config {

using json = nlohmann::json;

namespace {

// The static empty array lets callers hold a reference, or even a pointer, in both cases.
// Otherwise the result points into the holder and lasts no longer than it does.
const json& providersOf(const json& holder) {
    static const json none = json::array();
    const auto it = holder.find("providers");
    return it != holder.end() && it->is_array() ? *it : none;
}

std::string projectName(const json& project) {
    const auto name = project.find("name");
    return name != project.end() && name->is_string() ? name->get<std::string>() : std::string();
}

// The first of the entry's members the start reads as text that is not, else empty.
std::string notTextMember(const json& entry) {
    for (const char* key : {"name", "type", "defaultHistoryConnection"})
        if (const auto it = entry.find(key); it != entry.end() && !it->is_string()) return key;
    return {};
}

// The name the start registers the entry under, as written; none for an entry it reads as
// something else (the member types' check, checkStoredMemberTypes, says what is wrong with it).
std::optional<std::string> entryName(const json& entry) {
    // Entries that are not objects or have a non-text member give no name, so they neither collide
    // with others nor take a name. The check also lets later code read "type" as a string without
    // a type error.
    if (!entry.is_object() || !notTextMember(entry).empty()) return std::nullopt;
    // Two entries without a name therefore collide with each other, both being DEFAULT.
    return entry.value("name", std::string("DEFAULT"));
}

// The start compares provider names upper-cased.
std::string nameKey(const std::string& name) { return core::toUpperAscii(name); }

// Why the start could not open the memory store of an internal provider, which is named after
// it; empty when it could. DEFAULT keeps a store of its own.
std::string storeNameProblem(const json& entry, const std::string& name) {
    // The name is judged in upper case, so lower-case letters alone are no problem. A missing
    // "type" reads as internal; entries of other types are not held to this rule.
    const std::string upper = nameKey(name);
    if (entry.value("type", std::string("internal")) != "internal" || upper == "DEFAULT" ||
        core::isValidProviderName(upper))
        return {};
    return "provider " + singleQuoted(name) + " has an invalid name — only A-Z, 0-9, '_' and '-' are allowed";
}

}  // namespace

std::vector<ProjectProviderProblem> projectProviderProblems(const json& document) {
    std::vector<ProjectProviderProblem> problems;
    if (!document.is_object()) return problems;

    // What a later entry with the same name needs for its message: the earlier spelling and where
    // it was declared.
    struct Seen {
        std::string name;
        const std::string* project;  // null: the top level
    };
    const std::string same = "; provider names are compared ignoring upper and lower case)";
    std::unordered_map<std::string, Seen> seen;  // upper-cased name -> first entry with it
    const json& topLevel = providersOf(document);
    for (std::size_t index = 0; index < topLevel.size(); ++index) {
        const auto name = entryName(topLevel[index]);
        if (!name) continue;
        const std::string label = "providers[" + std::to_string(index) + "]: ";
        // try_emplace leaves an existing entry alone, so a third "Plant" is also reported against
        // the first one. A name with an invalid spelling still takes its place in the map.
        const auto [it, fresh] = seen.try_emplace(nameKey(*name), Seen{*name, nullptr});
        if (!fresh)
            problems.push_back({label + "Provider " + singleQuoted(*name) + " already exists (as " +
                                    singleQuoted(it->second.name) + " at the top level" + same,
                                {}, true});
        else if (auto why = storeNameProblem(topLevel[index], *name); !why.empty())
            problems.push_back({label + why, {}, true});
    }

    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return problems;
    std::vector<std::string> names;  // of every project, so Seen can point at them
    // The vector is filled completely before the first pointer into it is taken and is not changed
    // afterwards; growing it later could leave the pointers in Seen dangling.
    names.reserve(projects->size());
    for (const auto& project : *projects) names.push_back(project.is_object() ? projectName(project) : std::string());

    for (std::size_t index = 0; index < projects->size(); ++index) {
        const json& project = (*projects)[index];
        if (!project.is_object()) continue;
        const std::string& own = names[index];
        // Only a project without a "name" member is labelled by its index. One whose name is empty
        // or not a string appears with an empty quoted name.
        const std::string label = own.empty() && !project.contains("name") ? "projects[" + std::to_string(index) + "]"
                                                                             : "project " + singleQuoted(own);
        // Records a problem of the current project. `other` is the earlier entry it collides with,
        // or null when the name itself is the problem; it decides whether the top level or a
        // second project is listed as involved.
        const auto refuse = [&](std::string why, const Seen* other) {
            ProjectProviderProblem problem{label + ": " + std::move(why), {own}, false};
            if (other && !other->project) problem.topLevel = true;
            if (other && other->project && *other->project != own) problem.projects.push_back(*other->project);
            problems.push_back(std::move(problem));
        };
        for (const auto& entry : providersOf(project)) {
            const auto declared = entryName(entry);
            if (!declared) continue;
            const std::string& name = *declared;
            const std::string upper = nameKey(name);
            // With "Plant" at the top level and "PLANT" in a project, both become "PLANT", so the
            // project's entry is not fresh and is refused with the top level named as the place of
            // the first.
            const auto [it, fresh] = seen.try_emplace(upper, Seen{name, &own});
            if (!fresh) {
                const Seen& first = it->second;
                const std::string where = !first.project       ? "at the top level"
                                          : *first.project == own ? "in this project"
                                                                  : "in project " + singleQuoted(*first.project);
                refuse("Provider " + singleQuoted(name) + " already exists (as " + singleQuoted(first.name) + " " +
                           where + same,
                       &first);
                // Skipping the store check keeps it to one problem per entry.
                continue;
            }
            if (auto why = storeNameProblem(entry, name); !why.empty()) refuse(std::move(why), nullptr);
        }
    }
    return problems;
}

bool declaresProvider(const json& document, const std::string& name) {
    if (!document.is_object()) return false;
    const std::string key = nameKey(name);
    const auto declares = [&key](const json& holder) {
        // Entries whose name cannot be read do not count as declaring anything.
        for (const auto& entry : providersOf(holder))
            if (const auto declared = entryName(entry); declared && nameKey(*declared) == key) return true;
        return false;
    };
    if (declares(document)) return true;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return false;
    for (const auto& project : *projects)
        if (project.is_object() && declares(project)) return true;
    return false;
}

std::vector<std::string> projectsWithChangedProviders(const json& before, const json& after) {
    // Maps each project name to its provider array, without copying it; the pointers are good
    // while both documents live. Projects without a string name are left out, and try_emplace
    // keeps the first of several with the same name.
    const auto byName = [](const json& document) {
        std::map<std::string, const json*> out;
        const auto projects = document.is_object() ? document.find("projects") : document.end();
        if (!document.is_object() || projects == document.end() || !projects->is_array()) return out;
        for (const auto& project : *projects) {
            const auto name = project.is_object() ? project.find("name") : project.end();
            if (project.is_object() && name != project.end() && name->is_string())
                out.try_emplace(name->get<std::string>(), &providersOf(project));
        }
        return out;
    };
    const auto was = byName(before);
    const auto now = byName(after);
    std::vector<std::string> changed;
    for (const auto& [name, providers] : now) {
        const auto it = was.find(name);
        // A new project counts only if it brings providers. For one in both documents the arrays
        // are compared whole, so a changed tag or a different order of entries counts too, while a
        // missing array equals an empty one.
        if (it == was.end() ? !providers->empty() : *it->second != *providers) changed.push_back(name);
    }
    // A project that is gone matters only if it had providers. A renamed project with providers
    // shows up under both names, as one gone and one new.
    for (const auto& [name, providers] : was)
        if (!now.contains(name) && !providers->empty()) changed.push_back(name);
    return changed;
}

std::string providersRestartNotice(const std::string& project) {
    return "The tag providers of project " + singleQuoted(project) +
           " changed; they take effect when the gateway restarts.";
}

}  // namespace ostrel::config
