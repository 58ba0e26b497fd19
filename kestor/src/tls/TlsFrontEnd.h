#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::tls {

// What one client, or all of them, may hold of the HTTPS front end, and how
// long a connection may stay quiet.
struct TlsFrontEndLimits {
    std::chrono::milliseconds handshakeTimeout{10'000};
    // Traffic either way (WebSocket pings included) keeps a connection alive.
    std::chrono::milliseconds idleTimeout{120'000};
    std::size_t maxConnections = 4096;
    std::size_t maxConnectionsPerAddress = 256;
    // The web server limits connections per peer address and sees the relay's
    // loopback address, not the client's: the relay spreads its connections
    // over enough loopback source addresses that none carries more than this.
    std::size_t relayConnectionsPerSource = 256;
    // The first of the relay's loopback source addresses (127.80.0.1 for the
    // HTTPS front end), away from those local clients use (127.0.0.1, the host
    // name's 127.0.1.1). Two front ends use ranges of their own, so their
    // connections are never mistaken for each other's.
    std::uint32_t relaySourceBase = 0x7F500001;
};

// Threads of another event loop on which the front end's loops may run, a
// round at a time, instead of on threads of their own.
class ILoopHost {
public:
    virtual ~ILoopHost() = default;
    virtual std::size_t loopCount() const = 0;
    // On loop `loop`'s thread: calls `ready` whenever `fd` is readable (the
    // front end's timers make it readable when they are due). The host owns
    // `fd` and closes it once it no longer watches it.
    virtual void watch(std::size_t loop, int fd, std::function<void()> ready) = 0;
    // Ends that watch on loop `loop`'s thread; nothing when the loop has ended.
    virtual void unwatch(std::size_t loop) = 0;
};

// Serves HTTPS by terminating TLS itself and relaying each connection to a
// loopback-only plain listener of the web server (the framework build has no
// TLS of its own). A small fixed pool of event-loop threads carries every
// connection; one more thread accepts them and gives each to the loop with the
// fewest. The relay remembers which client stands behind each of its
// loopback connections. Without a certificate path it serves plain HTTP the
// same way. It reads each request's head and hands the streamed routes off
// (tls/StreamHandoff.h). A client's only request that closes the connection
// may go to the web server on a loopback connection kept from an earlier
// client of the same address (tls/BackendPool.h, tls/ClosingRewrite.h).
class TlsFrontEnd {
public:
    TlsFrontEnd(std::string bindAddress, std::uint16_t port, std::string certPath, std::string keyPath,
                std::uint16_t backendPort, TlsFrontEndLimits limits = {});
    ~TlsFrontEnd();
    TlsFrontEnd(const TlsFrontEnd&) = delete;
    TlsFrontEnd& operator=(const TlsFrontEnd&) = delete;

    // Loads the certificate and binds the port; the reason when either fails.
    std::optional<std::string> open();
    void start();
    // Runs worker i's loop on the host's loop i (when the host has a loop for
    // every worker; else as start()), so that a request and its answer cross
    // no thread between the relay and a web server on the same loops. Each
    // backend connection is made so that the web server serves it on the loop
    // that relays it: its loopback listeners of the backend port (one per
    // loop, sharing the port) take connections by source address, and
    // noteServedBy tells which loop each source ends up on. The host outlives
    // the front end; stop() moves the loops back to threads of their own.
    void startOn(ILoopHost& host);
    // The web server's loop `loop` took a connection from `peerIp` on the
    // backend port: later connections of that source's group go there too.
    void noteServedBy(const std::string& peerIp, std::size_t loop);
    // New clients are refused; open connections go on.
    void stopAccepting();
    // Closes every connection and returns once the threads have ended. With
    // a grace, connections relaying an answer of the (already stopped) web
    // server may finish delivering it for up to that long.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

    // Threads of the pool, the same on every start of this host.
    static std::size_t threadCount();

private:
    std::optional<std::string> bind();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The relay seam: how the web server tells the front end's connections from
// any other on its loopback backend port. A TLS front end (this one or one
// that replaces it) keeps to these rules:
//  - it connects to the backend from a loopback address of 127.0.0.0/8 other
//    than 127.0.0.1 (which local clients use), without SO_REUSEADDR/PORT, so
//    no other socket can hold its local address and port towards the backend;
//  - it registers that local address and port with the client's address
//    (registerRelay) before it sends the first byte, and unregisters them
//    (with its own id, so a later connection on a reused port keeps its
//    entry) only after the backend side has closed: after the client's end of
//    stream it half-closes the backend and relays the answer until the backend
//    closes;
//  - it may keep a connection open after its client has left, under the same
//    registration, for a later client of the same address only, and only
//    once it has framed the connection's one request and its reply itself
//    with nothing else sent either way; it closes a kept connection that
//    stays unused, and unregisters it after that close.
// A connection to the backend port whose peer is not registered did not come
// from the front end and is refused; its address is never taken for loopback.
void registerRelay(const std::string& relayAddress, std::uint16_t relayPort, std::uint64_t relayId,
                   std::string clientIp);
void unregisterRelay(const std::string& relayAddress, std::uint16_t relayPort, std::uint64_t relayId);
// The client address behind a relayed connection, by the relay's local
// address and port towards the backend; nothing for a connection the relay
// did not make.
std::optional<std::string> relayedClientAddress(const std::string& relayAddress, std::uint16_t relayPort);
// The loopback port on which relayed (TLS) requests arrive; 0 when none.
std::uint16_t tlsBackendPort();
void setTlsBackendPort(std::uint16_t port);
// The loopback port on which requests of the plain HTTP front end arrive; 0 when none.
std::uint16_t plainBackendPort();
void setPlainBackendPort(std::uint16_t port);

// Relayed: through the HTTPS front end; RelayedPlain: through the plain one.
enum class RelayOrigin { Direct, Relayed, RelayedPlain, Unverified };
// Whether a connection arriving on this local port came (or claims to come) through a front end.
bool isRelayBackendPort(std::uint16_t localPort);
// What a connection is, from the web server's end: its local port and its peer.
RelayOrigin relayOriginOf(std::uint16_t localPort, const std::string& peerIp, std::uint16_t peerPort);
// The address given for a connection on the backend port that is not (or no
// longer) registered: never a loopback address, never any client's.
inline constexpr const char* kUnverifiedRelayAddress = "unverified-relay";

}  // namespace ostrel::tls
