/*
 * Works out which capabilities a screen requires from the pages that can show it. For each page it
 * gathers the primary and docked views, follows the views embedded in them, and tests whether the
 * target is reached. The capabilities of the pages that reach it are merged, but a single such
 * page without security lifts the requirement. Nothing is cached, so each call walks the project
 * again.
 */
#include "project/PageSecurity.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "project/JsonMembers.h"

namespace ostrel::project {

// Collects at any depth and keeps duplicates. Each value is also descended into, so an object
// stored under one of these keys is searched for names of its own.
void collectViewReferences(const nlohmann::json& value, std::vector<std::string>& names) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto& key = it.key();
            if ((key == "viewName" || key == "view" || key == "primaryView") && it->is_string())
                names.push_back(it->get<std::string>());
            collectViewReferences(*it, names);
        }
    } else if (value.is_array()) {
        for (const auto& e : value) collectViewReferences(e, names);
    }
}

namespace {

// What the pages require of the screen that views name `target`.
PageSecurity pageSecurityOfTarget(const nlohmann::json& project, const std::string& target) {
    if (!project.is_object() || target.empty()) return {};
    auto pages = project.find("pages");
    // Without pages nothing can impose a requirement, so the default result is returned.
    if (pages == project.end() || !pages->is_array() || pages->empty()) return {};

    std::unordered_map<std::string, const nlohmann::json*> screens;
    if (auto s = project.find("screens"); s != project.end() && s->is_array()) {
        for (const auto& screen : *s) {
            const auto name = stringMember(screen, "name");
            // When two screens share a name the later one wins. The pointers refer into `project`,
            // which outlives this map.
            if (screen.is_object() && !name.empty()) screens[name] = &screen;
        }
    }
    const nlohmann::json* shared = nullptr;
    if (auto sp = project.find("sharedPageSettings"); sp != project.end() && sp->is_object()) shared = &*sp;

    bool open = false;
    std::vector<std::string> required;
    for (const auto& page : *pages) {
        if (!page.is_object()) continue;
        std::vector<std::string> start;
        if (auto primary = stringMember(page, "primaryView"); !primary.empty()) start.push_back(primary);
        for (const char* dock : {"dockTop", "dockBottom", "dockLeft", "dockRight"}) {
            auto d = page.find(dock);
            if (d == page.end() || !d->is_object()) continue;
            std::string view;
            auto useShared = d->find("useShared");
            // A dock set to shared takes its view from the shared settings alone. If those lack
            // the dock, it shows nothing and its own view is not used instead.
            if (useShared != d->end() && useShared->is_boolean() && useShared->get<bool>()) {
                if (shared)
                    if (auto sd = shared->find(dock); sd != shared->end() && sd->is_object())
                        view = stringMember(*sd, "view");
            } else {
                view = stringMember(*d, "view");
            }
            if (!view.empty()) start.push_back(view);
        }
        std::vector<std::string> stack = start;
        std::unordered_set<std::string> visited;
        bool shows = false;
        while (!stack.empty()) {
            std::string name = std::move(stack.back());
            stack.pop_back();
            // Keeps circular embedding from looping forever: when A embeds B and B embeds A, the
            // second visit to A is skipped.
            if (!visited.insert(name).second) continue;
            // Tested before the lookup in `screens`, so a page that names the target directly
            // counts even if the project's own list does not hold it.
            if (name == target) {
                shows = true;
                break;
            }
            auto it = screens.find(name);
            if (it == screens.end()) continue;
            std::vector<std::string> embedded;
            collectViewReferences(*it->second, embedded);
            // Embedded names are followed only when they belong to a known screen, since the
            // collected strings may be anything.
            for (auto& e : embedded)
                if (!visited.contains(e) && screens.contains(e)) stack.push_back(std::move(e));
        }
        if (!shows) continue;
        auto security = page.find("security");
        // A page that shows the target and has no security makes it reachable without a
        // capability.
        if (security == page.end() || security->is_null()) {
            open = true;
            continue;
        }
        // Security without a text capability adds an empty entry, so such a page does not count as
        // open.
        const auto capability = stringMember(*security, "capability");
        if (std::find(required.begin(), required.end(), capability) == required.end()) required.push_back(capability);
    }
    // An open page outweighs the restricted ones: if one page requires "operate" and another shows
    // the same screen without security, nothing is required.
    if (open || required.empty()) return {};
    return {true, std::move(required)};
}

}  // namespace

// Prefers the screen's own name over the lookup key, because the key may be a route while pages
// refer to views by name.
PageSecurity pageSecurityOfFoundScreen(const nlohmann::json& project, const nlohmann::json& screen,
                                       std::string_view key) {
    const auto name = stringMember(screen, "name");
    // A screen without a name can only be a page's view under the key it was found by.
    return pageSecurityOfTarget(project, name.empty() ? std::string(key) : name);
}

}  // namespace ostrel::project
