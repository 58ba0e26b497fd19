#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::api {

enum class ClientKind : std::int32_t { Unknown = 0, Hallix = 1, Oculan = 2, Tessan = 3, Vestrin = 4, Designer = 5 };

std::string_view clientKindName(ClientKind kind);
ClientKind parseClientKind(std::string_view text);

// The session id itself when it is 1-64 of [A-Za-z0-9-._], else "@conn:" + connectionText.
std::string connectionKey(std::string_view sessionId, std::string_view connectionText);

// True when maxAge is not negative and now - since >= maxAge.
bool ageReached(std::int64_t nowMs, std::int64_t sinceMs, std::int64_t maxAgeMs);

struct ClientSessionRequest {
    std::string sessionId;
    std::string connectionText;
    ClientKind kind = ClientKind::Unknown;
    std::string username;
    std::string remoteAddress;
    std::string project;
};

struct ClientSession {
    std::string id;
    ClientKind kind = ClientKind::Unknown;
    std::string username;
    std::string remoteAddress;
    std::string project;
    std::int64_t connectedAt = 0;  // ms since 1970
    std::int32_t connections = 0;
};

// What a socket holds of its session: the key and the generation of the entry
// it joined. A key that is terminated and opened again is a new generation, so
// the sockets of the old one cannot release (and erase) the new one.
struct ClientSessionTicket {
    std::string key;
    std::uint64_t generation = 0;
};

// The client sessions of the WebSocket server, each with its count of open sockets.
class ClientSessionRegistry {
public:
    // Records one socket. A session id already held by another user is not
    // shared: that socket gets a session of its own.
    ClientSessionTicket open(const ClientSessionRequest& request);
    void release(const ClientSessionTicket& ticket);
    // The socket signed in with its "auth" message as request.username. A
    // session no one has signed in to yet takes the name; a session of that
    // user takes the project the socket named, when it named one. A session of
    // another user is left alone: the socket moves to a session of its own.
    // Answers the ticket the socket holds from then on.
    ClientSessionTicket signIn(const ClientSessionTicket& ticket, const ClientSessionRequest& request);
    bool terminate(const std::string& key);
    // Oldest first, ties by key.
    std::vector<ClientSession> list() const;

private:
    struct Entry {
        ClientSession session;
        std::uint64_t generation = 0;
    };
    mutable std::mutex mutex_;
    ClientSessionTicket insertLocked(const std::string& key, const ClientSessionRequest& request);

    std::unordered_map<std::string, Entry> sessions_;
    std::uint64_t nextGeneration_ = 1;
};

}  // namespace ostrel::api
