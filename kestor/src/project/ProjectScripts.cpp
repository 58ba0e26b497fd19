/*
 * Reads project scripts out of the gateway's JSON document and decides which of their functions a
 * caller may run by name. The functions keep no state and take the document or a part of it by
 * const reference, so every answer reflects the JSON passed in. Missing or wrongly shaped
 * containers mostly count as holding no scripts; anonymousRunAllowed is stricter and throws on
 * several wrong types. projectScriptSet does the walk over projects that projectModuleBodies
 * filters by name. The name and source checks only give verdicts, and namedRunCode builds its call
 * without consulting them, so a caller has to apply them first.
 */
#include "project/ProjectScripts.h"

#include <array>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/NameLimits.h"
#include "security/CryptoUtils.h"

namespace ostrel::project {

// A body that is missing or not a string is hashed as empty text, so such a record still gets a
// digest ending in "(0 bytes)". The first 16 hex digits identify a body without revealing it, and
// the size counts bytes, not characters.
std::string projectScriptDigest(const nlohmann::json& record) {
    if (!record.is_object()) return {};
    std::string body;
    if (auto b = record.find("body"); b != record.end() && b->is_string()) body = b->get<std::string>();
    return "sha256:" + security::CryptoUtils::sha256Hex(body).substr(0, 16) + " (" + std::to_string(body.size()) + " bytes)";
}

// Duplicate names are kept, both within a project and across projects.
std::vector<scripting::ProjectScriptSource> projectScriptSet(const nlohmann::json& document) {
    std::vector<scripting::ProjectScriptSource> set;
    if (!document.is_object()) return set;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return set;
    for (const auto& project : *projects) {
        if (!project.is_object()) continue;
        auto scripts = project.find("projectScripts");
        if (scripts == project.end() || !scripts->is_array()) continue;
        for (const auto& record : *scripts) {
            if (!record.is_object()) continue;
            auto name = record.value("name", std::string());
            auto body = record.value("body", std::string());
            if (!name.empty() && !body.empty()) set.push_back({std::move(name), std::move(body)});
        }
    }
    return set;
}

// A record without a name compares as the empty string. The index refers to the array as passed,
// so it goes stale once records are inserted or erased.
std::optional<std::size_t> findProjectScript(const nlohmann::json& scripts, std::string_view name) {
    if (!scripts.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const auto& r = scripts[i];
        if (r.is_object() && r.value("name", std::string()) == name) return i;
    }
    return std::nullopt;
}

// Deliberately narrower than Python, which also accepts letters outside ASCII. The keyword
// comparison is case-sensitive: "True" is refused, "true" passes.
bool isRunnableFunctionName(std::string_view name) {
    static constexpr std::array<std::string_view, 35> kKeywords = {
        "False", "None",   "True",    "and",      "as",   "assert", "async",  "await", "break",
        "class", "continue", "def",   "del",      "elif", "else",   "except", "finally", "for",
        "from",  "global", "if",      "import",   "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise",   "return",   "try",  "while",  "with",   "yield"};
    if (name.empty() || name.front() == '_') return false;
    if (name.front() >= '0' && name.front() <= '9') return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    for (auto k : kKeywords)
        if (k == name) return false;
    return true;
}

// Scans line by line without parsing Python. Only text at column 0 is compared, so an indented
// method or nested function does not match.
bool moduleDefinesFunction(std::string_view body, std::string_view function) {
    std::size_t pos = 0;
    // With <= an empty body still gets one pass; a last line without a newline sets pos to size +
    // 1, which ends the loop.
    while (pos <= body.size()) {
        auto eol = body.find('\n', pos);
        if (eol == std::string_view::npos) eol = body.size();
        std::string_view line = body.substr(pos, eol - pos);
        if (line.starts_with("async ")) {
            line.remove_prefix(6);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        }
        if (line.starts_with("def ") || line.starts_with("def\t")) {
            line.remove_prefix(4);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            // A prefix match is not enough: for "main", the line "def main_old():" leaves
            // "_old():", which does not start with a parenthesis, while "def main ():" matches
            // once the blank is dropped.
            if (line.starts_with(function)) {
                auto rest = line.substr(function.size());
                while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
                if (rest.starts_with("(")) return true;
            }
        }
        pos = eol + 1;
    }
    return false;
}

std::vector<std::string> projectModuleBodies(const nlohmann::json& document, std::string_view module) {
    std::vector<std::string> bodies;
    for (const auto& source : projectScriptSet(document))
        if (source.name == module) bodies.push_back(source.body);
    return bodies;
}

bool holdsOverlongScriptName(const nlohmann::json& project) {
    if (!project.is_object()) return false;
    const auto scripts = project.find("projectScripts");
    if (scripts == project.end() || !scripts->is_array()) return false;
    for (const auto& record : *scripts) {
        if (!record.is_object()) continue;
        const auto name = record.find("name");
        // get_ref throws on any other JSON type, so is_string has to be tested first.
        if (name != record.end() && name->is_string() && core::nameTooLong(name->get_ref<const std::string&>()))
            return true;
    }
    return false;
}

// With no gateway-wide value, two projects holding the module, one storing true and one silent,
// give true; if the second has requireAuth set, the result is false. A gateway-wide true is
// overridden by a refusal in the same way, and a gateway-wide false is not lifted by a project's
// true.
bool anonymousRunAllowed(const nlohmann::json& document, std::string_view module) {
    // Off unless stored as true: gateway-wide, or, without a gateway-wide
    // setting, by a project that holds the module. Any refusal wins.
    if (!document.is_object()) return false;
    // Three states matter here: unset lets the projects decide, while a stored false settles the
    // answer.
    std::optional<bool> gatewayWide;
    if (auto k = document.find("kestor"); k != document.end() && k->is_object()) {
        if (auto a = k->find("allowAnonymousScriptRun"); a != k->end() && a->is_boolean()) gatewayWide = a->get<bool>();
    }
    bool projectSaidTrue = false;
    bool refused = false;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return gatewayWide.value_or(false);
    for (const auto& project : *projects) {
        if (!project.is_object()) continue;
        auto scripts = project.find("projectScripts");
        // A null list counts as absent; any other type that is not an array is an error, since it
        // cannot be told whether the project holds the module.
        if (scripts == project.end() || scripts->is_null()) continue;
        if (!scripts->is_array()) throw std::runtime_error("\"projectScripts\" is not an array");
        bool holds = false;
        for (const auto& r : *scripts)
            if (r.is_object() && r.value("name", std::string()) == module) {
                holds = true;
                break;
            }
        // Settings of projects that do not hold the module are neither read nor type-checked.
        if (!holds) continue;
        if (auto ra = project.find("requireAuth"); ra != project.end()) {
            if (!ra->is_boolean()) throw std::runtime_error("\"requireAuth\" is not a boolean");
            // The loop goes on after a refusal, so a wrongly typed setting in a later holding
            // project still throws.
            if (ra->get<bool>()) refused = true;
        }
        if (auto s = project.find("sharedPageSettings"); s != project.end() && s->is_object()) {
            if (auto a = s->find("allowAnonymousScriptRun"); a != s->end()) {
                if (!a->is_boolean()) throw std::runtime_error("\"allowAnonymousScriptRun\" is not a boolean");
                if (a->get<bool>())
                    projectSaidTrue = true;
                else
                    refused = true;
            }
        }
    }
    if (refused) return false;
    return gatewayWide ? *gatewayWide : projectSaidTrue;
}

// For module "tools" and function "main" the result is: return getattr(getattr(ostrel.custom,
// "tools"), "main")(). The leading return means the text has to run as the body of a function.
std::string namedRunCode(const ScriptReference& ref) {
    // JSON escapes for quotes, backslashes and control characters read the same in a Python string
    // literal, so a name cannot end its literal early. The replace handler substitutes invalid
    // UTF-8, where the default handler would throw.
    const auto quoted = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "return getattr(getattr(ostrel.custom, " + quoted(ref.module) + "), " + quoted(ref.function) + ")()";
}

}  // namespace ostrel::project
