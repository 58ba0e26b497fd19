#pragma once
// Tag providers and event scripts of the project.

#include <string>

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

ConfigReply createProvider(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);
ConfigReply deleteProvider(const ConfigApiContext& ctx, const ConfigCaller& caller, std::string name);
ConfigReply listScripts(const ConfigApiContext& ctx);
ConfigReply patchScript(const ConfigApiContext& ctx, const std::string& name, const nlohmann::json& body);

}  // namespace ostrel::configapi
