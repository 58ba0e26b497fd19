/*
 * Checks a screen's JSON in two recursive passes: one over the component tree for structure, one
 * over all values for tag paths. validateScreen takes a copy of the catalog and starts
 * walkComponent at the root. All levels of that walk share one ScreenWalk, so ids are compared and
 * components counted across the whole tree. Broken structure is an error; a missing catalog, an
 * unknown prop or a tag that does not exist is a warning and leaves the result ok.
 */
#include <set>
#include <string>
#include <vector>

#include "ai/validation/Validator.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

constexpr std::uint64_t kMaxScreenComponents = 5000;
constexpr int kMaxScreenDepth = 64;
constexpr int kMaxTagSearchDepth = 256;
constexpr std::size_t kMaxTagPaths = 200;

// State shared by all levels of one walk. result is a reference to the caller's ValidationResult,
// which must outlive the walk; an empty types object switches the catalog checks off.
struct ScreenWalk {
    json types = json::object();
    std::vector<std::string> typeNames;
    std::set<std::string> ids;
    std::uint64_t count = 0;
    ValidationResult& result;
};

std::string joinTypeNames(const std::vector<std::string>& names, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > most) out += ", ...";
    return out;
}

// Accepts "[provider]path" with at least one character on both sides of the first ']'. "[a]b" is
// the shortest match, while "[]abc" fails because its bracket closes at index 1. The limited
// provider characters keep text such as "[1, 2]x" out.
bool looksLikeTagPath(const std::string& s) {
    if (s.size() < 4 || s.size() > 512 || s[0] != '[') return false;
    const auto close = s.find(']');
    if (close == std::string::npos || close < 2 || close + 1 >= s.size()) return false;
    for (std::size_t i = 1; i < close; ++i) {
        const char c = s[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return s.find_first_of("\r\n\t{}\"") == std::string::npos;
}

void collectTagPaths(const json& value, std::set<std::string>& paths, int depth) {
    // The size test comes before an insert, so the set can reach 201 paths before the search
    // stops. The depth limit bounds the recursion on deeply nested values.
    if (depth > kMaxTagSearchDepth || paths.size() > kMaxTagPaths) return;
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value) collectTagPaths(element, paths, depth + 1);
    } else if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (looksLikeTagPath(s)) paths.insert(s);
    }
}

