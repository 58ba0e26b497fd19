#include "core/TagDefinitionWalk.h"

#include <nlohmann/json.hpp>

namespace ostrel::core {

using nlohmann::json;

namespace {

std::string upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void walkProviders(const json& holder, const std::function<void(const TagDefinitionSite&)>& visit) {
    auto providers = holder.find("providers");
    if (providers == holder.end() || !providers->is_array()) return;
    for (const auto& provider : *providers) {
        if (!provider.is_object()) continue;
        const auto name = upper(provider.value("name", std::string{"DEFAULT"}));
        auto tags = provider.find("tags");
        if (tags == provider.end() || !tags->is_array()) continue;
        for (const auto& tag : *tags) {
            if (!tag.is_object()) continue;
            visit(TagDefinitionSite{provider, name, tag});
        }
    }
}

}  // namespace

void forEachTagDefinition(const json& document, const std::function<void(const TagDefinitionSite&)>& visit) {
    if (!document.is_object()) return;
    walkProviders(document, visit);
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return;
    for (const auto& project : *projects) {
        if (project.is_object()) walkProviders(project, visit);
    }
}

}  // namespace ostrel::core
