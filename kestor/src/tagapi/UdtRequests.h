#pragma once
// The UDT API's work: request bodies read into definitions, the UDT manager's
// answers mapped to statuses, changes logged and audited.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tagapi/TagApiContext.h"

namespace ostrel::api {

TagApiReply udtListDefinitions(const core::UdtManager& udts);
TagApiReply udtGetDefinition(const core::UdtManager& udts, const std::string& name);
TagApiReply udtInstancesOfType(const core::UdtManager& udts, const std::string& name);
TagApiReply udtListInstances(const core::UdtManager& udts);
TagApiReply udtPreviewPromotion(const core::UdtManager& udts, const std::string& folderPath);

// `body` is null when the request had no JSON body.
TagApiReply udtCreateDefinition(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply udtUpdateDefinition(const TagApiContext& context, const TagCaller& caller, const std::string& name,
                                const nlohmann::json& body);
TagApiReply udtDeleteDefinition(const TagApiContext& context, const TagCaller& caller, const std::string& name);
TagApiReply udtCreateInstance(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply udtDeleteInstance(const TagApiContext& context, const TagCaller& caller, const std::string& path);
TagApiReply udtRenameInstance(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply udtUpdateOverrides(const TagApiContext& context, const TagCaller& caller, const std::string& path,
                               const nlohmann::json& body);
TagApiReply udtPromoteFolder(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);

}  // namespace ostrel::api
