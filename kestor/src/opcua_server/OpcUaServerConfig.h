#pragma once
// Settings of the gateway's own OPC UA server: the "opcuaServer" member of the
// project document. A plain value; reading never throws, every bad member
// becomes a problem.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::opcua_server {

enum class OpcUaServerSecurityMode : std::int32_t { None = 0, Sign = 1, SignAndEncrypt = 2 };

struct OpcUaServerConfig {
    bool enabled = false;
    std::uint16_t port = 4840;
    std::string bindAddress = "0.0.0.0";
    OpcUaServerSecurityMode securityMode = OpcUaServerSecurityMode::SignAndEncrypt;
    std::string certPath;
    std::string keyPath;
    std::vector<std::string> trustList;
    bool allowAnonymous = false;
    // Names of the environment variables that hold the service account's credentials.
    std::string authUsernameEnvVar;
    std::string authPasswordEnvVar;
    std::string applicationUri = "urn:ostrel:kestor:opcua-server";
    std::string applicationName = "Ostrel Kestor OPC-UA Server";

    // True when a server with these settings could admit a session; every reason
    // against is appended to `reasons` when given. Looks at the record only.
    bool validate(std::vector<std::string>* reasons = nullptr) const;
};

struct OpcUaServerConfigProblem {
    std::string path;
    std::string message;
};

struct OpcUaServerConfigParse {
    OpcUaServerConfig config;
    std::vector<OpcUaServerConfigProblem> problems;
};

OpcUaServerConfigParse parseOpcUaServerConfig(const nlohmann::json& value);
nlohmann::json opcUaServerConfigToJson(const OpcUaServerConfig& config);
const char* securityModeName(OpcUaServerSecurityMode mode);
nlohmann::json problemsToJson(const std::vector<OpcUaServerConfigProblem>& problems);

}  // namespace ostrel::opcua_server
