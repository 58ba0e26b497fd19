/*
 * Terminates TLS for clients and passes the plain bytes to a web server listener on loopback. One
 * thread accepts; each connection then gets a detached worker that does the handshake, connects to
 * the backend and copies both ways. A global table, keyed by the relay's local port, lets the web
 * server find the real client behind a loopback connection. The order is open, start, stop: open
 * prepares the descriptors that the loops poll, and stop returns to its first caller only after
 * the workers have finished with the object.
 */
#include "server/TlsFrontEnd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include "platform/PortProbe.h"

namespace ostrel::api {

namespace {

constexpr std::size_t kMaxConnections = 512;

struct RelayEntry {
    std::uint64_t id;
    std::string clientIp;
};
std::mutex g_relayMutex;
std::map<std::uint16_t, RelayEntry> g_relayed;
std::atomic<std::uint16_t> g_backendPort{0};

// How long the answer to a client that has finished sending may take.
constexpr int kDrainAfterClientEndMs = 60'000;

// Takes the oldest entry off the calling thread's OpenSSL error queue; 0 means the queue was
// empty.
std::string opensslError() {
    const unsigned long e = ERR_get_error();
    if (e == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

bool sendAll(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process. A short send continues with the rest.
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sslWriteAll(SSL* ssl, const char* data, std::size_t len) {
    while (len > 0) {
        // SSL_write takes an int length, so larger buffers go out in pieces of at most 1 GiB.
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(len, 1 << 30)));
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

int connectBackend(std::uint16_t port, std::uint16_t& localPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    // The backend sees this port as its peer port, which makes it the key of the relay table.
    localPort = ntohs(local.sin_port);
    return fd;
}

}  // namespace

void registerRelay(std::uint16_t relayLocalPort, std::uint64_t relayId, std::string clientIp) {
    std::lock_guard lock(g_relayMutex);
    g_relayed[relayLocalPort] = {relayId, std::move(clientIp)};
}

// The kernel reuses ports, so the id must match too: if port 40112 was registered by relay 7 and
// then by relay 8, a late call for relay 7 leaves the entry of relay 8 alone.
void unregisterRelay(std::uint16_t relayLocalPort, std::uint64_t relayId) {
    std::lock_guard lock(g_relayMutex);
    const auto it = g_relayed.find(relayLocalPort);
    if (it != g_relayed.end() && it->second.id == relayId) g_relayed.erase(it);
}

std::optional<std::string> relayedClientAddress(std::uint16_t relayLocalPort) {
    std::lock_guard lock(g_relayMutex);
    const auto it = g_relayed.find(relayLocalPort);
    if (it == g_relayed.end()) return std::nullopt;
    return it->second.clientIp;
}

// Port 0 means that no TLS backend is set, so everything is Direct. With backend port 18443, a
// loopback peer on port 40112 is Relayed while 40112 is in the table and Unverified otherwise.
RelayOrigin relayOriginOf(std::uint16_t localPort, const std::string& peerIp, std::uint16_t peerPort) {
    const auto backend = tlsBackendPort();
    if (backend == 0 || localPort != backend) return RelayOrigin::Direct;
    // The backend listens on 127.0.0.1 only and the front end connects from there.
    if (peerIp != "127.0.0.1" || !relayedClientAddress(peerPort)) return RelayOrigin::Unverified;
    return RelayOrigin::Relayed;
}

std::uint16_t tlsBackendPort() { return g_backendPort.load(); }
void setTlsBackendPort(std::uint16_t port) { g_backendPort.store(port); }

TlsFrontEnd::TlsFrontEnd(std::string bindAddress, std::uint16_t port, std::string certPath, std::string keyPath,
                         std::uint16_t backendPort)
    : bindAddress_(std::move(bindAddress)),
      port_(port),
      certPath_(std::move(certPath)),
      keyPath_(std::move(keyPath)),
      backendPort_(backendPort) {}

TlsFrontEnd::~TlsFrontEnd() {
    stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Returns nothing on success. Each resource is stored in its member as soon as it exists, so after
// a failure halfway the destructor still releases it.
std::optional<std::string> TlsFrontEnd::open() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return opensslError();
    ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(ctx, certPath_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyPath_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        return "cannot load the TLS certificate: " + opensslError();
    }

    sockaddr_storage storage{};
    socklen_t len = 0;
    if (!platform::toSocketAddress(bindAddress_, port_, storage, len)) return "not an IP address";
    listenFd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(listenFd_, 128) != 0) {
        return std::strerror(errno);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) return std::strerror(errno);
    return std::nullopt;
}

void TlsFrontEnd::start() {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Only the first call does the work. The eventfd is never read, so one write keeps it readable and
// wakes the accept loop as well as every relay's poll. Shutting the sockets down frees workers
// blocked in a handshake, read or write on the client's side.
void TlsFrontEnd::stop() {
    if (stopping_.exchange(true)) return;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
    {
        std::lock_guard lock(connMutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    std::unique_lock lock(connMutex_);
    // With the accept thread joined, no new descriptor can join the set. Workers are detached and
    // use this object, so the wait must come before its members go.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    workersDone_.wait(lock, [this] { return activeWorkers_ == 0; });
}

void TlsFrontEnd::acceptLoop() {
    while (!stopping_.load()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char ip[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, ip, sizeof ip);
        } else {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, ip, sizeof ip);
        }
        // Checking and inserting happen under the mutex that stop() takes, so a connection is
        // either in the set for stop() to shut down or refused here.
        std::lock_guard lock(connMutex_);
        if (openFds_.size() >= kMaxConnections || stopping_.load()) {
            ::close(fd);
            continue;
        }
        openFds_.insert(fd);
        ++activeWorkers_;
        std::thread([this, fd, clientIp = std::string(ip)] { serve(fd, clientIp); }).detach();
    }
}

void TlsFrontEnd::serve(int clientFd, std::string clientIp) {
    const int one = 1;
    ::setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that sends nothing during the handshake is dropped after 10 s. The limit is lifted
    // afterwards, since an open connection may stay idle for long.
    timeval handshakeLimit{10, 0};
    ::setsockopt(clientFd, SOL_SOCKET, SO_RCVTIMEO, &handshakeLimit, sizeof handshakeLimit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    int backendFd = -1;
    std::uint16_t relayPort = 0;
    if (ssl && SSL_set_fd(ssl, clientFd) == 1 && SSL_accept(ssl) == 1) {
        timeval none{0, 0};
        ::setsockopt(clientFd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        backendFd = connectBackend(backendPort_, relayPort);
    }
    if (backendFd >= 0) {
        std::uint64_t relayId = 0;
        {
            std::lock_guard lock(connMutex_);
            relayId = nextRelayId_++;
        }
        // Registered before the first byte reaches the backend.
        registerRelay(relayPort, relayId, clientIp);
        relay(ssl, clientFd, backendFd);
        // Sends close_notify, so the client can tell a finished answer from one cut short; the
        // client's own is not awaited.
        SSL_shutdown(ssl);
        // Unregistered before the port can be handed to another connection.
        unregisterRelay(relayPort, relayId);
        ::close(backendFd);
    }
    if (ssl) SSL_free(ssl);
    ERR_clear_error();
    // SSL_free leaves the descriptor open, so it is closed here. Erasing and closing share one
    // lock: once closed, the number can come back from accept4, and a stale entry would then stand
    // for the new connection. Notifying under the lock keeps stop() from returning before the call
    // is done.
    std::lock_guard lock(connMutex_);
    openFds_.erase(clientFd);
    ::close(clientFd);
    --activeWorkers_;
    workersDone_.notify_all();
}

// Copies both ways until the backend closes. When the client ends its side
// (or goes away), the backend's side is half-closed and its answer is still
// relayed (or dropped, when the client has gone) until the backend closes,
// so the web server never handles a request of a relay that is already gone.
void TlsFrontEnd::relay(void* sslHandle, int clientFd, int backendFd) {
    SSL* ssl = static_cast<SSL*>(sslHandle);
    std::vector<char> buf(16384);
    bool clientOpen = true;
    bool clientGone = false;
    auto drainUntil = std::chrono::steady_clock::time_point::max();
    // Half-closing tells the backend that no more input comes while its answer can still be read.
    // The deadline is fixed here and not extended by later data: 12 s afterwards, 48000 ms are
    // left.
    const auto endClientSide = [&](bool gone) {
        clientOpen = false;
        clientGone = gone;
        ::shutdown(backendFd, SHUT_WR);
        drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainAfterClientEndMs);
    };
    while (!stopping_.load()) {
        // Bytes already decrypted wait inside the SSL object where poll cannot see them; polling
        // first could sleep with a request in hand.
        bool fromClient = clientOpen && SSL_pending(ssl) > 0;
        bool fromBackend = false;
        if (!fromClient) {
            int timeout = -1;
            if (!clientOpen) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      drainUntil - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) break;
                timeout = static_cast<int>(left);
            }
            // poll skips negative descriptors. An ended client would otherwise count as readable
            // on every pass and keep the loop spinning.
            pollfd fds[3] = {{clientOpen ? clientFd : -1, POLLIN, 0}, {backendFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            const int r = ::poll(fds, 3, timeout);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[2].revents) break;
            fromClient = clientOpen && fds[0].revents != 0;
            fromBackend = fds[1].revents != 0;
        }
        if (fromClient) {
            const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) {
                // ZERO_RETURN means the client closed its side properly and may still be reading;
                // any other result counts as gone, and the answer is read but dropped.
                endClientSide(SSL_get_error(ssl, n) != SSL_ERROR_ZERO_RETURN);
            } else if (!sendAll(backendFd, buf.data(), static_cast<std::size_t>(n))) {
                break;
            }
        }
        if (fromBackend) {
            const ssize_t n = ::recv(backendFd, buf.data(), buf.size(), 0);
            if (n <= 0) break;  // the backend is done: now the entry may go
            if (!clientGone && !sslWriteAll(ssl, buf.data(), static_cast<std::size_t>(n))) {
                // If the client had already ended its side, only the flag changes, so the running
                // deadline is not started anew.
                if (clientOpen) endClientSide(true);
                clientGone = true;
            }
        }
    }
}

}  // namespace ostrel::api
