// The TLS front end against a backend and a client of the test's own, on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "server/TlsCertificate.h"
#include "server/TlsFrontEnd.h"
#include "support/Process.h"

using namespace ostrel::api;

namespace {

// The port in addr stays 0, so the kernel picks a free one, and getsockname reads it back into
// port in host byte order. Returns a listening descriptor that the caller closes, or -1 with port
// unchanged when bind or listen fails.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// On a connection the backend accepted, this is the local port of whoever dialled it, which is
// what the relay's entries are looked up by.
std::uint16_t peerPortOf(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    return ntohs(peer.sin_port);
}

// True means that accept or recv will not block, not that bytes have come: an ended stream is
// readable too, and recv then returns 0. False on a timeout or a poll error.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::uint16_t freePort() {
    std::uint16_t port = 0;
    // Listens only to learn a free port number, then lets go of it so that the front end can bind
    // it.
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

}  // namespace

// The web server may still be handling what a client sent after the client has
// finished: the relay's entry, and so the client's address, must last until
// the backend's side closes.
TEST(TlsFrontEnd, TheClientAddressOutlivesTheClientsEndOfStream) {
    // Declared before the front end, so the certificate files outlive it.
    ostrel::test::TempDir dir;
    const std::string cert = dir / "k.crt", key = dir / "k.key";
    ASSERT_TRUE(ensureSelfSignedCertificate(cert, key));
    std::uint16_t backendPort = 0;
    const int backend = listenOnLoopback(backendPort);
    ASSERT_GE(backend, 0);
    // Process-wide: relayOriginOf compares ports with this value, so the test sets it back to 0 at
    // its end.
    setTlsBackendPort(backendPort);
    const std::uint16_t httpsPort = freePort();
    TlsFrontEnd front("127.0.0.1", httpsPort, cert, key, backendPort);
    // open answers with a value only on failure.
    ASSERT_FALSE(front.open());
    front.start();

    // A local process that dials the backend port itself is not the relay.
    const int intruder = connectTo(backendPort);
    ASSERT_GE(intruder, 0);
    ASSERT_TRUE(readable(backend, 2000));
    const int intruderSide = ::accept(backend, nullptr, nullptr);
    // The connection is on the backend port, but no relay entry exists for its peer port. With
    // another local port, as in the next check, the same peer counts as Direct.
    EXPECT_EQ(relayOriginOf(backendPort, "127.0.0.1", peerPortOf(intruderSide)), RelayOrigin::Unverified);
    EXPECT_EQ(relayOriginOf(backendPort + 1, "127.0.0.1", peerPortOf(intruderSide)), RelayOrigin::Direct);
    ::close(intruderSide);
    ::close(intruder);

    // Empty until the server thread fills them, so a backend that was never reached fails the
    // checks instead of matching a default value.
    std::optional<RelayOrigin> originAfterClientEnd;
    std::optional<std::string> addressAfterClientEnd;
    std::uint16_t relayPort = 0;
    std::thread server([&] {
        if (!readable(backend, 5000)) return;
        const int fd = ::accept(backend, nullptr, nullptr);
        relayPort = peerPortOf(fd);
        char buf[64];
        std::string got;
        while (readable(fd, 5000)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;  // the client has ended its side
            got.append(buf, static_cast<std::size_t>(n));
        }
        // The pause also gives the front end time to notice the client's end; without it, an entry
        // dropped too early might still be found.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow handler
        originAfterClientEnd = relayOriginOf(backendPort, "127.0.0.1", relayPort);
        addressAfterClientEnd = relayedClientAddress(relayPort);
        const std::string answer = "answer to " + got;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
    });

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    const int client = connectTo(httpsPort);
    ASSERT_GE(client, 0);
    SSL_set_fd(ssl, client);
    ASSERT_EQ(SSL_connect(ssl), 1);
    ASSERT_EQ(SSL_write(ssl, "hello", 5), 5);
    // This sends only the TLS end-of-data notice. The socket stays open, so the reply can still be
    // read below.
    SSL_shutdown(ssl);  // the client is done sending
    std::string reply;
    char buf[64];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    // The join comes before the checks, since the thread writes the values they read.
    server.join();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(client);

    EXPECT_EQ(originAfterClientEnd, RelayOrigin::Relayed);
    EXPECT_EQ(addressAfterClientEnd, "127.0.0.1");
    EXPECT_EQ(reply, "answer to hello");
    // Once the backend has closed, the entry goes.
    for (int i = 0; i < 200 && relayedClientAddress(relayPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The front end drops the entry in its own time, so the loop above allows 200 waits of 10 ms,
    // about 2 s.
    EXPECT_FALSE(relayedClientAddress(relayPort));
    front.stop();
    ::close(backend);
    setTlsBackendPort(0);
}
