/*
 * Builds a project as it is shown, with its parent's content merged in, and undoes that merge when
 * an edited copy goes back to storage. The resolving functions look the parent up in the document
 * by name and fall back to the project's own content when no parent is named or found. On the way
 * back stripInheritanceMarkers has to run before stripInheritedContent: the second compares whole
 * values with the parent's, and a marker left on a screen would make an inherited screen look
 * edited. No state is kept between calls.
 */
#include "config/ProjectInheritance.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace ostrel::config {

using json = nlohmann::json;

namespace {

// Each row pairs a member with the marker set beside its inherited value. Resolving and stripping
// both walk this table, but stripInheritanceMarkers spells the marker names out again, so a new
// row needs its marker added there too.
constexpr const char* kInheritedSettings[][2] = {
    {"sharedPageSettings", "sharedPageSettingsInherited"},
    {"brandKit", "brandKitInherited"},
    {"oculan", "oculanInherited"},
};

bool isNonEmptyObject(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_object() && !it->empty();
}

// An empty result means no parent, whether "inheritsFrom" is absent or "", so callers test only
// for empty.
std::string parentNameOf(const json& project) {
    auto it = project.find("inheritsFrom");
    if (it == project.end()) return {};
    return it->get<std::string>();  // raises the type error for a non-string
}

}  // namespace

// The result points into the document and is good only while its "projects" array stays unchanged.
// With duplicate names the first entry wins; entries that are not objects or have no name are
// passed over.
const json* findProject(const json& document, std::string_view name) {
    if (!document.is_object()) return nullptr;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return nullptr;
    for (const auto& p : *projects) {
        if (!p.is_object()) continue;
        auto n = p.find("name");
        if (n != p.end() && n->get<std::string>() == name) return &p;
    }
    return nullptr;
}

// For {"name": "", "route": "/home"} the key is "/home". With neither member the key is empty,
// which callers take as "cannot be matched by key". A screen that is not an object raises the JSON
// library's type error.
std::string screenKey(const json& screen) {
    const std::string name = screen.value("name", std::string());
    return name.empty() ? screen.value("route", std::string()) : name;
}

// The project's own members are copied first and the parent's content is laid in around them. The
// parent is used as the document stores it: its own "inheritsFrom" is not followed, which keeps
// inheritance to one level.
json resolveProjectInheritance(const json& document, const json& project, const std::vector<std::string>& omitMembers) {
    if (!project.is_object()) return project;
    json result = json::object();
    for (const auto& [key, value] : project.items())
        if (std::find(omitMembers.begin(), omitMembers.end(), key) == omitMembers.end()) result[key] = value;

    const std::string parentName = parentNameOf(project);
    if (parentName.empty()) return result;
    const json* parent = findProject(document, parentName);
    if (!parent) return result;

    json screens = json::array();
    std::set<std::string> own;
    if (auto s = project.find("screens"); s != project.end() && s->is_array()) {
        for (const auto& screen : *s) {
            const std::string key = screenKey(screen);
            if (!key.empty()) own.insert(key);
            screens.push_back(screen);
        }
    }
    if (auto s = parent->find("screens"); s != parent->end() && s->is_array()) {
        for (const auto& screen : *s) {
            const std::string key = screenKey(screen);
            // An own screen hides the parent's screen with the same key. Own "home" and "alarms"
            // with a parent's "home" and "trends" give "home", "alarms", then "trends" marked as
            // inherited. A parent screen without a key cannot be hidden and is added each time.
            if (!key.empty() && own.contains(key)) continue;
            json copy = screen;
            copy["inherited"] = true;
            copy["inheritedFrom"] = parentName;
            screens.push_back(std::move(copy));
        }
    }
    result["screens"] = std::move(screens);

    json merged = json::object();
    json inheritedClasses = json::array();
    const auto parentClasses = parent->find("styleClasses");
    const auto ownClasses = project.find("styleClasses");
    const bool ownIsObject = ownClasses != project.end() && ownClasses->is_object();
    if (parentClasses != parent->end() && parentClasses->is_object()) {
        for (const auto& [name, def] : parentClasses->items()) {
            // The parent's definitions go in first so that the own ones can overwrite them below;
            // a class is replaced whole, not merged property by property. With parent classes
            // "btn" and "title" and an own "btn", the result holds both, with the own "btn", and
            // lists only "title" as inherited.
            merged[name] = def;
            if (!ownIsObject || !ownClasses->contains(name)) inheritedClasses.push_back(name);
        }
    }
    if (ownIsObject)
        for (const auto& [name, def] : ownClasses->items()) merged[name] = def;
    if (!merged.empty()) result["styleClasses"] = std::move(merged);
    if (!inheritedClasses.empty()) result["styleClassesInherited"] = std::move(inheritedClasses);

    for (const auto& [member, marker] : kInheritedSettings) {
        // An own {} counts as not set, so the parent's object replaces it. A non-empty own object
        // is kept whole, without filling its gaps from the parent.
        if (isNonEmptyObject(project, member)) continue;
        if (isNonEmptyObject(*parent, member)) {
            result[member] = (*parent)[member];
            result[marker] = true;
        }
    }
    result["inheritedFrom"] = parentName;
    return result;
}

