#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::drivers {

// How an OPC UA device secures its session; the password is already resolved.
struct OpcUaSecuritySettings {
    std::string mode = "SignAndEncrypt";
    std::string policy = "Basic256Sha256";
    std::string certPath;
    std::string keyPath;
    std::vector<std::string> trustList;
    std::string username;
    std::string password;
    bool requireExplicitTrust = false;
    bool passwordUnresolved = false;
};

using OpcUaSecretResolver = std::function<std::optional<std::string>(const std::string&)>;

// A wrongly typed "mode", "policy", "certPath", "keyPath" or "username" throws the JSON
// library's type error.
OpcUaSecuritySettings parseOpcUaSecuritySettings(const nlohmann::json& entry, const OpcUaSecretResolver& resolver);
// 1 None, 2 Sign, 3 SignAndEncrypt (also for any other text).
int securityModeOf(const std::string& mode);
bool isNoneMode(const std::string& mode);

}  // namespace ostrel::drivers
