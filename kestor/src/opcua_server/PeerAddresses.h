#pragma once
// The remote address of each TCP connection of the server. The library hands a request's
// handlers the session, never the connection it came over; it does hand each new
// connection's address to the connection callback, and handles a message inside that
// callback. So the loop's TCP connection managers are wrapped: each connection's address is
// kept from its first callback to its last, and is the current peer while the server
// thread handles one of its messages.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <open62541/plugin/eventloop.h>

namespace ostrel::opcua_server {

class PeerAddresses {
public:
    PeerAddresses();
    ~PeerAddresses();
    PeerAddresses(const PeerAddresses&) = delete;
    PeerAddresses& operator=(const PeerAddresses&) = delete;

    // Wraps the loop's TCP connection managers; must outlive the loop.
    void install(UA_EventLoop& loop);

    // The address of the client whose message this thread is handling; empty outside one.
    static std::string current();

    // Longest address kept; a longer one is cut.
    static constexpr std::size_t kMaxAddressBytes = 64;

private:
    struct Forward;
    static PeerAddresses* self(UA_ConnectionManager* cm);
    static UA_StatusCode open(UA_ConnectionManager* cm, const UA_KeyValueMap* params, void* application,
                              void* context, UA_ConnectionManager_connectionCallback callback);
    static void forward(UA_ConnectionManager* cm, uintptr_t connectionId, void* application, void** context,
                        UA_ConnectionState state, const UA_KeyValueMap* params, UA_ByteString msg);

    std::vector<std::pair<UA_ConnectionManager*, decltype(UA_ConnectionManager::openConnection)>> wrapped_;
    std::vector<std::unique_ptr<Forward>> forwards_;  // one per opened connection or listener
    std::map<std::pair<UA_ConnectionManager*, uintptr_t>, std::string> addresses_;  // loop thread only
};

}  // namespace ostrel::opcua_server