std::string resolveInheritedStylesheet(const json& document, std::string_view projectName,
                                       std::string_view ownStylesheet) {
    const json* project = findProject(document, projectName);
    if (!project) return std::string(ownStylesheet);
    const std::string parentName = parentNameOf(*project);
    if (parentName.empty()) return std::string(ownStylesheet);
    const json* parent = findProject(document, parentName);
    if (!parent) return std::string(ownStylesheet);
    auto sheet = parent->find("stylesheet");
    if (sheet == parent->end() || !sheet->is_string() || sheet->get_ref<const std::string&>().empty())
        return std::string(ownStylesheet);
    const std::string& parentSheet = sheet->get_ref<const std::string&>();
    if (ownStylesheet.empty()) return parentSheet;
    // The parent's rules come first because in CSS the later of two equally specific rules wins,
    // which lets the project override its parent.
    return parentSheet + "\n/* project: " + std::string(projectName) + " */\n" + std::string(ownStylesheet);
}

void stripInheritanceMarkers(json& project) {
    if (!project.is_object()) return;
    for (const char* marker :
         {"inheritedFrom", "styleClassesInherited", "sharedPageSettingsInherited", "brandKitInherited", "oculanInherited"})
        project.erase(marker);
    if (auto screens = project.find("screens"); screens != project.end() && screens->is_array()) {
        for (auto& screen : *screens) {
            // Erasing by key raises a type error on anything but an object, so other entries are
            // left alone.
            if (!screen.is_object()) continue;
            screen.erase("inherited");
            screen.erase("inheritedFrom");
        }
    }
}

void stripInheritedContent(json& project, const json& document) {
    if (!project.is_object()) return;
    const std::string parentName = parentNameOf(project);
    if (parentName.empty()) return;
    const json* parent = findProject(document, parentName);
    if (!parent) return;
    // The project as the document holds it, found by name; it stays null for a project the
    // document does not have. It tells a style class or setting the project already had as its own
    // from one that merely came along with the resolved copy.
    const json* stored = nullptr;
    if (auto n = project.find("name"); n != project.end()) stored = findProject(document, n->get<std::string>());

    if (auto screens = project.find("screens"); screens != project.end() && screens->is_array()) {
        std::vector<const json*> parentScreens;
        if (auto ps = parent->find("screens"); ps != parent->end() && ps->is_array())
            for (const auto& s : *ps) parentScreens.push_back(&s);
        json kept = json::array();
        std::vector<bool> keylessMatched(parentScreens.size(), false);
        for (const auto& screen : *screens) {
            const std::string key = screenKey(screen);
            bool sameAsParent = false;
            for (std::size_t i = 0; i < parentScreens.size() && !sameAsParent; ++i) {
                const json& ps = *parentScreens[i];
                // Equality covers the whole screen, so one edited member is enough to keep the
                // screen as the project's own. Unlike classes and settings, screens are not
                // checked against the stored project: an identical one is dropped, and resolving
                // brings it back from the parent.
                if (ps != screen) continue;
                if (!key.empty()) {
                    sameAsParent = screenKey(ps) == key;
                } else if (!keylessMatched[i]) {
                    // A parent screen without name or route is always shown
                    // again; keeping its copy would add one more per save.
                    keylessMatched[i] = sameAsParent = true;
                }
            }
            if (!sameAsParent) kept.push_back(screen);
        }
        *screens = std::move(kept);
    }

    auto classes = project.find("styleClasses");
    auto parentClasses = parent->find("styleClasses");
    if (classes != project.end() && classes->is_object() && parentClasses != parent->end()) {
        const json* storedClasses = nullptr;
        if (stored)
            if (auto sc = stored->find("styleClasses"); sc != stored->end() && sc->is_object()) storedClasses = &*sc;
        json kept = json::object();
        for (const auto& [name, def] : classes->items()) {
            const bool inherited = parentClasses->is_object() && parentClasses->contains(name) &&
                                   (*parentClasses)[name] == def;
            const bool ownBefore = storedClasses && storedClasses->contains(name);
            // A class equal to the parent's stays if the stored project already had that name.
            // Otherwise saving would quietly turn an own class into an inherited one that follows
            // later changes of the parent.
            if (!inherited || ownBefore) kept[name] = def;
        }
        if (kept.empty()) project.erase("styleClasses");
        else *classes = std::move(kept);
    }

    for (const auto& [member, marker] : kInheritedSettings) {
        (void)marker;
        if (!isNonEmptyObject(project, member)) continue;
        auto p = parent->find(member);
        if (p == parent->end() || *p != project[member]) continue;
        // As with the classes, a setting that was the project's own before stays its own, even
        // when it now equals the parent's.
        if (stored && isNonEmptyObject(*stored, member)) continue;
        project.erase(member);
    }
}

std::string validateInheritsFrom(const json& document, std::string_view projectName, std::string_view parentName) {
    if (parentName.empty()) return {};
    if (parentName == projectName) return "A project cannot inherit from itself.";
    const json* parent = findProject(document, parentName);
    if (!parent) return "Parent project '" + std::string(parentName) + "' does not exist.";
    // A parent that has a parent itself is refused, since resolving would not reach the
    // grandparent's content.
    const std::string grandParent = parentNameOf(*parent);
    if (!grandParent.empty())
        return "Parent project '" + std::string(parentName) + "' itself inherits from '" + grandParent +
               "' — only single-level inheritance is supported (ADR-032).";
    return {};
}

}  // namespace ostrel::config
