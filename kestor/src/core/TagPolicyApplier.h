#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/TagValue.h"

namespace ostrel::core {

class TagManager;
class TagGroupManager;
class TagQualityMonitor;

// A tag definition's "safeState" as a value. Nothing for null, objects and arrays. An integer
// is a 32-bit integer when it fits one; a larger one is kept only when the tag's type can hold
// it (64-bit integer, float or double tags), else the error text says why it is refused.
std::expected<std::optional<TagValue>, std::string> parseSafeStateValue(const nlohmann::json& value,
                                                                        std::optional<TagValueIndex> tagType);

// Hands the document's write rates, safe states, history routing, heartbeats, plausibility
// limits and tag groups to the components that enforce them. A mistyped member of one tag is
// logged and skipped; the rest of the run goes on. Group manager and monitor may be null.
void applyTagPolicies(const nlohmann::json& document, TagManager& tagManager, TagGroupManager* groupManager,
                      TagQualityMonitor* monitor);

}  // namespace ostrel::core
