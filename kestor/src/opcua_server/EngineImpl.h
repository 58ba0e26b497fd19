#pragma once
// The engine's private state, shared by the files that make up the engine.

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <open62541/server.h>

#include "core/StoredCopyWait.h"
#include "core/StringHash.h"
#include "core/TagValue.h"

#include "opcua/OpcUaTrustStore.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "opcua_server/CallbackPacer.h"
#include "opcua_server/PeerAddresses.h"
#include "opcua_server/OstrelAccessControl.h"
#include "opcua_server/PasswordThrottle.h"
#include "opcua_server/QuarantineSaver.h"
#include "opcua_server/TagNodeStore.h"
#include "opcua_server/WriteAuditWait.h"
#include "security/LateWriteAudit.h"

namespace ostrel::opcua_server {

// A tag variable's value as the server's sampling reads it. Changes on the event
// bus are pushed to the server thread, which stores them at the start of its
// next iteration; until then the node is stale, and a read of it stores the
// pushed changes first (asking the tag manager only when a change came after
// that). Only the server thread reads or sets `sample`. The node's context
// is its NodeAccessCache (the access control reads it as that).
struct TagNodeState : NodeAccessCache {
    // What a sample reads first, together; the path only when the node is stale.
    std::atomic<bool> stale{true};
    std::uint8_t type = 0;
    // Kept by the node store while monitored items sample the node (server thread).
    const UA_Node* heldNode = nullptr;
    std::uint32_t borrowed = 0;  // references of `heldNode` handed out and not yet released
    std::uint32_t monitors = 0;
    OpcUaServerEngine::Impl* impl = nullptr;
    core::TagSample sample;
    std::string path;
    std::size_t holdingSlot = 0;
};

// A pushed change: the new sample, or none when the node is to be read again
// from the tag manager (a commanded or quality-only change).
using PushedChange = std::pair<TagNodeState*, std::optional<core::TagSample>>;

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
    UA_StatusCode readTag(TagNodeState& node, UA_DataValue& value);
    void watchTagChanges();
    void stopWatchingTagChanges();
    // Server thread: stores the changes pushed since the last iteration.
    void applyPushedChanges();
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
    // One per tag node, built with the address space; the change subscription
    // reads `tagNodes` only while it is subscribed.
    std::deque<TagNodeState> tagNodeStates;
    core::StringMap<TagNodeState*> tagNodes;
    std::uint64_t changeSubscription = 0;
    // Changes waiting for the server thread; beyond the bound only the stale
    // marks are kept and the next iteration reads the stale nodes again.
    static constexpr std::size_t kMaxPushedChanges = 1'000'000;
    std::mutex pushedMutex;
    std::vector<PushedChange> pushedChanges;
    std::vector<PushedChange> appliedChanges;  // server thread: the batch being stored
    bool pushedOverflow = false;
    std::unordered_set<std::string> folders;
    UA_Server* server = nullptr;
    // They outlive `server`, whose node store and loop they serve.
    std::unique_ptr<TagNodeStore> nodeStore;
    std::unique_ptr<CallbackPacer> callbackPacer;
    std::unique_ptr<PeerAddresses> peerAddresses;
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

    // Server thread only: the audit rows of client writes.
    WriteAuditWait writeAudits;
    // Server thread only: the stored copies of values written to persistent memory tags.
    core::StoredCopyWait writeStores;
    // The failure rows of copies that fail after their write was answered; closed with the engine.
    std::shared_ptr<security::LateWriteAudit> lateAudits;

    PasswordThrottle passwordThrottle;
    opcua::OpcUaTrustStore quarantineStore;
    std::once_flag quarantineLoaded;
    std::string quarantineStorePath;
    std::unique_ptr<QuarantineSaver> quarantineSaver;
};

}  // namespace ostrel::opcua_server
