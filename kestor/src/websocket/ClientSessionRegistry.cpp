/*
 * Keeps one entry per client session in a map guarded by a single mutex and counts the sockets
 * that share it. The order for a socket is open first, signIn once its user is known, and release
 * at the end, each time with the ticket it last received. The generation in the ticket has to
 * match the entry, so calls with a ticket from an entry that is gone change nothing.
 */
#include "websocket/ClientSessionRegistry.h"

#include <algorithm>
#include <chrono>

#include "platform/Utf8.h"

namespace ostrel::api {

namespace {

// A project name is short; whatever a client puts in the query beyond that
// would be kept for the life of its connection.
constexpr std::size_t kMaxProjectBytes = 128;

// Indexed by the numeric value of ClientKind, so the order must follow the enum, and the bounds 1
// to 5 used below must grow with it.
constexpr std::string_view kKindNames[] = {"unknown", "hallix", "oculan", "tessan", "vestrin", "designer"};

// Text that is not UTF-8 becomes an empty project, which signIn treats as no project named.
std::string boundedProject(const std::string& project) {
    return platform::isValidUtf8(project) ? platform::truncatedUtf8(project, kMaxProjectBytes) : std::string();
}

// '@' is not accepted, so an id chosen by a client can never equal an "@conn:" key.
bool usableSessionId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

}  // namespace

std::string_view clientKindName(ClientKind kind) {
    const auto v = static_cast<std::int32_t>(kind);
    if (v < 1 || v > 5) return "unknown";
    return kKindNames[v];
}

ClientKind parseClientKind(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Starts at 1, so the text "unknown" falls through to Unknown like any unlisted name.
    for (int i = 1; i <= 5; ++i)
        if (lower == kKindNames[i]) return static_cast<ClientKind>(i);
    return ClientKind::Unknown;
}

std::string connectionKey(std::string_view sessionId, std::string_view connectionText) {
    if (usableSessionId(sessionId)) return std::string(sessionId);
    return "@conn:" + std::string(connectionText);
}

// A negative limit means no limit. With now 5000, since 2000 and limit 3000 the difference equals
// the limit, which already counts as reached.
bool ageReached(std::int64_t nowMs, std::int64_t sinceMs, std::int64_t maxAgeMs) {
    return maxAgeMs >= 0 && nowMs - sinceMs >= maxAgeMs;
}

ClientSessionTicket ClientSessionRegistry::open(const ClientSessionRequest& request) {
    std::string key = connectionKey(request.sessionId, request.connectionText);
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    // A socket that signs in with its first message opens unnamed and is placed at sign-in.
    if (it != sessions_.end() && !request.username.empty() && it->second.session.username != request.username) {
        // Guessing or replaying someone else's session id must not join their session.
        key = "@conn:" + request.connectionText;
        it = sessions_.find(key);
    }
    if (it != sessions_.end()) {
        // Joining changes only the count; kind, address and project stay as they were.
        ++it->second.session.connections;
        return {key, it->second.generation};
    }
    return insertLocked(key, request);
}

// The caller holds mutex_ and has found no entry under key; emplace would leave an existing one in
// place, and the returned generation would match nothing.
ClientSessionTicket ClientSessionRegistry::insertLocked(const std::string& key, const ClientSessionRequest& request) {
    Entry e;
    // Numbers start at 1 and go up with each entry, so the 0 of a default ticket matches none.
    e.generation = nextGeneration_++;
    ClientSession& s = e.session;
    s.id = key;
    s.kind = request.kind;
    s.username = request.username;
    s.remoteAddress = request.remoteAddress;
    s.project = boundedProject(request.project);
    s.connectedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    s.connections = 1;
    const std::uint64_t generation = e.generation;
    sessions_.emplace(key, std::move(e));
    return {key, generation};
}

ClientSessionTicket ClientSessionRegistry::signIn(const ClientSessionTicket& ticket,
                                                  const ClientSessionRequest& request) {
    if (ticket.key.empty() || request.username.empty()) return ticket;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(ticket.key);
    // Terminated meanwhile: the socket keeps its stale ticket, as on release.
    if (it == sessions_.end() || it->second.generation != ticket.generation) return ticket;
    ClientSession& s = it->second.session;
    if (s.username.empty() || s.username == request.username) {
        s.username = request.username;
        if (auto project = boundedProject(request.project); !project.empty()) s.project = std::move(project);
        return ticket;
    }
    // Signing in to someone else's session id must not rename their session.
    if (--s.connections <= 0) sessions_.erase(it);
    // From here on s and it may refer to an erased entry, so neither is used again.
    const std::string own = "@conn:" + request.connectionText;
    if (auto mine = sessions_.find(own); mine != sessions_.end()) {
        ++mine->second.session.connections;
        return {own, mine->second.generation};
    }
    return insertLocked(own, request);
}

void ClientSessionRegistry::release(const ClientSessionTicket& ticket) {
    if (ticket.key.empty()) return;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(ticket.key);
    // A socket of a terminated session leaves the session opened after it alone.
    if (it == sessions_.end() || it->second.generation != ticket.generation) return;
    if (--it->second.session.connections <= 0) sessions_.erase(it);
}

// Removes the entry whatever its count and closes no socket; the tickets of its sockets simply
// stop matching.
bool ClientSessionRegistry::terminate(const std::string& key) {
    std::lock_guard lock(mutex_);
    return sessions_.erase(key) > 0;
}

std::vector<ClientSession> ClientSessionRegistry::list() const {
    std::lock_guard lock(mutex_);
    std::vector<ClientSession> out;
    out.reserve(sessions_.size());
    for (const auto& [key, e] : sessions_) out.push_back(e.session);
    // The map has no useful order. Ids are unique because each is its map key, so sessions with
    // equal times still sort the same way on every call.
    std::sort(out.begin(), out.end(), [](const ClientSession& a, const ClientSession& b) {
        if (a.connectedAt != b.connectedAt) return a.connectedAt < b.connectedAt;
        return a.id < b.id;
    });
    return out;
}

}  // namespace ostrel::api
