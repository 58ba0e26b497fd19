#pragma once
// User accounts and roles, held by the account manager. Every change is
// bounded by the caller's own rights: nobody creates, hands out or acts on a
// role holding a capability their own role lacks.

#include <string>
#include <string_view>

#include "configapi/ConfigApiContext.h"
#include "security/Capability.h"

namespace ostrel::configapi {

bool isReservedRoleName(std::string_view name);
// Fills `out`; false with the problem in `error`.
bool parseCapabilityList(const nlohmann::json& value, security::CapabilitySet& out, std::string& error);
nlohmann::json roleToJson(const std::string& name, const security::CapabilitySet& capabilities);

// Brings the saved minimum password length into force; takes the config
// write lock for the read, so the caller must not hold it.
void refreshMinPasswordLength(const ConfigApiContext& ctx);
// Installs the saved lockout policy (once, when the controller is wired).
void loadSavedLockoutPolicy(const ConfigApiContext& ctx);

ConfigReply listUsers(const ConfigApiContext& ctx);
ConfigReply createUser(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);
ConfigReply patchUser(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user,
                      const nlohmann::json& body);
ConfigReply deleteUser(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user);
ConfigReply resetUserTwoStep(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user);
ConfigReply revokeUserTokens(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user);
ConfigReply listRoles(const ConfigApiContext& ctx);
ConfigReply createRole(const ConfigApiContext& ctx, const ConfigCaller& caller, const nlohmann::json& body);
ConfigReply updateRole(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& role,
                       const nlohmann::json& body);
ConfigReply deleteRole(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& role);

}  // namespace ostrel::configapi
