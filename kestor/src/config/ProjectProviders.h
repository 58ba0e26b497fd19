#pragma once
// The tag providers that projects declare ("projects[].providers"). The start
// registers them beside the top-level ones and fails on a name it cannot take,
// so a writer must not store one; and they are read only at the start, so a
// change of them waits for a restart.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// One provider entry of a project that the start could not take.
struct ProjectProviderProblem {
    std::string text;                   // "project '<name>': <why>"
    std::vector<std::string> projects;  // the projects it involves, the entry's own first
    bool topLevel = false;              // it involves a top-level entry too
};

// Why the start could not take the providers the document's projects declare,
// one problem per entry; empty when it could. Names are compared upper-cased,
// against the top-level entries and every earlier project entry, in the order
// the start registers them.
std::vector<ProjectProviderProblem> projectProviderProblems(const nlohmann::json& document);

// The names of the projects whose "providers" differ between the two documents
// (a project that comes or goes with providers counts), sorted; a project's
// first entry of its name counts.
std::vector<std::string> projectsWithChangedProviders(const nlohmann::json& before, const nlohmann::json& after);

// What a writer tells its caller for each such project: the running tag engine
// keeps the providers it started with.
std::string providersRestartNotice(const std::string& project);

}  // namespace ostrel::config
