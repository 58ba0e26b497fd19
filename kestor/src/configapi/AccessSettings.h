#pragma once
// Sign-in policies, the default tag access and the WebSocket allowed origins:
// settings saved in the project and put into force at once.

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

// False exactly when the document's top-level defaultTagAccess is
// "restricted"; a value that is not text reads as restricted, as the running
// policy treats it.
bool isDefaultTagAccessOpen(const nlohmann::json& document);

ConfigReply readPasswordPolicy(const ConfigApiContext& ctx);
ConfigReply writePasswordPolicy(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);
ConfigReply readLockoutPolicy(const ConfigApiContext& ctx);
ConfigReply writeLockoutPolicy(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);
ConfigReply readTagAccess(const ConfigApiContext& ctx);
ConfigReply writeTagAccess(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);
ConfigReply readAllowedOrigins(const ConfigApiContext& ctx);
ConfigReply writeAllowedOrigins(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);

}  // namespace ostrel::configapi
