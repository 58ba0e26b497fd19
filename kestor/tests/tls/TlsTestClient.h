#pragma once
// A blocking TLS client for tests of the HTTPS front end: dials from a chosen
// loopback address, so tests can stand in for many clients.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace ostrel::test {

// A TCP connection to 127.0.0.1:port from `source` (any 127.x.y.z); -1 when
// refused. A receive buffer size makes a client that the server's writes fill up soon.
inline int dialFrom(const std::string& source, std::uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer has closed the socket within `ms` (data that arrives first is read and dropped).
inline bool peerClosesWithin(int fd, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

class TlsTestClient {
public:
    struct Options {
        std::string source = "127.0.0.1";
        int maxVersion = 0;  // e.g. TLS1_2_VERSION; 0 for the newest
        bool tickets = true;
        SSL_SESSION* resume = nullptr;
        SSL_CTX* ctx = nullptr;  // shared by many clients when given; the others make their own
        int receiveBuffer = 0;   // SO_RCVBUF, when given
    };

    TlsTestClient(std::uint16_t port, const Options& options) {
        // A server that refuses or closes the connection makes a write fail, not end the test program.
        ::signal(SIGPIPE, SIG_IGN);
        ownCtx_ = options.ctx == nullptr;
        ctx_ = ownCtx_ ? SSL_CTX_new(TLS_client_method()) : options.ctx;
        if (ownCtx_ && options.maxVersion) SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
        if (ownCtx_ && !options.tickets) SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
        fd_ = dialFrom(options.source, port, options.receiveBuffer);
        if (fd_ < 0) return;
        // Every read waits at most 5 s, so a silent server fails the test instead of hanging it.
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (options.resume) SSL_set_session(ssl_, options.resume);
        connected_ = SSL_connect(ssl_) == 1;
        ERR_clear_error();
    }
    explicit TlsTestClient(std::uint16_t port) : TlsTestClient(port, Options{}) {}
    ~TlsTestClient() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        if (ownCtx_) SSL_CTX_free(ctx_);
    }
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    // The handshake completed.
    bool connected() const { return connected_; }
    bool resumed() const { return connected_ && SSL_session_reused(ssl_) == 1; }
    SSL_SESSION* session() const { return SSL_get1_session(ssl_); }
    int fd() const { return fd_; }
    SSL* ssl() const { return ssl_; }

    bool send(const std::string& data) {
        return connected_ && SSL_write(ssl_, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    }
    // Reads until `want` bytes came or the stream ends (or 5 s pass without a byte).
    std::string receive(std::size_t want) {
        std::string got;
        char buf[4096];
        while (connected_ && got.size() < want) {
            const int n = SSL_read(ssl_, buf, static_cast<int>(std::min(sizeof buf, want - got.size())));
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ERR_clear_error();
        return got;
    }
    // Reads everything until the server closes (or 5 s pass without a byte).
    std::string receiveAll() {
        std::string got;
        char buf[4096];
        for (int n; connected_ && (n = SSL_read(ssl_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ERR_clear_error();
        return got;
    }
    // The server ended the stream with close_notify (not by a time-out's bare close).
    bool closeNotifyReceived() const { return ssl_ && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }
    // Sends close_notify: the client is done sending.
    void finishSending() {
        if (connected_) SSL_shutdown(ssl_);
    }
    // Whether the server closes the connection within `ms`; what arrives
    // before is read and dropped.
    bool closedWithin(int ms) {
        if (fd_ < 0) return true;
        if (!connected_) return peerClosesWithin(fd_, ms);
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        bool closed = false;
        while (!closed) {
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) continue;
            const int e = SSL_get_error(ssl_, n);
            ERR_clear_error();
            if (e != SSL_ERROR_WANT_READ) {
                closed = true;
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        ::fcntl(fd_, F_SETFL, flags);
        return closed;
    }

private:
    SSL_CTX* ctx_ = nullptr;
    bool ownCtx_ = true;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace ostrel::test
