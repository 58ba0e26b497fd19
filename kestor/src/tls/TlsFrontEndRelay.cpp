// The relay seam's registry: which client stands behind each of the front
// end's loopback connections to the web server.
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "tls/TlsFrontEnd.h"

namespace ostrel::tls {

namespace {

// The client behind one relay connection. The id tells apart two registrations that hold the same
// address and port one after the other.
struct RelayEntry {
    std::uint64_t id;
    std::string clientIp;
};
std::mutex g_relayMutex;
std::map<std::pair<std::string, std::uint16_t>, RelayEntry> g_relayed;
std::atomic<std::uint16_t> g_backendPort{0};
std::atomic<std::uint16_t> g_plainBackendPort{0};

}  // namespace

void registerRelay(const std::string& relayAddress, std::uint16_t relayPort, std::uint64_t relayId,
                   std::string clientIp) {
    std::lock_guard lock(g_relayMutex);
    // Assignment replaces an entry already under this key, so a reused port names its new client
    // even before the earlier registration has been removed.
    g_relayed[{relayAddress, relayPort}] = {relayId, std::move(clientIp)};
}

void unregisterRelay(const std::string& relayAddress, std::uint16_t relayPort, std::uint64_t relayId) {
    std::lock_guard lock(g_relayMutex);
    const auto it = g_relayed.find({relayAddress, relayPort});
    // With id 7 and then id 8 registered on one port, a late call for 7 finds 8 and leaves it in
    // place. A key that is not registered is ignored.
    if (it != g_relayed.end() && it->second.id == relayId) g_relayed.erase(it);
}

std::optional<std::string> relayedClientAddress(const std::string& relayAddress, std::uint16_t relayPort) {
    std::lock_guard lock(g_relayMutex);
    const auto it = g_relayed.find({relayAddress, relayPort});
    if (it == g_relayed.end()) return std::nullopt;
    return it->second.clientIp;
}

bool isRelayBackendPort(std::uint16_t localPort) {
    const auto backend = tlsBackendPort();
    const auto plain = plainBackendPort();
    // Port 0 means no such backend, so the zero tests keep an unset port from matching a local
    // port of 0.
    return (backend != 0 && localPort == backend) || (plain != 0 && localPort == plain);
}

RelayOrigin relayOriginOf(std::uint16_t localPort, const std::string& peerIp, std::uint16_t peerPort) {
    const auto backend = tlsBackendPort();
    const bool secure = backend != 0 && localPort == backend;
    // The port is tested first, so a connection on any other port is Direct without a registry
    // lookup, whatever its peer address is.
    if (!isRelayBackendPort(localPort)) return RelayOrigin::Direct;
    // The backends listen on 127.0.0.1 only; the front ends register each of their connections.
    if (!relayedClientAddress(peerIp, peerPort)) return RelayOrigin::Unverified;
    return secure ? RelayOrigin::Relayed : RelayOrigin::RelayedPlain;
}

std::uint16_t tlsBackendPort() { return g_backendPort.load(); }
void setTlsBackendPort(std::uint16_t port) { g_backendPort.store(port); }
std::uint16_t plainBackendPort() { return g_plainBackendPort.load(); }
void setPlainBackendPort(std::uint16_t port) { g_plainBackendPort.store(port); }

}  // namespace ostrel::tls
