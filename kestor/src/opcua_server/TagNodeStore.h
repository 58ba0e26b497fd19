#pragma once
// The server's node store: the library's hash map, with a short cut for the
// samples of monitored tag nodes. A monitored item reads its node by the node
// id it keeps, once per sampling interval; this store knows that node id by its
// address and hands out the node it holds for it, so a sample needs no hashing
// and comparing of a string id among all nodes.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include <open62541/server.h>

namespace ostrel::opcua_server {

struct TagNodeState;

class TagNodeStore {
public:
    TagNodeStore() = default;
    ~TagNodeStore();
    TagNodeStore(const TagNodeStore&) = delete;
    TagNodeStore& operator=(const TagNodeStore&) = delete;

    // Wraps `config`'s node store (the library's) and watches the monitored items
    // registered on nodes. The store must outlive the server made from `config`.
    void install(UA_ServerConfig& config);
    // Tag variables live in that namespace; until it is set nothing is held.
    void setTagNamespace(UA_UInt16 namespaceIndex) { tagNamespace_ = namespaceIndex; }

    // For tests: monitored item node ids known, nodes held.
    std::size_t monitoredCount() const { return order_.size(); }
    std::size_t heldCount() const { return holding_.size(); }

private:
    static TagNodeStore& self(void* context) { return *static_cast<TagNodeStore*>(context); }
    static void clear(void* context);
    static UA_Node* newNode(void* context, UA_NodeClass nodeClass);
    static void deleteNode(void* context, UA_Node* node);
    static const UA_Node* getNode(void* context, const UA_NodeId* nodeId, UA_UInt32 attributeMask,
                                  UA_ReferenceTypeSet references, UA_BrowseDirection directions);
    static const UA_Node* getNodeFromPtr(void* context, UA_NodePointer ptr, UA_UInt32 attributeMask,
                                         UA_ReferenceTypeSet references, UA_BrowseDirection directions);
    static void releaseNode(void* context, const UA_Node* node);
    static UA_StatusCode getNodeCopy(void* context, const UA_NodeId* nodeId, UA_Node** outNode);
    static UA_StatusCode insertNode(void* context, UA_Node* node, UA_NodeId* addedNodeId);
    static UA_StatusCode replaceNode(void* context, UA_Node* node);
    static UA_StatusCode removeNode(void* context, const UA_NodeId* nodeId);
    static const UA_NodeId* getReferenceTypeId(void* context, UA_Byte refTypeIndex);
    static void iterate(void* context, UA_NodestoreVisitor visitor, void* visitorContext);
    static void monitoredItemRegistered(UA_Server* server, const UA_NodeId* sessionId, void* sessionContext,
                                        const UA_NodeId* nodeId, void* nodeContext, UA_UInt32 attributeId,
                                        UA_Boolean removed);

    // The state of a tag variable node, or null for any other node.
    TagNodeState* tagState(const UA_Node* node) const;
    // Drops the node held for `state`; references handed out stay counted by the library.
    void dropHeld(TagNodeState& state, const UA_NodeId& nodeId);
    void dropAllHeld();
    // The tag node the item whose node id this is samples, or null.
    TagNodeState* monitoredState(const UA_NodeId* nodeId);

    UA_Nodestore inner_{};
    UA_UInt16 tagNamespace_ = 0;
    struct Monitored {
        const UA_NodeId* nodeId;  // the address of the item's own node id
        TagNodeState* state;
    };
    // Sampling walks the items in the same order every time, so the next lookup
    // is tried beside the last one before the map (whose probes miss the cache).
    std::vector<Monitored> order_;
    std::unordered_map<const UA_NodeId*, std::size_t> monitored_;  // -> index in order_
    std::size_t last_ = 0;
    std::size_t step_ = 1;  // +1, or -1 as wrapped unsigned
    std::vector<TagNodeState*> holding_;
};

}  // namespace ostrel::opcua_server
