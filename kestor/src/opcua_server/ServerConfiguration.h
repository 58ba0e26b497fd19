#pragma once
// The library's server configuration for the settings: port, endpoint URL,
// security policies and endpoints of the mode, application certificate, trust list.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <open62541/server.h>

#include "opcua_server/OpcUaServerConfig.h"

namespace ostrel::opcua_server {

// Nodes one request may name (clients read these limits and split larger requests);
// writes cost more, each one checked and audited on the server thread.
inline constexpr UA_UInt32 kMaxNodesPerRead = 10000;
inline constexpr UA_UInt32 kMaxNodesPerWrite = 1000;
inline constexpr UA_UInt32 kMaxNodesPerRequest = 1000;
// References one browse answers per node; the rest follow through a continuation point.
inline constexpr UA_UInt32 kMaxReferencesPerNode = 1000;

// Cleans and frees the configuration unless it was handed to a server.
struct ServerConfigDeleter {
    void operator()(UA_ServerConfig* config) const;
};
using ServerConfigPtr = std::unique_ptr<UA_ServerConfig, ServerConfigDeleter>;

// Nothing on a refusal, which is logged.
ServerConfigPtr buildServerConfiguration(const OpcUaServerConfig& settings,
                                         const std::filesystem::path& certificateDirectory,
                                         const std::vector<std::string>& trustedCertificates);

UA_StatusCode buildSecureServerConfig(UA_ServerConfig& config, UA_UInt16 port, const std::string& certificate,
                                      const std::string& privateKey, const std::vector<std::string>& trustList,
                                      OpcUaServerSecurityMode mode);

// Throws std::runtime_error only when memory runs out.
void applyBindAddress(UA_ServerConfig& config, const std::string& bindAddress, UA_UInt16 port);

}  // namespace ostrel::opcua_server
