// The node store's short cut for monitored tag nodes, on a bare library server
// with server-local monitored items (sampled by the library like a client's).

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <string>

#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include "opcua/UaClient.h"
#include "opcua_server/EngineImpl.h"
#include "opcua_server/TagNodeStore.h"
#include "support/Http.h"

using namespace ostrel::opcua_server;

namespace {

// Last value each local monitored item saw, by item id.
std::map<UA_UInt32, double> storeItemSeen;

// Results without a value or of another type leave no entry, so waitSeen can tell an item that has
// not reported from one that has. The map is shared by the whole file and item ids may repeat on a
// new server, so a test clears it first.
void storeItemChanged(UA_Server*, UA_UInt32 id, void*, const UA_NodeId*, void*, UA_UInt32, const UA_DataValue* value) {
    if (value->hasValue && value->value.type == &UA_TYPES[UA_TYPES_DOUBLE])
        storeItemSeen[id] = *static_cast<const UA_Double*>(value->value.data);
}

// A running server with the store installed, plus the storage its nodes point into. The destructor
// body deletes the server before any member goes, so store, states and names outlive every node
// that refers to them.
struct StoreServer {
    TagNodeStore store;
    UA_Server* server = nullptr;
    UA_UInt16 ns = 0;
    std::deque<TagNodeState> states;

