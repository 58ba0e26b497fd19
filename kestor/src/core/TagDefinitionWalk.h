#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

struct TagDefinitionSite {
    const nlohmann::json& providerDefinition;
    std::string provider;  // upper-cased, "DEFAULT" when unnamed
    const nlohmann::json& tag;
};

// Visits every tag definition in document order: the document's "providers", then each
// project's "providers". Members that are not arrays and elements that are not objects are
// skipped. A provider "name" that is not text raises the library's type error, unless
// `onMistypedProvider` is given: then it hears the reason and the provider is skipped.
void forEachTagDefinition(const nlohmann::json& document, const std::function<void(const TagDefinitionSite&)>& visit,
                          const std::function<void(const std::string& reason)>& onMistypedProvider = {});

}  // namespace ostrel::core
