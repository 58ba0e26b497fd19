#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/TagValue.h"
#include "udt/UdtTypes.h"

namespace ostrel::core {

bool isUdtMemberType(std::string_view type);
bool isUdtValueType(std::string_view type);

// A member's default as a value of its type; mismatch is raised for a default that is neither
// null nor acceptable for the type.
TagValue convertUdtDefault(const nlohmann::json& value, const std::string& type, bool& mismatch);

// Replaces each value member's name, as a whole word, by "{" + base + "/" + name + "}". Names are
// matched as plain text, and text inside "{...}" tag references is never touched.
std::string rewriteUdtExpression(const std::string& expression, const std::vector<UdtMemberDef>& members,
                                 const std::string& basePath);

nlohmann::json udtDefinitionToJson(const UdtDefinition& definition);
nlohmann::json udtInstanceToJson(const UdtInstance& instance);

}  // namespace ostrel::core
