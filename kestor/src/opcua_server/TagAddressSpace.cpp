// The tag namespace of the gateway's OPC UA server: folders and tag variables
// built at each start, and the data source through which every read and write
// of a tag node reaches the tag manager.

#include <cmath>
#include <string_view>

#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "core/TagPath.h"
#include "opcua/UaTypes.h"
#include "opcua_server/EngineImpl.h"
#include "opcua_server/PeerAddresses.h"
#include "opcua_server/TagNodes.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagWritePipeline.h"

namespace ostrel::opcua_server {

namespace {

// Serves as the root folder's key, its browse name and its display name.
constexpr const char* kRootKey = "Ostrel";
constexpr const char* kRole = "OpcUaClient";
constexpr const char* kClient = "opc-ua";

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInOpcTicks = 116444736000000000LL;

using Impl = OpcUaServerEngine::Impl;

// Takes over a freshly made node id, so it is freed at the end of the scope even when a later call
// throws.
opcua::NodeId owned(UA_NodeId raw) { return opcua::NodeId::adopt(raw); }

// Read callback of every tag node. The library is C code, so no exception may leave this function;
// each one becomes a status code.
UA_StatusCode dsRead(UA_Server*, const UA_NodeId*, void*, const UA_NodeId* nodeId, void* nodeContext, UA_Boolean,
                     const UA_NumericRange*, UA_DataValue* value) {
    if (!nodeContext || !nodeId || !value) return UA_STATUSCODE_BADINTERNALERROR;
    try {
        // The context was stored as a NodeAccessCache pointer, so the void pointer must be cast
        // back to that type before going down to TagNodeState. Casting straight to TagNodeState
        // would depend on the object layout.
        auto* node = static_cast<TagNodeState*>(static_cast<NodeAccessCache*>(nodeContext));
        return node->impl->readTag(*node, *value);
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] tag read failed: {}", platform::sanitizedForLog(e.what()));
        return UA_STATUSCODE_BADINTERNALERROR;
    } catch (...) {
        spdlog::error("[OpcUaServer] tag read failed with a non-exception error.");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Write counterpart of dsRead, with the same context cast and the same barrier for exceptions. It
// also passes on the session context, from which the write path learns who is writing.
UA_StatusCode dsWrite(UA_Server*, const UA_NodeId*, void* sessionContext, const UA_NodeId* nodeId, void* nodeContext,
                      const UA_NumericRange*, const UA_DataValue* value) {
    if (!nodeContext || !nodeId || !value) return UA_STATUSCODE_BADINTERNALERROR;
    try {
        return static_cast<TagNodeState*>(static_cast<NodeAccessCache*>(nodeContext))
            ->impl->writeTag(sessionContext, *nodeId, *value);
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] tag write failed: {}", platform::sanitizedForLog(e.what()));
        return UA_STATUSCODE_BADINTERNALERROR;
    } catch (...) {
        spdlog::error("[OpcUaServer] tag write failed with a non-exception error.");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Splits at every slash and always returns at least one element: "Line1/Pump" gives "Line1" and
// "Pump", and a path without a slash gives itself.
std::vector<std::string> splitSegments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// Borrows the text, which must live until the library call that takes the result has returned. The
// same holds for qualified below.
UA_LocalizedText localized(const std::string& text) {
    return UA_LOCALIZEDTEXT(const_cast<char*>("en-US"), const_cast<char*>(text.c_str()));
}

UA_QualifiedName qualified(UA_UInt16 ns, const std::string& text) {
    return UA_QUALIFIEDNAME(ns, const_cast<char*>(text.c_str()));
}

}  // namespace

// Adds the folder under an existing parent, so callers must work from the top down. Throws when
// the library refuses the node.
void Impl::ensureFolder(const std::string& key, const std::string& browseName, const std::string& parentKey) {
    if (folders.contains(key)) return;
    opcua::NodeId id = owned((folderNodeId(tagNamespaceIndex, key)));
    opcua::NodeId parent =
        owned((folderNodeId(tagNamespaceIndex, parentKey)));
    UA_ObjectAttributes attr = UA_ObjectAttributes_default;
    attr.displayName = localized(browseName);
    opcua::throwIfBad(UA_Server_addObjectNode(server, *id, *parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                              qualified(tagNamespaceIndex, browseName),
                                              UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), attr, nullptr, nullptr),
                      "add folder '" + key + "'");
    // Remembered after the node was added, so a failed attempt is not taken for an existing
    // folder.
    folders.insert(key);
}

// Runs on a new server before watchTagChanges, which relies on the node states and the tagNodes
// index filled here. Throws when the library refuses a node.
void Impl::buildAddressSpace() {
    tagNamespaceIndex = UA_Server_addNamespace(server, kTagNamespaceUri);
    // The namespace index is known from here on. Access control and node store are told before the
    // first tag node is added, as they recognise tag nodes by it.
    if (accessControl) accessControl->setTagNamespace(tagNamespaceIndex, tagManager);
    if (nodeStore) nodeStore->setTagNamespace(tagNamespaceIndex);

    {
        opcua::NodeId root = owned(folderNodeId(tagNamespaceIndex, kRootKey));
        UA_ObjectAttributes attr = UA_ObjectAttributes_default;
        attr.displayName = localized(kRootKey);
        opcua::throwIfBad(UA_Server_addObjectNode(server, *root, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                                  qualified(tagNamespaceIndex, kRootKey),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attr, nullptr,
                                                  nullptr),
                          "add root object");
        folders.insert(kRootKey);
    }

    // One pair of callbacks serves all tag nodes; the node context tells them which tag is meant.
    UA_DataSource source;
    source.read = dsRead;
    source.write = dsWrite;
    const auto tags = tagManager->listAllTags();
    tagTypes.reserve(tags.size());
    tagNodes.reserve(tags.size());
    // Tags come folder by folder: the folders of the last one are not looked up again.
    std::string lastProvider, lastFolderPath, key;
    opcua::NodeId parent;
    bool haveLast = false;
    for (const auto& [fullPath, sample] : tags) {
        const auto parsed = core::parseTagPath(fullPath);
        if (!parsed || parsed->path.empty()) {
            spdlog::warn("[OpcUaServer] skipping tag '{}' — cannot be split into a provider/path pair.",
                         platform::sanitizedForLog(fullPath));
            continue;
        }
        // The last slash separates folders from leaf: "Line1/Pump/Speed" gives folder path
        // "Line1/Pump" and leaf "Speed". Without a slash the tag sits directly in its provider's
        // folder.
        const auto slash = parsed->path.rfind('/');
        const std::string_view folderPath =
            slash == std::string::npos ? std::string_view() : std::string_view(parsed->path).substr(0, slash);
        const std::string leaf = slash == std::string::npos ? parsed->path : parsed->path.substr(slash + 1);
        if (leaf.empty()) continue;
        // Compares with the previous tag's folder. A list in another order would still build
        // correctly, with more lookups, because ensureFolder skips known keys.
        if (!haveLast || parsed->provider != lastProvider || folderPath != lastFolderPath) {
            // A provider folder's key is its name; a path folder's key adds each segment.
            key = parsed->provider;
            ensureFolder(key, parsed->provider, kRootKey);
            if (slash != std::string::npos) {
                // For provider "plant" and folder path "Line1/Pump" the keys are "plant",
                // "plant/Line1" and "plant/Line1/Pump". The provider prefix keeps equal folder
                // names of two providers apart.
                for (const auto& segment : splitSegments(std::string(folderPath))) {
                    const std::string parentKey = key;
                    key += "/" + segment;
                    ensureFolder(key, segment, parentKey);
                }
            }
            parent = owned(folderNodeId(tagNamespaceIndex, key));
            lastProvider = parsed->provider;
            lastFolderPath = folderPath;
            haveLast = true;
        }
        // The type is fixed at this moment. Later reads and writes convert to it, because the
        // node's declared data type does not follow the tag.
        const std::size_t type = sample.value.index();
        tagTypes[fullPath] = type;
        // The state's address goes into tagNodes and into the node's context, so the container
        // must not move its elements while the server or the change callback can use them.
        TagNodeState& state = tagNodeStates.emplace_back();
        state.impl = this;
        state.path = fullPath;
        state.type = static_cast<std::uint8_t>(type);
        tagNodes[fullPath] = &state;

        UA_VariableAttributes attr = UA_VariableAttributes_default;
        attr.displayName = localized(leaf);
        attr.dataType = nodeDataType(type)->typeId;
        attr.valueRank = UA_VALUERANK_SCALAR;
        // Clients see such tags as read-only in the node's access level; handleClientWrite makes
        // the same two checks again when a write arrives.
        const bool readOnly = core::isSystemTagPath(fullPath) || api::tagWriteNeedsAdmin(fullPath);
        attr.accessLevel = readOnly ? UA_ACCESSLEVELMASK_READ : UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        // Added with its value of this moment, then handed to the data source: the library
        // checks a new node's value, and a tag of uncertain quality would fail that check.
        opcua::Variant initial;
        tagValueToVariant(sample.value, type, *initial);
        // A shallow copy: initial keeps ownership, and the library makes its own copy when the
        // node is added.
        attr.value = *initial;
        opcua::NodeId id = owned(tagNodeId(tagNamespaceIndex, fullPath));
        // The message is built only for a failure.
        if (const UA_StatusCode added = UA_Server_addVariableNode(
                server, *id, *parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), qualified(tagNamespaceIndex, leaf),
                UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, static_cast<NodeAccessCache*>(&state),
                nullptr);
            added != UA_STATUSCODE_GOOD)
            opcua::throwIfBad(added, "add tag node '" + fullPath + "'");
        if (const UA_StatusCode bound = UA_Server_setVariableNode_dataSource(server, *id, source);
            bound != UA_STATUSCODE_GOOD)
            opcua::throwIfBad(bound, "bind tag node '" + fullPath + "'");
        // Counted after the data source is bound, so the count covers finished nodes. stateMutex
        // is held just for the increment.
        std::lock_guard lock(stateMutex);
        ++tagNodeCount;
    }
}

// Call after buildAddressSpace. The queue is seeded before subscribing; the other way round, the
// clear would throw away changes that had already been pushed.
void Impl::watchTagChanges() {
    {
        // Every node is read once from the tag manager by the first iteration,
        // so a change made while the address space was built is not missed.
        std::lock_guard lock(pushedMutex);
        pushedChanges.clear();
        pushedOverflow = false;
        // A change without a sample means that the value has to be read from the tag manager. This
        // seeding is not held to kMaxPushedChanges.
        for (auto& node : tagNodeStates) pushedChanges.emplace_back(&node, std::nullopt);
    }
    changeSubscription = tagManager->subscribeAll([this](const core::TagChangeEvent& event) {
        const auto it = tagNodes.find(event.fullPath);
        // Tags without a node, such as those created after the address space was built, are
        // ignored.
        if (it == tagNodes.end()) return;
        std::optional<core::TagSample> sample;
        // Commanded and quality-only events are queued without their value, so the node is read
        // again from the tag manager when the change is applied.
        if (!event.commanded && !event.qualityOnly) sample = core::TagSample{event.value, event.quality, event.timestamp};
        std::lock_guard lock(pushedMutex);
        // Set under the same mutex that guards the queue, so applyPushedChanges cannot clear the
        // mark of a change it has not taken.
        it->second->stale.store(true, std::memory_order_release);
        // When the queue is full the change itself is dropped and the overflow flag stands in for
        // it; the next apply then rereads every node.
        if (pushedChanges.size() < kMaxPushedChanges) pushedChanges.emplace_back(it->second, std::move(sample));
        else pushedOverflow = true;
    });
}

void Impl::stopWatchingTagChanges() {
    // Unsubscribes before the queues are emptied, so that they do not fill again. An id of 0 means
    // there is no subscription, which lets this be called twice.
    if (changeSubscription != 0) tagManager->unsubscribe(changeSubscription);
    changeSubscription = 0;
    std::lock_guard lock(pushedMutex);
    pushedChanges.clear();
    appliedChanges.clear();
}

// Moves queued changes into the nodes' stored samples. The queue is taken under pushedMutex but
// applied without it: refresh calls the tag manager, whose change callback takes that same mutex.
void Impl::applyPushedChanges() {
    bool overflow = false;
    {
        std::lock_guard lock(pushedMutex);
        if (pushedChanges.empty() && !pushedOverflow) return;
        // appliedChanges was emptied at the end of the last run, so the swap leaves an empty queue
        // for new changes.
        appliedChanges.swap(pushedChanges);
        overflow = std::exchange(pushedOverflow, false);
        // A change pushed after this marks its node stale again.
        for (const auto& change : appliedChanges) change.first->stale.store(false, std::memory_order_relaxed);
    }
    const auto refresh = [this](TagNodeState& node) {
        // A tag that no longer exists stays marked stale, so every read asks the tag manager again
        // and reports the node as unknown.
        if (auto sample = tagManager->readTag(node.path)) node.sample = std::move(*sample);
        else node.stale.store(true, std::memory_order_relaxed);  // gone: reads answer that
    };
    // Applied in the order pushed: a tag that changed to 10 and then to 12 ends at 12.
    for (auto& [node, sample] : appliedChanges) {
        if (sample) node->sample = std::move(*sample);
        else refresh(*node);
    }
    appliedChanges.clear();
    if (overflow) {
        {
            std::lock_guard lock(pushedMutex);
            // Cleared before the nodes are read, not after, so a change that arrives during the
            // reread marks its node stale again instead of being lost.
            for (auto& node : tagNodeStates) node.stale.store(false, std::memory_order_relaxed);
        }
        for (auto& node : tagNodeStates) refresh(node);
    }
}

// Answers from the stored sample when it is current, which needs no call to the tag manager. The
// tag's quality and type problems travel in the value's status, while the returned status reports
// whether the node could be read at all.
UA_StatusCode Impl::readTag(TagNodeState& node, UA_DataValue& value) {
    std::optional<core::TagSample> fresh;
    if (node.stale.load(std::memory_order_acquire)) {
        // Changed since the last iteration: what was pushed since is stored now,
        // so the rest of this pass reads stored values too, rather than each
        // stale node asking the tag manager while its writers hold it.
        applyPushedChanges();
        // Still stale when the tag is gone or changed again since the apply. The direct read
        // answers this request and leaves the stored sample alone; the queued change will update
        // it.
        if (node.stale.load(std::memory_order_acquire)) {
            fresh = tagManager->readTag(node.path);
            if (!fresh) return UA_STATUSCODE_BADNODEIDUNKNOWN;
        }
    }
    const core::TagSample& sample = fresh ? *fresh : node.sample;
    UA_Variant variant;
    UA_Variant_init(&variant);
    // Converts to the type declared at start. On success the variant's memory passes to the caller
    // with the value.
    if (tagValueToVariant(sample.value, node.type, variant)) {
        value.value = variant;
        value.hasValue = true;
        // Good is what a value without a status reads as.
        value.status = qualityStatusCode(sample.quality);
        value.hasStatus = value.status != UA_STATUSCODE_GOOD;
        // Sample timestamps count 100-ns ticks from 1970, OPC UA ones from 1601. A sample at
        // 10000000, one second after 1970 began, becomes 116444736010000000.
        value.sourceTimestamp = sample.timestamp + kUnixEpochInOpcTicks;
        value.hasSourceTimestamp = true;
    } else {
        value.hasValue = false;
        value.status = UA_STATUSCODE_BADTYPEMISMATCH;
        value.hasStatus = true;
        value.sourceTimestamp = UA_DateTime_now();
        value.hasSourceTimestamp = true;
    }
    return UA_STATUSCODE_GOOD;
}

// Takes just the value from the client's data value; a status or source timestamp sent along is
// not used.
UA_StatusCode Impl::writeTag(const void* sessionContext, const UA_NodeId& nodeId, const UA_DataValue& value) {
    const auto path = tagPathFromNodeId(tagNamespaceIndex, nodeId);
    if (!path) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (!value.hasValue) return UA_STATUSCODE_BADTYPEMISMATCH;
    return handleClientWrite(*path, sessionContext, value.value);
}

// Checks run from fixed rules about the path, through the value, to the tag's policy and state,
// and the first that fails decides the status. What passes goes to the shared write pipeline,
// whose result code is translated into an OPC UA status.
UA_StatusCode Impl::handleClientWrite(const std::string& path, const void* sessionContext, const UA_Variant& variant) {
    const std::string shown = platform::sanitizedForLog(path);
    // Without access control the writer is recorded as "opcua" and counts as signed in, so the
    // public-write check below does not apply.
    const std::string user = accessControl ? accessControl->sessionUserName(sessionContext) : "opcua";
    const bool anonymous = accessControl && OstrelAccessControl::isAnonymousSession(sessionContext);
    // This thread serves every OPC UA client: a refusal's row is queued, not
    // waited for, and anonymous refusals are held to the anonymous row limit of
    // the client's address, so one client's refusals leave others theirs.
    auto audit = [&](const char* action) {
        if (!auditLogger) return;
        if (anonymous) {
            const std::string peer = PeerAddresses::current();
            auditLogger->logAnonymousAsync(user, kRole, action, path, "failure", kClient,
                                           std::string(kClient) + " " + (peer.empty() ? "unknown" : peer));
        } else {
            auditLogger->logAsync(user, kRole, action, path, "failure", kClient, {});
        }
    };

    if (core::isSystemTagPath(path)) {
        spdlog::warn("[OpcUaServer] refused write to read-only SYSTEM tag '{}'.", shown);
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    if (api::tagWriteNeedsAdmin(path)) {
        spdlog::warn("[OpcUaServer] refused write to admin-tier tag '{}' — writing admin-tier tags is not supported "
                     "over OPC-UA in this version.",
                     shown);
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    // The address space is built at start, so a node can outlive its tag.
    if (!tagManager->hasTag(path)) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    const auto type = tagTypes.find(path);
    core::TagValue value;
    // The client's variant must fit the type recorded when the node was built, the same one the
    // node announces.
    if (type == tagTypes.end() || !variantToTagValue(variant, type->second, value))
        return UA_STATUSCODE_BADTYPEMISMATCH;
    if (core::isNonFinite(value)) {
        spdlog::warn("[OpcUaServer] refused write of NaN/Infinity to '{}'.", shown);
        return UA_STATUSCODE_BADTYPEMISMATCH;
    }
    // Asked again on each write, so the decision rests on the policy in force now rather than on
    // an access level worked out earlier.
    if (anonymous && !api::isTagPublicWrite(path)) {
        spdlog::warn("[OpcUaServer] refused anonymous write to '{}' — tag policy (defaultTagAccess/publicWrite) does "
                     "not allow anonymous writes.",
                     shown);
        audit("TAG_WRITE_DENIED");
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    if (tagManager->writeBlockReason(path) != core::WriteBlock::Writable) {
        spdlog::warn("[OpcUaServer] refused write to '{}' - the tag is read-only, not writable or disabled.", shown);
        audit("TAG_WRITE_READONLY");
        return UA_STATUSCODE_BADNOTWRITABLE;
    }
    if (tagManager->requiresSignature(path)) {
        spdlog::warn("[OpcUaServer] refused write to '{}' — tag requires an electronic signature (ADR-143); use POST "
                     "/api/audit/sign-and-execute.",
                     shown);
        audit("TAG_WRITE_SIGNATURE_REQUIRED");
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }

    // The gateway's one write path checks the same rules again and owns the rate
    // limit, range, safe-state and commanded-write handling; this server writes its
    // own audit rows, with the OPC UA session's identity.
    api::TagWriteRequest request;
    request.path = path;
    request.value = value;
    request.claims.username = user;
    request.claims.role = kRole;
    // A fixed label for the protocol, not the client's network address.
    request.clientAddress = kClient;
    request.audit = false;
    // Keeps the pipeline's own policy check on, and the anonymous flag below tells it which rule
    // applies.
    request.enforcePolicy = true;
    request.anonymous = anonymous;
    // Waited for below, a short while only.
    request.awaitPersisted = false;
    // Its row is durable before the value is written; one that cannot be stored refuses the write.
    // The wait for it is short: this thread serves every client. A row stored after its write was
    // refused is followed by the refusal's own row.
    request.beforeWrite = [&](const api::WriteOutcome& planned) {
        // Without an audit logger the write goes ahead unrecorded.
        if (!auditLogger) return true;
        const std::string before = planned.previous ? tagValueToString(*planned.previous) : std::string();
        const std::string after = tagValueToString(planned.value);
        // The callback handed to the logger reports when the row is stored, and record waits for
        // it up to its limit.
        const auto outcome = writeAudits.record([&](WriteAuditWait::Stored stored) {
            auditLogger->logChangeAsync(user, kRole, "TAG_WRITE", path, "success", kClient, before, after,
                                        std::move(stored));
        });
        if (outcome == WriteAuditWait::Outcome::Late)
            spdlog::error("[OpcUaServer] write to '{}' refused: its audit record was not stored within {} ms; "
                          "writes are refused until the audit trail stores it.",
                          shown, WriteAuditWait::kWait.count());
        // Only a stored row lets the write proceed; returning false makes the pipeline refuse it.
        return outcome == WriteAuditWait::Outcome::Stored;
    };
    const api::WriteOutcome outcome =
        api::executeTagWrite(api::TagWriteServices{tagManager, nullptr, nullptr, tagGroupManager}, request);
    // An empty code means the write was accepted. What remains is whether its value must also
    // survive a restart.
    if (outcome.code.empty()) {
        if (outcome.pending) return UA_STATUSCODE_GOOD;
        const auto parsed = core::parseNormalizedTagPath(path);
        // A tag whose writes are not persisted has no copy to wait for.
        if (!parsed || !tagManager->persistsWrites(*parsed)) return UA_STATUSCODE_GOOD;
        // The value is applied; a copy the store fails is refused as the other write paths refuse
        // it, and one it has not confirmed within the wait is answered Good, the write done.
        // A copy that fails after the answer gets its failure row after the success row, as one
        // failed in time does, unless the engine has ended meanwhile.
        auto lateFailure = [shown, audits = lateAudits, user, path, anonymous,
                            peer = anonymous ? PeerAddresses::current() : std::string()] {
            // May run long after this call has returned, which is why everything it needs was
            // captured by value. The peer address had to be taken beforehand, as current() names a
            // client just while its message is being handled.
            audits->write([&](security::AuditLogger& log) {
                if (anonymous)
                    log.logAnonymousAsync(user, kRole, "TAG_WRITE_FAILED", path, "failure", kClient,
                                          std::string(kClient) + " " + (peer.empty() ? "unknown" : peer));
                else
                    log.logAsync(user, kRole, "TAG_WRITE_FAILED", path, "failure", kClient, {});
            });
            spdlog::error("[OpcUaServer] the value written to '{}' was answered Good but could not be stored "
                          "to survive a restart.",
                          shown);
        };
        // Registers with the tag manager and waits a limited time for the answer. lateFailure is
        // handed over for a copy that fails after the wait has ended.
        const auto stored = writeStores.await(
            [&](core::StoredCopyWait::Done done) { tagManager->whenPersisted(*parsed, std::move(done)); },
            std::move(lateFailure));
        switch (stored) {
        case core::StoredCopyWait::Outcome::Stored: return UA_STATUSCODE_GOOD;
        case core::StoredCopyWait::Outcome::Late:
            spdlog::error("[OpcUaServer] write to '{}': its value was not confirmed stored within {} ms; answered "
                          "Good, and later writes of stored tags are answered without waiting until the store "
                          "answers.",
                          shown, core::StoredCopyWait::kWait.count());
            return UA_STATUSCODE_GOOD;
        case core::StoredCopyWait::Outcome::Stalled:
        case core::StoredCopyWait::Outcome::Interrupted: return UA_STATUSCODE_GOOD;  // nothing interrupts this wait
        case core::StoredCopyWait::Outcome::NotStored: break;
        }
        // Reached for NotStored alone, the one outcome where the failure is known in time to tell
        // the client.
        spdlog::warn("[OpcUaServer] write to '{}' failed: its value could not be stored to survive a restart",
                     shown);
        audit("TAG_WRITE_FAILED");
        return UA_STATUSCODE_BAD;
    }
    // From here on the pipeline refused the write. Its text codes are matched one by one, and
    // those with a row of their own in the audit trail write it before answering.
    if (outcome.code == "E_THROTTLED") {
        spdlog::warn("[OpcUaServer] write to '{}' throttled — write-rate cap exceeded.", shown);
        audit("TAG_WRITE_THROTTLED");
        return UA_STATUSCODE_BADTOOMANYOPERATIONS;
    }
    if (outcome.code == "E_RANGE") {
        audit("TAG_WRITE_OUT_OF_RANGE");
        return UA_STATUSCODE_BADOUTOFRANGE;
    }
    // The tag can disappear between the hasTag check and the write itself.
    if (outcome.code == "E_NOT_FOUND") return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (outcome.code == "E_READONLY" || outcome.code == "E_DISABLED") {
        audit("TAG_WRITE_READONLY");
        return UA_STATUSCODE_BADNOTWRITABLE;
    }
    if (outcome.code == "E_FORBIDDEN" || outcome.code == "SIGNATURE_REQUIRED") {
        audit("TAG_WRITE_DENIED");
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    // The prefix test covers every code that begins with E_BAD, so a new one of that kind is
    // answered as a type mismatch too.
    if (outcome.code == "E_TYPE" || outcome.code.starts_with("E_BAD")) return UA_STATUSCODE_BADTYPEMISMATCH;
    // Codes without a case above end here. The log keeps the pipeline's message, while the client
    // gets the general Bad status.
    spdlog::warn("[OpcUaServer] write to '{}' failed: {}", shown, platform::sanitizedForLog(outcome.message));
    audit("TAG_WRITE_FAILED");
    return UA_STATUSCODE_BAD;
}

}  // namespace ostrel::opcua_server
