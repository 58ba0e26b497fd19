#pragma once
// The gateway's OPC UA server: one per gateway, started from the settings,
// serving every tag as a node on a thread of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opcua/OpcUaTrustStore.h"
#include "opcua_server/OpcUaServerConfig.h"

namespace ostrel::core {
class TagManager;
class TagGroupManager;
}  // namespace ostrel::core
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::opcua_server {

struct OpcUaServerStatus {
    bool running = false;
    std::uint16_t port = 0;
    std::size_t sessionCount = 0;
    std::size_t nodeCount = 0;
    std::string securityMode;
    bool allowAnonymous = false;
};

class OpcUaServerEngine {
public:
    // `certificateDirectory` holds the managed application certificate and the
    // quarantine file; empty means the certificate folder of the default data paths.
    OpcUaServerEngine(core::TagManager* tagManager, security::AuditLogger* auditLogger,
                      core::TagGroupManager* tagGroupManager, std::filesystem::path certificateDirectory = {});
    ~OpcUaServerEngine();
    OpcUaServerEngine(const OpcUaServerEngine&) = delete;
    OpcUaServerEngine& operator=(const OpcUaServerEngine&) = delete;

    // True when the server runs on the settings, or they are disabled (nothing changes then).
    bool start(const OpcUaServerConfig& settings);
    void stop();
    // Stops the server and starts it again when `settings` are enabled, as one step.
    bool restartWith(const OpcUaServerConfig& settings);
    // Never waits: the session count is the server thread's latest.
    OpcUaServerStatus status() const;
    const std::filesystem::path& certificateDirectory() const;

    // Client certificates the server turned away, and the operator's verdicts.
    bool acceptClientCertificate(const std::string& fingerprint);
    bool rejectClientCertificate(const std::string& fingerprint);
    std::vector<opcua::TrustStoreEntry> listClientCertificates(std::optional<opcua::TrustState> state = {});
    // Writes a pending quarantine save now (teardown, tests).
    void flushQuarantine();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<OpcUaServerEngine> makeOpcUaServerEngine(core::TagManager* tagManager,
                                                         security::AuditLogger* auditLogger,
                                                         core::TagGroupManager* tagGroupManager,
                                                         std::filesystem::path certificateDirectory = {});

}  // namespace ostrel::opcua_server