void walkComponent(const json& component, const std::string& path, int depth, ScreenWalk& walk) {
    auto& r = walk.result;
    // Once the error list is full, addError would drop anything further, so the rest of the tree
    // is not walked.
    if (r.errors.size() >= ValidationResult::kMaxFindings) return;
    if (!component.is_object()) {
        r.addError(path + ": a component must be a JSON object.");
        return;
    }
    if (++walk.count > kMaxScreenComponents) {
        // The counter keeps rising past the limit, and the equality test makes component 5001
        // report it once; component 5002 and later return silently.
        if (walk.count == kMaxScreenComponents + 1)
            r.addError("The screen has more than " + std::to_string(kMaxScreenComponents) + " components.");
        return;
    }
    // The root is depth 0, so a component at depth 64 is still accepted and one at depth 65 is
    // refused together with its children.
    if (depth > kMaxScreenDepth) {
        r.addError(path + ": components are nested more than " + std::to_string(kMaxScreenDepth) + " deep.");
        return;
    }
    std::string label = path;
    const auto id = component.find("id");
    if (id != component.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        const auto& text = id->get_ref<const std::string&>();
        // insert() reports false when the id was already seen anywhere in the tree, not just among
        // siblings. The later messages use the label, such as "root (main)", so the component can
        // be found by position and by id.
        if (!walk.ids.insert(text).second) r.addError(path + ": duplicate component id '" + text + "'.");
        label = path + " (" + text + ")";
    } else {
        r.addError(path + ": every component needs a non-empty string 'id'.");
    }
    std::string type;
    const auto typeIt = component.find("type");
    if (typeIt != component.end() && typeIt->is_string()) {
        type = typeIt->get<std::string>();
        // With no catalog loaded, types is empty and a type name is accepted as it stands; a
        // string 'type' is still required.
        if (!walk.types.empty() && !walk.types.contains(type))
            r.addError(label + ": unknown component type '" + type + "'. Known types: " +
                       joinTypeNames(walk.typeNames, 60) + ".");
    } else {
        r.addError(label + ": every component needs a string 'type'.");
    }
    for (const char* member : {"x", "y", "width", "height"}) {
        const auto it = component.find(member);
        if (it == component.end() || !it->is_number())
            r.addError(label + ": '" + member + "' must be a number.");
    }
    for (const char* member : {"width", "height"}) {
        const auto it = component.find(member);
        // A missing or non-numeric size was reported by the loop above, so it is skipped here.
        // Zero is allowed, and x and y may be negative.
        if (it != component.end() && it->is_number() && it->get<double>() < 0)
            r.addError(label + ": '" + member + "' must not be negative.");
    }
    for (const char* member : {"props", "bindings", "style"}) {
        const auto it = component.find(member);
        if (it != component.end() && !it->is_object()) r.addError(label + ": '" + member + "' must be an object.");
    }
    const auto props = component.find("props");
    // The contains() test must come before the lookup, because operator[] on this non-const object
    // would insert a null entry for an unknown type.
    if (!type.empty() && walk.types.contains(type) && props != component.end() && props->is_object()) {
        const json& entry = walk.types[type];
        // These four names are accepted on a component of any type. The catalog entry then adds
        // the keys of its "props" list and of its "propDefaults" object; a key in neither gives a
        // warning.
        std::set<std::string> known{"meta", "styleClass", "style", "classes"};
        if (entry.is_object() && entry.contains("props") && entry["props"].is_array())
            for (const auto& d : entry["props"])
                if (d.is_object() && d.contains("key") && d["key"].is_string()) known.insert(d["key"].get<std::string>());
        if (entry.is_object() && entry.contains("propDefaults") && entry["propDefaults"].is_object())
            for (const auto& [key, value] : entry["propDefaults"].items()) known.insert(key);
        // nlohmann's object keeps its keys in ascending byte order.
        for (const auto& [key, value] : props->items())
            if (!known.contains(key)) r.addWarning(label + ": '" + key + "' is not a known prop of '" + type + "'.");
    }
    const auto children = component.find("children");
    if (children != component.end()) {
        if (!children->is_array()) {
            r.addError(label + ": 'children' must be an array.");
            return;
        }
        // The label becomes the child's path, so positions build up as in "root (main).children[2]
        // (pump)".
        for (std::size_t i = 0; i < children->size(); ++i)
            walkComponent((*children)[i], label + ".children[" + std::to_string(i) + "]", depth + 1, walk);
    }
}

}  // namespace

ValidationResult Validator::validateScreen(const json& screen) const {
    ValidationResult r;
    // A copy is taken, so the whole check works on one catalog without holding the validator's
    // lock.
    const json catalog = this->catalog();
    const bool haveTypes = catalog.is_object() && catalog.contains("types") && catalog["types"].is_object() &&
                           !catalog["types"].empty();
    if (!haveTypes) r.addWarning("The screen was not checked against the component catalog: no catalog is loaded.");
    if (!screen.is_object()) {
        r.addError("A screen must be a JSON object.");
        return r;
    }
    if (screen.contains("name") && !screen["name"].is_string()) r.addError("'name' must be a string.");
    // contains() guards the lookup, since operator[] on a const JSON object must not be given an
    // absent key. Without a root there is nothing to walk, so the check ends here.
    if (!screen.contains("root") || !screen["root"].is_object()) {
        r.addError("A screen needs a 'root' component object (a 'coordinate' container holding the other components).");
        return r;
    }
    ScreenWalk walk{haveTypes ? catalog["types"] : json::object(), {}, {}, 0, r};
    for (const auto& [name, value] : walk.types.items()) walk.typeNames.push_back(name);
    walkComponent(screen["root"], "root", 0, walk);
    // The hint about the root type is given just for a screen without errors. It is a warning, so
    // another root type does not fail the screen.
    if (r.ok) {
        std::string expected;
        if (catalog.is_object() && catalog.contains("screen") && catalog["screen"].is_object() &&
            catalog["screen"].contains("rootType") && catalog["screen"]["rootType"].is_string())
            expected = catalog["screen"]["rootType"].get<std::string>();
        const json& root = screen["root"];
        const std::string rootType = root.contains("type") && root["type"].is_string() ? root["type"].get<std::string>() : "";
        if (!expected.empty() && expected != rootType)
            r.addWarning("The root component is usually of type '" + expected + "', not '" + rootType + "'.");
    }
    // The search covers the whole screen, props and bindings included, and runs even when the walk
    // found errors. The set removes duplicates and puts the tag warnings in a stable order.
    std::set<std::string> paths;
    collectTagPaths(screen, paths, 0);
    checkTagsExist(std::vector<std::string>(paths.begin(), paths.end()), r);
    return r;
}

}  // namespace ostrel::ai
