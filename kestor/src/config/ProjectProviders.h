#pragma once
// The tag providers that projects declare ("projects[].providers"). The start
// registers them beside the top-level ones and fails on a name it cannot take,
// so a writer must not store one; and they are read only at the start, so a
// change of them waits for a restart. The top-level entries are held to the same
// rules.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// One provider entry, of a project or of the top level, that the start could not take.
struct ProjectProviderProblem {
    std::string text;                   // "project '<name>': <why>", or "providers[<i>]: <why>"
    std::vector<std::string> projects;  // the projects it involves, the entry's own first; none for a top-level entry
    bool topLevel = false;              // it involves a top-level entry
};

// Why the start could not take the providers the document declares, one
// problem per entry; empty when it could. Names are compared upper-cased,
// against every earlier entry (top level first, then each project's), in the
// order the start registers them; an internal entry's name must also suit the
// memory store named after it.
std::vector<ProjectProviderProblem> projectProviderProblems(const nlohmann::json& document);

// Whether an entry of the document, top-level or a project's, has `name` as the start
// compares names: a top-level entry added under it would keep the gateway from starting.
bool declaresProvider(const nlohmann::json& document, const std::string& name);

// The names of the projects whose "providers" differ between the two documents
// (a project that comes or goes with providers counts), sorted; a project's
// first entry of its name counts.
std::vector<std::string> projectsWithChangedProviders(const nlohmann::json& before, const nlohmann::json& after);

// What a writer tells its caller for each such project: the running tag engine
// keeps the providers it started with.
std::string providersRestartNotice(const std::string& project);

}  // namespace ostrel::config
