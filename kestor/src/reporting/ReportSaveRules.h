#pragma once
// What a project's reports must hold before the project is saved: names
// without control characters (they become file names and mail headers), cron
// texts that parse, and file-transfer sign-ins paired only with the server they
// were stored for.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "security/ISecretStore.h"

namespace ostrel::reporting {

// Empty when the project's "reporting" section may be saved, else the first reason.
std::string checkReportsForSave(const nlohmann::json& project, const security::SecretResolver& secrets);

}  // namespace ostrel::reporting
