/*
 * Walks the providers held by the document itself and then those held by its projects, handing
 * each usable tag to the visitor together with its provider. forEachTagDefinition picks the
 * holders, and walkProviders applies the same rules to each.
 */
#include "core/TagDefinitionWalk.h"

#include <nlohmann/json.hpp>

#include "core/TagPath.h"

namespace ostrel::core {

using nlohmann::json;

namespace {

void walkProviders(const json& holder, const std::function<void(const TagDefinitionSite&)>& visit,
                   const std::function<void(const std::string&)>& onMistypedProvider) {
    auto providers = holder.find("providers");
    if (providers == holder.end() || !providers->is_array()) return;
    for (const auto& provider : *providers) {
        if (!provider.is_object()) continue;
        std::string name;
        // Only the name is read inside the try, so a type error thrown by visit is not taken for a
        // mistyped name and reaches the caller.
        try {
            name = toUpperAscii(provider.value("name", std::string{"DEFAULT"}));
        } catch (const json::type_error& e) {
            if (!onMistypedProvider) throw;
            onMistypedProvider(e.what());
            continue;
        }
        auto tags = provider.find("tags");
        if (tags == provider.end() || !tags->is_array()) continue;
        for (const auto& tag : *tags) {
            if (!tag.is_object()) continue;
            // The site refers into the document's JSON without owning it, so a visitor must not
            // keep it beyond the document's life.
            visit(TagDefinitionSite{provider, name, tag});
        }
    }
}

}  // namespace

void forEachTagDefinition(const json& document, const std::function<void(const TagDefinitionSite&)>& visit,
                          const std::function<void(const std::string&)>& onMistypedProvider) {
    if (!document.is_object()) return;
    walkProviders(document, visit, onMistypedProvider);
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return;
    for (const auto& project : *projects) {
        if (project.is_object()) walkProviders(project, visit, onMistypedProvider);
    }
}

}  // namespace ostrel::core
