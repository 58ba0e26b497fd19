#pragma once
// The backup policy, member "backupPolicy" of the configuration document:
// what a backup does with the gateway's credentials.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "admin/SecuritySettings.h"
#include "configapi/ConfigApiContext.h"

namespace ostrel::backup {

// Exactly "encrypt", "exclude" or "plain".
std::optional<admin::BackupSecretsMode> parseBackupSecretsMode(std::string_view text);
// The first problem of a candidate "backupPolicy", or nothing.
std::optional<std::string> validateBackupPolicy(const nlohmann::json& value);

configapi::ConfigReply readBackupPolicy(const configapi::ConfigApiContext& ctx);
// Only an Admin may change it; `body` is null when the request was not JSON.
configapi::ConfigReply writeBackupPolicy(const configapi::ConfigApiContext& ctx, const configapi::ConfigCaller& caller,
                                         const nlohmann::json& body);

}  // namespace ostrel::backup
