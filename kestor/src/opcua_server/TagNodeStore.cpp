#include "opcua_server/TagNodeStore.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "opcua_server/EngineImpl.h"
#include "platform/LogText.h"

namespace ostrel::opcua_server {

namespace {

constexpr char kTagIdPrefix[] = "tag:";

bool isTagNodeId(const UA_NodeId& id, UA_UInt16 tagNamespace) {
    constexpr std::size_t prefix = sizeof(kTagIdPrefix) - 1;
    return tagNamespace != 0 && id.namespaceIndex == tagNamespace && id.identifierType == UA_NODEIDTYPE_STRING &&
           id.identifier.string.length > prefix && std::memcmp(id.identifier.string.data, kTagIdPrefix, prefix) == 0;
}

}  // namespace

TagNodeStore::~TagNodeStore() = default;

void TagNodeStore::install(UA_ServerConfig& config) {
    inner_ = config.nodestore;
    UA_Nodestore& outer = config.nodestore;
    outer.context = this;
    outer.clear = clear;
    outer.newNode = newNode;
    outer.deleteNode = deleteNode;
    outer.getNode = getNode;
    outer.getNodeFromPtr = getNodeFromPtr;
    outer.releaseNode = releaseNode;
    outer.getNodeCopy = getNodeCopy;
    outer.insertNode = insertNode;
    outer.replaceNode = replaceNode;
    outer.removeNode = removeNode;
    outer.getReferenceTypeId = getReferenceTypeId;
    outer.iterate = iterate;
#ifdef UA_ENABLE_SUBSCRIPTIONS
    config.monitoredItemRegisterCallback = monitoredItemRegistered;
#endif
}

TagNodeState* TagNodeStore::tagState(const UA_Node* node) const {
    // Only tag variables live as variables in the tag namespace; their context is their state.
    if (!node || tagNamespace_ == 0 || node->head.nodeClass != UA_NODECLASS_VARIABLE ||
        node->head.nodeId.namespaceIndex != tagNamespace_ || !node->head.context)
        return nullptr;
    return static_cast<TagNodeState*>(static_cast<NodeAccessCache*>(node->head.context));
}

void TagNodeStore::dropHeld(TagNodeState& state, const UA_NodeId& nodeId) {
    if (!state.heldNode) return;
    // References still out were counted here, not by the library: count them there
    // before letting go of ours, so the node outlives them.
    for (; state.borrowed > 0; --state.borrowed)
        inner_.getNode(inner_.context, &nodeId, UA_NODEATTRIBUTESMASK_NONE, UA_REFERENCETYPESET_NONE,
                       UA_BROWSEDIRECTION_INVALID);
    inner_.releaseNode(inner_.context, state.heldNode);
    state.heldNode = nullptr;
    TagNodeState* last = holding_.back();
    holding_[state.holdingSlot] = last;
    last->holdingSlot = state.holdingSlot;
    holding_.pop_back();
}

void TagNodeStore::dropAllHeld() {
    for (TagNodeState* state : holding_) {
        inner_.releaseNode(inner_.context, state->heldNode);
        state->heldNode = nullptr;
        state->borrowed = 0;
    }
    holding_.clear();
}

void TagNodeStore::clear(void* context) {
    auto& store = self(context);
    store.dropAllHeld();
    store.monitored_.clear();
    store.order_.clear();
    if (store.inner_.clear) store.inner_.clear(store.inner_.context);
    store.inner_ = UA_Nodestore{};
}

UA_Node* TagNodeStore::newNode(void* context, UA_NodeClass nodeClass) {
    auto& inner = self(context).inner_;
    return inner.newNode(inner.context, nodeClass);
}

void TagNodeStore::deleteNode(void* context, UA_Node* node) {
    auto& inner = self(context).inner_;
    inner.deleteNode(inner.context, node);
}

const UA_Node* TagNodeStore::getNode(void* context, const UA_NodeId* nodeId, UA_UInt32 attributeMask,
                                     UA_ReferenceTypeSet references, UA_BrowseDirection directions) {
    auto& store = self(context);
    if (!store.order_.empty()) {
        if (TagNodeState* monitored = store.monitoredState(nodeId)) {
            TagNodeState& state = *monitored;
            if (!state.heldNode) {
                const UA_Node* node = store.inner_.getNode(store.inner_.context, nodeId, UA_NODEATTRIBUTESMASK_ALL,
                                                           UA_REFERENCETYPESET_ALL, UA_BROWSEDIRECTION_BOTH);
                if (!node) return nullptr;
                if (store.tagState(node) != &state) return node;  // not the node it was registered on
                try {
                    store.holding_.push_back(&state);
                } catch (...) {
                    return node;  // served without holding it
                }
                state.holdingSlot = store.holding_.size() - 1;
                state.heldNode = node;
            }
            ++state.borrowed;
            return state.heldNode;
        }
    }
    return store.inner_.getNode(store.inner_.context, nodeId, attributeMask, references, directions);
}

TagNodeState* TagNodeStore::monitoredState(const UA_NodeId* nodeId) {
    const std::size_t guess = last_ + step_;
    if (guess < order_.size() && order_[guess].nodeId == nodeId) {
        last_ = guess;
        return order_[guess].state;
    }
    const auto it = monitored_.find(nodeId);
    if (it == monitored_.end()) return nullptr;
    step_ = it->second >= last_ ? 1 : static_cast<std::size_t>(-1);
    last_ = it->second;
    return order_[last_].state;
}

const UA_Node* TagNodeStore::getNodeFromPtr(void* context, UA_NodePointer ptr, UA_UInt32 attributeMask,
                                            UA_ReferenceTypeSet references, UA_BrowseDirection directions) {
    auto& inner = self(context).inner_;
    return inner.getNodeFromPtr(inner.context, ptr, attributeMask, references, directions);
}

void TagNodeStore::releaseNode(void* context, const UA_Node* node) {
    auto& store = self(context);
    if (TagNodeState* state = store.tagState(node); state && state->heldNode == node && state->borrowed > 0) {
        --state->borrowed;
        return;
    }
    store.inner_.releaseNode(store.inner_.context, node);
}

UA_StatusCode TagNodeStore::getNodeCopy(void* context, const UA_NodeId* nodeId, UA_Node** outNode) {
    auto& inner = self(context).inner_;
    return inner.getNodeCopy(inner.context, nodeId, outNode);
}

UA_StatusCode TagNodeStore::insertNode(void* context, UA_Node* node, UA_NodeId* addedNodeId) {
    auto& inner = self(context).inner_;
    return inner.insertNode(inner.context, node, addedNodeId);
}

UA_StatusCode TagNodeStore::replaceNode(void* context, UA_Node* node) {
    auto& store = self(context);
    // The held node is the one being replaced: later samples fetch the new one.
    if (TagNodeState* state = store.tagState(node); state && state->heldNode)
        store.dropHeld(*state, node->head.nodeId);
    return store.inner_.replaceNode(store.inner_.context, node);
}

UA_StatusCode TagNodeStore::removeNode(void* context, const UA_NodeId* nodeId) {
    auto& store = self(context);
    if (nodeId && isTagNodeId(*nodeId, store.tagNamespace_)) {
        const UA_Node* node = store.inner_.getNode(store.inner_.context, nodeId, UA_NODEATTRIBUTESMASK_NONE,
                                                   UA_REFERENCETYPESET_NONE, UA_BROWSEDIRECTION_INVALID);
        if (TagNodeState* state = store.tagState(node); state && state->heldNode == node)
            store.dropHeld(*state, *nodeId);
        if (node) store.inner_.releaseNode(store.inner_.context, node);
    }
    return store.inner_.removeNode(store.inner_.context, nodeId);
}

const UA_NodeId* TagNodeStore::getReferenceTypeId(void* context, UA_Byte refTypeIndex) {
    auto& inner = self(context).inner_;
    return inner.getReferenceTypeId(inner.context, refTypeIndex);
}

void TagNodeStore::iterate(void* context, UA_NodestoreVisitor visitor, void* visitorContext) {
    auto& inner = self(context).inner_;
    inner.iterate(inner.context, visitor, visitorContext);
}

void TagNodeStore::monitoredItemRegistered(UA_Server* server, const UA_NodeId*, void*, const UA_NodeId* nodeId,
                                           void* nodeContext, UA_UInt32 attributeId, UA_Boolean removed) {
    // Called with the address of the item's own node id, from its creation until it is freed.
    auto& store = self(UA_Server_getConfig(server)->nodestore.context);
    if (!nodeId || !nodeContext || attributeId != UA_ATTRIBUTEID_VALUE || !isTagNodeId(*nodeId, store.tagNamespace_))
        return;
    if (removed) {
        const auto it = store.monitored_.find(nodeId);
        if (it == store.monitored_.end()) return;
        const std::size_t index = it->second;
        TagNodeState* state = store.order_[index].state;
        store.monitored_.erase(it);
        if (index + 1 != store.order_.size()) {
            store.order_[index] = store.order_.back();
            store.monitored_[store.order_[index].nodeId] = index;  // present: no allocation
        }
        store.order_.pop_back();
        if (--state->monitors == 0 && state->heldNode) store.dropHeld(*state, state->heldNode->head.nodeId);
        return;
    }
    auto* state = static_cast<TagNodeState*>(static_cast<NodeAccessCache*>(nodeContext));
    if (store.monitored_.contains(nodeId)) return;
    try {
        store.order_.push_back({nodeId, state});
        try {
            store.monitored_.emplace(nodeId, store.order_.size() - 1);
        } catch (...) {
            store.order_.pop_back();
            throw;
        }
        ++state->monitors;
    } catch (const std::exception& e) {
        // The item is sampled by the library's own lookup instead.
        spdlog::warn("[OpcUaServer] monitored item not cached: {}", platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::opcua_server
