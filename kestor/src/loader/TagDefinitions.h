#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/TagValue.h"

namespace ostrel::core {
class TagManager;
class ExpressionEngine;
class DeviceTagRegistry;
}  // namespace ostrel::core

namespace ostrel::loader {

struct ConfiguredProvider;

// What loading a tag needs besides its definition.
struct TagLoadContext {
    core::TagManager& tagManager;
    core::ExpressionEngine* expressionEngine = nullptr;
    core::DeviceTagRegistry& deviceTagRegistry;
    const std::set<std::string>& deviceNames;
    const std::vector<std::string>& historianConnections;
};

// The tag pass for one provider: every element of its "tags".
void loadTags(const ConfiguredProvider& provider, const TagLoadContext& context);

// Registers one tag and applies its settings; throws for a device tag that
// names no declared device and for members of the wrong JSON type.
void loadTagDefinition(const nlohmann::json& definition, const std::string& providerName,
                       const TagLoadContext& context, const std::string& providerDefaultHistory,
                       const std::optional<nlohmann::json>& previous = std::nullopt);

// Properties, conditioning, fail-safe flags and custom properties of an existing tag.
void applyTagSettings(const nlohmann::json& definition, const std::string& fullPath, core::TagManager& tagManager);

core::TagSample parseInitialValue(const nlohmann::json& definition);
core::TagSample defaultTagValue(const std::string& dataType);
std::string dataTypeName(const core::TagValue& value);

}  // namespace ostrel::loader
