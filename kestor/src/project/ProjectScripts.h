#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/ProjectMemberTypes.h"
#include "scriptdefs/ProjectScriptSource.h"

namespace ostrel::project {

// What the audit trail keeps instead of a script's source:
// "sha256:<16 hex> (<n> bytes)"; empty for a record that is not an object.
std::string projectScriptDigest(const nlohmann::json& record);

// Every project's scripts in document order, those with an empty name or body left out.
std::vector<scripting::ProjectScriptSource> projectScriptSet(const nlohmann::json& document);

// Index of the first record named exactly `name` in an array; none otherwise.
std::optional<std::size_t> findProjectScript(const nlohmann::json& scripts, std::string_view name);

// A module and the function to call in it.
struct ScriptReference {
    std::string module;
    std::string function = "main";
};

// "mod" or "mod.func": split at the last dot when `isModule` does not know the whole
// reference and the dot is neither first nor last.
template <typename IsModule>
ScriptReference resolveScriptReference(const std::string& reference, IsModule&& isModule) {
    ScriptReference ref{reference};
    if (isModule(reference)) return ref;
    const auto dot = reference.rfind('.');
    if (dot != std::string::npos && dot != 0 && dot + 1 != reference.size()) {
        ref.module = reference.substr(0, dot);
        ref.function = reference.substr(dot + 1);
    }
    return ref;
}

// A function a client may name: a Python identifier, not a keyword, not starting with "_".
bool isRunnableFunctionName(std::string_view name);

// Whether the module's source defines the function itself with a top-level def
// (an imported name or any other attribute does not count).
bool moduleDefinesFunction(std::string_view body, std::string_view function);

// The bodies of every project script named `module`, in document order.
std::vector<std::string> projectModuleBodies(const nlohmann::json& document, std::string_view module);

// Whether a project object holds a project script whose name is longer than
// names may be.
bool holdsOverlongScriptName(const nlohmann::json& project);

// The refusal of a script record the start or a dump of the document could not take.
using config::projectScriptRecordProblem;

// Whether an anonymous caller may run scripts of `module`. Throws std::runtime_error
// when a setting it reads has the wrong type.
bool anonymousRunAllowed(const nlohmann::json& document, std::string_view module);

// Python that calls the function of the module of ostrel.custom without arguments.
std::string namedRunCode(const ScriptReference& ref);

}  // namespace ostrel::project
