#pragma once
// The engine's private state, shared by the files that make up the engine.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <open62541/server.h>

#include "opcua/OpcUaTrustStore.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "opcua_server/OstrelAccessControl.h"
#include "opcua_server/PasswordThrottle.h"
#include "opcua_server/QuarantineSaver.h"

namespace ostrel::opcua_server {

struct OpcUaServerEngine::Impl {
    Impl(core::TagManager* tags, security::AuditLogger* audit, core::TagGroupManager* groups,
         std::filesystem::path certDir);
    ~Impl();

    bool start(const OpcUaServerConfig& settings);
    void stop();
    OpcUaServerStatus status();
    void runServerThread();
    // Server thread only: the activated sessions, for status.
    void publishSessionCount(std::size_t count);
    // Stops and starts again with the settings in force, when the server runs.
    bool restartIfRunning(const char* why);

    // Address space and the tag data source.
    void buildAddressSpace();
    void ensureFolder(const std::string& key, const std::string& browseName, const std::string& parentKey);
    UA_StatusCode readTag(const UA_NodeId& nodeId, UA_DataValue& value);
    // `sessionContext` is the one the access control gave the session at activation.
    UA_StatusCode writeTag(const void* sessionContext, const UA_NodeId& nodeId, const UA_DataValue& value);
    UA_StatusCode handleClientWrite(const std::string& path, const void* sessionContext, const UA_Variant& variant);

    // Client-certificate quarantine.
    void ensureQuarantineStoreLoaded();
    void quarantineRejectedCertificate(const std::string& der);
    void installQuarantineVerifier(UA_ServerConfig& config);
    void saveQuarantine(const char* context, const std::string& fingerprint);

    core::TagManager* tagManager;
    security::AuditLogger* auditLogger;
    core::TagGroupManager* tagGroupManager;
    std::filesystem::path certificateDirectory;

    UA_UInt16 tagNamespaceIndex = 0;
    std::unordered_map<std::string, std::size_t> tagTypes;
    std::unordered_set<std::string> folders;
    UA_Server* server = nullptr;
    std::unique_ptr<OstrelAccessControl> accessControl;
    std::thread serverThread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::promise<bool> startPromise;
    bool startReported = false;  // server thread only

    // start, stop, restarts and status take it, so concurrent admin requests never
    // double-join or destroy a server another request is starting.
    mutable std::recursive_mutex lifecycleMutex;
    mutable std::mutex stateMutex;
    OpcUaServerConfig activeConfig;
    std::size_t tagNodeCount = 0;

    std::atomic<std::size_t> sessionCount{0};
    std::atomic<std::chrono::steady_clock::rep> sessionCountAt{0};

    PasswordThrottle passwordThrottle;
    opcua::OpcUaTrustStore quarantineStore;
    std::once_flag quarantineLoaded;
    std::string quarantineStorePath;
    std::unique_ptr<QuarantineSaver> quarantineSaver;
};

}  // namespace ostrel::opcua_server
