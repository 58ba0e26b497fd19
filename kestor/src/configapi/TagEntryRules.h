#pragma once
// Checks of tag entries (objects shaped like providers[].tags[]) before the
// configuration API writes them. Pure: nothing here changes the entries
// except canonicaliseConditioningModes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {
class ExpressionEngine;
}

namespace ostrel::configapi {

struct TagEntryIssue {
    std::size_t index = 0;
    std::string path;
    std::string field;  // only for capability problems
    std::string reason;
};

struct TagEntryContext {
    std::function<bool(const std::string&)> deviceExists;
    std::function<bool(const std::string&)> tagGroupExists;
};

// Device names from deviceConnections[].name, tag groups "default" plus tagGroups[].name.
TagEntryContext tagEntryContextOf(const nlohmann::json& document);

std::vector<TagEntryIssue> validateTagEntries(const nlohmann::json& entries, const TagEntryContext& context);
std::vector<TagEntryIssue> checkTagFieldCapabilities(const nlohmann::json& entries, bool hasKestorConfig);

// False for the 16 members a designer may set without KestorConfig.
bool requiresKestorConfig(std::string_view field);
// The first conditioning problem of an entry; empty when there is none.
std::string validateTagConditioning(const nlohmann::json& entry);
// Empty for null or a valid quality block, else the problem.
std::string validateQualityBlock(const nlohmann::json& value);
// scaleMode, clampMode and deadbandMode texts matching a mode in any case get its canonical name.
void canonicaliseConditioningModes(nlohmann::json& entry);
// The expression of an expression tag: the problem text, or nothing when it compiles.
std::optional<std::string> checkTagExpression(const nlohmann::json& expression, const core::ExpressionEngine* engine);

bool isSupportedDataType(std::string_view name);

inline constexpr std::string_view kEmptyExpressionText = "An expression tag requires a non-empty \"expression\"";
inline constexpr std::string_view kDeviceAddressText = "A device tag requires both \"device\" and \"address\"";

}  // namespace ostrel::configapi
