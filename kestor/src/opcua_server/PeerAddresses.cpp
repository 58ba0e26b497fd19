/*
 * Replaces the openConnection pointer of each TCP connection manager, so that connections opened
 * later report to forward instead of straight to the library's callback. Opening goes through
 * open, which stores the real callback in a Forward record and passes that record as the
 * application pointer. Each event then comes back through forward, which looks up or stores the
 * address, makes it the thread's current peer and calls the real callback.
 */
#include "opcua_server/PeerAddresses.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <open62541/types.h>

namespace ostrel::opcua_server {

namespace {

// A connection manager has no context for us: its wrapper is found by its address.
std::mutex gWrappersMutex;
// Guarded by gWrappersMutex; install fills it and the destructor empties it.
std::unordered_map<UA_ConnectionManager*, PeerAddresses*> gWrappers;

// The peer whose message this thread is handling.
thread_local std::string tCurrent;

}  // namespace

// Carries the library's own callback and application pointer through the connection manager, which
// hands the record back on each event.
struct PeerAddresses::Forward {
    PeerAddresses* owner;
    UA_ConnectionManager_connectionCallback callback;
    void* application;
};

PeerAddresses::PeerAddresses() = default;

PeerAddresses::~PeerAddresses() {
    std::lock_guard lock(gWrappersMutex);
    for (const auto& [cm, inner] : wrapped_) gWrappers.erase(cm);
}

void PeerAddresses::install(UA_EventLoop& loop) {
    const UA_String tcp = UA_STRING_STATIC("tcp");
    for (UA_EventSource* es = loop.eventSources; es; es = es->next) {
        if (es->eventSourceType != UA_EVENTSOURCETYPE_CONNECTIONMANAGER) continue;
        auto* cm = reinterpret_cast<UA_ConnectionManager*>(es);
        if (!UA_String_equal(&cm->protocol, &tcp) || !cm->openConnection) continue;
        // The original function must be saved before the pointer is replaced, because open calls
        // it.
        wrapped_.emplace_back(cm, cm->openConnection);
        {
            std::lock_guard lock(gWrappersMutex);
            // Registered before openConnection is replaced, so open can find its owner from the
            // first call.
            gWrappers[cm] = this;
        }
        cm->openConnection = open;
    }
}

std::string PeerAddresses::current() { return tCurrent; }

PeerAddresses* PeerAddresses::self(UA_ConnectionManager* cm) {
    std::lock_guard lock(gWrappersMutex);
    const auto it = gWrappers.find(cm);
    return it == gWrappers.end() ? nullptr : it->second;
}

UA_StatusCode PeerAddresses::open(UA_ConnectionManager* cm, const UA_KeyValueMap* params, void* application,
                                  void* context, UA_ConnectionManager_connectionCallback callback) {
    PeerAddresses* owner = self(cm);
    if (!owner) return UA_STATUSCODE_BADINTERNALERROR;
    const auto inner = std::ranges::find(owner->wrapped_, cm, [](const auto& w) { return w.first; });
    if (inner == owner->wrapped_.end()) return UA_STATUSCODE_BADINTERNALERROR;
    Forward* record = nullptr;
    try {
        // The record is allocated on its own, so its address stays valid when forwards_ grows; the
        // connection manager holds that raw pointer.
        record = owner->forwards_.emplace_back(std::make_unique<Forward>(Forward{owner, callback, application})).get();
    } catch (...) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return inner->second(cm, params, record, context, forward);
}

void PeerAddresses::forward(UA_ConnectionManager* cm, uintptr_t connectionId, void* application, void** context,
                            UA_ConnectionState state, const UA_KeyValueMap* params, UA_ByteString msg) {
    auto* record = static_cast<Forward*>(application);
    PeerAddresses& owner = *record->owner;
    // Ids are paired with their manager, so equal ids from two managers stay apart.
    const auto key = std::make_pair(cm, connectionId);
    std::string peer;
    try {
        if (params) {
            const auto* remote = static_cast<const UA_String*>(UA_KeyValueMap_getScalar(
                params, UA_QUALIFIEDNAME(0, const_cast<char*>("remote-address")), &UA_TYPES[UA_TYPES_STRING]));
            if (remote && remote->data) {
                owner.addresses_[key].assign(reinterpret_cast<const char*>(remote->data),
                                             std::min(remote->length, kMaxAddressBytes));
            }
        }
        // Copied out of the map, since the callback may erase the entry. Events without an address
        // use the one stored earlier.
        if (const auto it = owner.addresses_.find(key); it != owner.addresses_.end()) peer = it->second;
    } catch (...) {
        peer.clear();  // out of memory: handled as a client of no known address
    }
    // The message may close other connections, or this one, before it returns.
    std::swap(tCurrent, peer);
    record->callback(cm, connectionId, record->application, context, state, params, msg);
    // After the first swap peer holds the previous address, so this puts it back, also when one
    // callback runs inside another.
    std::swap(tCurrent, peer);
    // Erased after the callback, so handling the close still sees the address.
    if (state == UA_CONNECTIONSTATE_CLOSING) owner.addresses_.erase(key);
}

}  // namespace ostrel::opcua_server