    StoreServer() {
        UA_ServerConfig config{};
        config.logging = ostrel::opcua::gatewayLogger();
        UA_ServerConfig_setMinimal(&config, static_cast<UA_UInt16>(ostrel::test::freeTcpPort()), nullptr);
        // The server takes the config over when it is created, so the store has to be in it by
        // then.
        store.install(config);
        server = UA_Server_newWithConfig(&config);
        ns = UA_Server_addNamespace(server, "urn:ostrel:tags");
        // The index is known only once the namespace is added, and the store needs it before the
        // first tag node is created.
        store.setTagNamespace(ns);
        UA_Server_run_startup(server);
    }
    ~StoreServer() {
        UA_Server_run_shutdown(server);
        UA_Server_delete(server);
    }
    // UA_NODEID_STRING copies nothing: the id points at the characters that keep() stored. They
    // sit in a list, whose elements never move, so earlier ids stay valid as more are made. Each
    // call stores another string, even for a path seen before.
    UA_NodeId id(const std::string& path) { return UA_NODEID_STRING(ns, const_cast<char*>(keep(path))); }
    const char* keep(const std::string& path) { return names.emplace_back("tag:" + path).c_str(); }
    TagNodeState& add(const std::string& path, double value) {
        // A deque leaves existing elements in place when it grows at the end, so both the node's
        // context pointer and the returned reference hold while more tags are added.
        TagNodeState& state = states.emplace_back();
        UA_VariableAttributes attr = UA_VariableAttributes_default;
        UA_Variant_setScalar(&attr.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        attr.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        // The context travels as void*, which forgets its type. The cast settles that the address
        // of the NodeAccessCache part is stored, so whoever reads it back must cast to that type
        // first.
        EXPECT_EQ(UA_Server_addVariableNode(server, id(path), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                            UA_QUALIFIEDNAME(ns, const_cast<char*>(path.c_str())),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr,
                                            static_cast<NodeAccessCache*>(&state), nullptr),
                  UA_STATUSCODE_GOOD);
        return state;
    }
    UA_UInt32 monitor(const std::string& path) {
        auto request = UA_MonitoredItemCreateRequest_default(id(path));
        request.requestedParameters.samplingInterval = 20;
        const auto result = UA_Server_createDataChangeMonitoredItem(server, UA_TIMESTAMPSTORETURN_NEITHER, request,
                                                                    nullptr, storeItemChanged);
        EXPECT_EQ(result.statusCode, UA_STATUSCODE_GOOD);
        return result.monitoredItemId;
    }
    void write(const std::string& path, double value) {
        UA_Variant v;
        UA_Variant_setScalar(&v, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(UA_Server_writeValue(server, id(path), v), UA_STATUSCODE_GOOD);
    }
    // Gives -1 when the read fails or the value is not a double, so tests must not write -1 as a
    // real value.
    double read(const std::string& path) {
        UA_Variant v;
        UA_Variant_init(&v);
        double out = -1;
        if (UA_Server_readValue(server, id(path), &v) == UA_STATUSCODE_GOOD && v.type == &UA_TYPES[UA_TYPES_DOUBLE])
            out = *static_cast<UA_Double*>(v.data);
        UA_Variant_clear(&v);
        return out;
    }
    // Iterates until every item in `expected` has seen its value.
    bool waitSeen(const std::map<UA_UInt32, double>& expected) {
        // The callbacks run inside UA_Server_run_iterate on this same thread, so the map needs no
        // lock. Items not listed in `expected` are not looked at.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto done = [&] {
            for (const auto& [item, value] : expected)
                if (!storeItemSeen.contains(item) || storeItemSeen[item] != value) return false;
            return true;
        };
        while (!done() && std::chrono::steady_clock::now() < end) UA_Server_run_iterate(server, true);
        // Checked once more, so a value that arrived in the last round before the deadline still
        // counts.
        return done();
    }
    std::list<std::string> names;
};

}  // namespace

TEST(OpcUaTagNodeStore, SamplesSeeEveryWriteAndTheNodeIsLetGoWithItsLastItem) {
    storeItemSeen.clear();
    StoreServer s;
    TagNodeState& a = s.add("[DEFAULT]A", 1.0);
    TagNodeState& b = s.add("[DEFAULT]B", 2.0);
    // Two items on A and one on B tell the counters apart: monitoredCount counts items (3),
    // a.monitors those on one node (2), and heldCount nodes (2).
    const UA_UInt32 a1 = s.monitor("[DEFAULT]A"), a2 = s.monitor("[DEFAULT]A"), b1 = s.monitor("[DEFAULT]B");
    EXPECT_EQ(s.store.monitoredCount(), 3u);
    EXPECT_EQ(a.monitors, 2u);
    ASSERT_TRUE(s.waitSeen({{a1, 1.0}, {a2, 1.0}, {b1, 2.0}}));
    EXPECT_EQ(s.store.heldCount(), 2u);

    s.write("[DEFAULT]A", 5.0);
    ASSERT_TRUE(s.waitSeen({{a1, 5.0}, {a2, 5.0}}));
    // B was not written, so its item must still show the first value.
    EXPECT_EQ(storeItemSeen[b1], 2.0);
    // Every node handed to a sample came back.
    EXPECT_EQ(a.borrowed, 0u);
    EXPECT_EQ(b.borrowed, 0u);

    ASSERT_EQ(UA_Server_deleteMonitoredItem(s.server, a1), UA_STATUSCODE_GOOD);
    // a2 still samples A, so the node stays held; only deleting that last item lets it go.
    EXPECT_NE(a.heldNode, nullptr);
    ASSERT_EQ(UA_Server_deleteMonitoredItem(s.server, a2), UA_STATUSCODE_GOOD);
    EXPECT_EQ(a.heldNode, nullptr);
    EXPECT_EQ(s.store.heldCount(), 1u);
    EXPECT_EQ(s.store.monitoredCount(), 1u);
    // Letting go ends the store's short cut, not the node: an ordinary read still finds the value
    // written while it was held.
    EXPECT_EQ(s.read("[DEFAULT]A"), 5.0);

    s.write("[DEFAULT]B", 7.0);
    ASSERT_TRUE(s.waitSeen({{b1, 7.0}}));
    // Monitoring A after it was let go must hold it afresh and show writes made from then on,
    // which brings heldCount back to 2.
    const UA_UInt32 a3 = s.monitor("[DEFAULT]A");
    s.write("[DEFAULT]A", 9.0);
    ASSERT_TRUE(s.waitSeen({{a3, 9.0}}));
    EXPECT_EQ(s.store.heldCount(), 2u);
    // The server goes with items still sampling: the store lets its nodes go with it.
}
