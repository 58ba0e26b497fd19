#pragma once
// Tag definitions of the project (providers[].tags[]): list, read, export,
// delete, patch, create and import, each saved once and applied live.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

ConfigReply listConfigTags(const ConfigApiContext& ctx);
ConfigReply readConfigTag(const ConfigApiContext& ctx, const std::string& fullPath);
ConfigReply exportConfigTags(const ConfigApiContext& ctx, const std::string& provider, const std::string& prefix);
ConfigReply deleteConfigTag(const ConfigApiContext& ctx, const std::string& fullPath);
ConfigReply patchConfigTag(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& fullPath,
                           const nlohmann::json& body);

// Tag creation: the checks that come before authorisation (they decide the
// capability), the capability itself, and the creation.
std::optional<ConfigReply> precheckConfigTag(const nlohmann::json& body);
Capability configTagCapability(const nlohmann::json& body);
ConfigReply createConfigTag(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);

ConfigReply importConfigTags(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);

// Builds or rebuilds the live tag of a saved memory or expression definition.
// Throws what the tag loader throws.
void applyTagConfigLive(const ConfigApiContext& ctx, const nlohmann::json& entry, const nlohmann::json& providerEntry,
                        const std::set<std::string>& deviceNames, const std::vector<std::string>& historianNames,
                        const std::optional<nlohmann::json>& previous);

}  // namespace ostrel::configapi
