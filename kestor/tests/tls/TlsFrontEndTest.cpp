// The TLS front end against a backend and a client of the test's own, on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/LogCapture.h"
#include "support/Process.h"
#include "tls/TlsCertificate.h"
#include "tls/FrontEndOnFreePort.h"
#include "tls/TlsFrontEnd.h"
#include "tls/LoopbackSockets.h"
#include "tls/StreamHandoff.h"
#include "tls/TlsTestClient.h"

using namespace ostrel::tls;
using ostrel::test::listenOnLoopback;
using ostrel::test::openOnFreePort;
using ostrel::test::peerOf;
using ostrel::test::readable;
using ostrel::test::TlsTestClient;

namespace {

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

std::uint16_t peerPortOf(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    return ntohs(peer.sin_port);
}

constexpr std::size_t kLastAnswerBytes = 16 << 20;  // more than the sockets between hold

// Bytes that show any loss, repeat or reordering of a part.
std::string patternOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i / 7 + i) % 23);
    return bytes;
}

// A web server stand-in: echoes what it gets; "last" makes it send a large
// answer and close ("pattern": the same with patternOf's bytes); "tick" makes it send eight
// bytes 150 ms apart on its own; after "hold" it neither reads nor answers
// nor closes until it is destroyed.
class EchoBackend {
public:
    EchoBackend() {
        fd_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoBackend() {
        stop_ = true;
        thread_.join();
        for (auto& t : served_) t.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // The front end's local address and port of every connection it made.
    std::vector<std::pair<std::string, std::uint16_t>> relays() {
        std::lock_guard lock(mutex_);
        return relays_;
    }

private:
    void run() {
        while (!stop_) {
            if (!readable(fd_, 50)) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            {
                std::lock_guard lock(mutex_);
                relays_.push_back(peerOf(c));
            }
            served_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        char buf[4096];
        while (!stop_) {
            if (!readable(c, 50)) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            const std::string got(buf, static_cast<std::size_t>(n));
            if (got == "hold") {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                break;
            }
            if (got == "last" || got == "pattern") {  // a large answer, then the close of a stopping web server
                const std::string answer = got == "last" ? std::string(kLastAnswerBytes, 'a') : patternOf(kLastAnswerBytes);
                for (std::size_t sent = 0; sent < answer.size() && !stop_;) {
                    const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                break;
            }
            if (got == "tick") {
                for (int i = 0; i < 8 && !stop_; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    ::send(c, "t", 1, MSG_NOSIGNAL);
                }
                continue;
            }
            ::send(c, got.data(), got.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> served_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::uint16_t>> relays_;
};

// A front end with the given limits in front of an echo backend.
struct FrontEndRig {
    ostrel::test::TempDir dir;
    EchoBackend backend;
    std::uint16_t port = 0;
    std::unique_ptr<TlsFrontEnd> front;

    explicit FrontEndRig(TlsFrontEndLimits limits) {
        const std::string cert = dir / "k.crt", key = dir / "k.key";
        EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
        front = openOnFreePort(port, cert, key, backend.port(), limits);
        if (front) front->start();
    }
    std::unique_ptr<TlsTestClient> client(const std::string& source = "127.0.0.1") const {
        TlsTestClient::Options options;
        options.source = source;
        return std::make_unique<TlsTestClient>(port, options);
    }
    // The front end answers a new client from `source` through the backend.
    bool serves(const std::string& source = "127.0.0.1") const {
        auto c = client(source);
        return c->connected() && c->send("ping") && c->receive(4) == "ping";
    }
};

TlsFrontEndLimits limitsWith(int handshakeMs, int idleMs, std::size_t total = 64, std::size_t perAddress = 64) {
    TlsFrontEndLimits limits;
    limits.handshakeTimeout = std::chrono::milliseconds(handshakeMs);
    limits.idleTimeout = std::chrono::milliseconds(idleMs);
    limits.maxConnections = total;
    limits.maxConnectionsPerAddress = perAddress;
    return limits;
}

// A certificate for the common name `name` signed by `issuer` (itself when none), with a new P-256 key.
struct TestCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    TestCert(const char* name, const TestCert* issuer) {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        X509_set_version(cert, X509_VERSION_3);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), issuer ? 2 : 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer->cert : cert));
        X509_set_pubkey(cert, key);
        if (!issuer) {
            X509V3_CTX ext;
            X509V3_set_ctx_nodb(&ext);
            X509V3_set_ctx(&ext, cert, cert, nullptr, nullptr, 0);
            X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, &ext, NID_basic_constraints, "critical,CA:TRUE");
            X509_add_ext(cert, ca, -1);
            X509_EXTENSION_free(ca);
        }
        X509_sign(cert, issuer ? issuer->key : key, EVP_sha256());
    }
    ~TestCert() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    TestCert(const TestCert&) = delete;
    TestCert& operator=(const TestCert&) = delete;
};

void writePem(const std::string& path, const std::vector<const X509*>& certs, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    for (const X509* c : certs) PEM_write_X509(f, c);
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// The subject names of the chain the server sent, its own certificate first.
std::vector<std::string> servedChain(const TlsTestClient& client) {
    std::vector<std::string> names;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.ssl());
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        char buf[256] = {};
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, i)), buf, sizeof buf);
        names.emplace_back(buf);
    }
    return names;
}

// This process's end of the connection on local port `port` whose peer is on `peerPort`; -1 when none.
int ownEndOf(std::uint16_t port, std::uint16_t peerPort) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local, peerLen = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 || ntohs(peer.sin_port) != peerPort) {
            continue;
        }
        return fd;
    }
    return -1;
}

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// The web server may still be handling what a client sent after the client has
// finished: the relay's entry, and so the client's address, must last until
// the backend's side closes.
TEST(TlsFrontEnd, TheClientAddressOutlivesTheClientsEndOfStream) {
    ostrel::test::TempDir dir;
    const std::string cert = dir / "k.crt", key = dir / "k.key";
    ASSERT_TRUE(ensureSelfSignedCertificate(cert, key));
    std::uint16_t backendPort = 0;
    const int backend = listenOnLoopback(backendPort);
    ASSERT_GE(backend, 0);
    setTlsBackendPort(backendPort);
    std::uint16_t httpsPort = 0;
    const auto front = openOnFreePort(httpsPort, cert, key, backendPort);
    ASSERT_TRUE(front);
    front->start();

    // A local process that dials the backend port itself is not the relay.
    const int intruder = connectTo(backendPort);
    ASSERT_GE(intruder, 0);
    ASSERT_TRUE(readable(backend, 2000));
    const int intruderSide = ::accept(backend, nullptr, nullptr);
    EXPECT_EQ(relayOriginOf(backendPort, "127.0.0.1", peerPortOf(intruderSide)), RelayOrigin::Unverified);
    EXPECT_EQ(relayOriginOf(backendPort + 1, "127.0.0.1", peerPortOf(intruderSide)), RelayOrigin::Direct);
    ::close(intruderSide);
    ::close(intruder);

    std::optional<RelayOrigin> originAfterClientEnd;
    std::optional<std::string> addressAfterClientEnd;
    std::pair<std::string, std::uint16_t> relay;
    std::thread server([&] {
        if (!readable(backend, 5000)) return;
        const int fd = ::accept(backend, nullptr, nullptr);
        relay = peerOf(fd);
        char buf[64];
        std::string got;
        while (readable(fd, 5000)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;  // the client has ended its side
            got.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow handler
        originAfterClientEnd = relayOriginOf(backendPort, relay.first, relay.second);
        addressAfterClientEnd = relayedClientAddress(relay.first, relay.second);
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
    SSL_shutdown(ssl);  // the client is done sending
    std::string reply;
    char buf[64];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    server.join();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(client);

    EXPECT_EQ(originAfterClientEnd, RelayOrigin::Relayed);
    EXPECT_EQ(addressAfterClientEnd, "127.0.0.1");
    EXPECT_EQ(reply, "answer to hello");
    // Once the backend has closed, the entry goes.
    EXPECT_NE(relay.first, "127.0.0.1");  // the local clients' address is not the relay's
    for (const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         relayedClientAddress(relay.first, relay.second) && std::chrono::steady_clock::now() < due;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(relayedClientAddress(relay.first, relay.second));
    front->stop();
    ::close(backend);
    setTlsBackendPort(0);
}

// A client that never finishes its handshake is cut once the handshake time
// is up, whether it sent nothing or only part of a ClientHello.
TEST(TlsFrontEnd, AnUnfinishedHandshakeIsCutAtItsTimeOut) {
    FrontEndRig rig(limitsWith(400, 60'000));
    const std::string partialHello("\x16\x03\x01\x02\x00\x01", 6);
    for (const std::string& sent : {std::string(), partialHello}) {
        SCOPED_TRACE(sent.size());
        const int fd = ostrel::test::dialFrom("127.0.0.1", rig.port);
        ASSERT_GE(fd, 0);
        const auto start = std::chrono::steady_clock::now();
        if (!sent.empty()) ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(ostrel::test::peerClosesWithin(fd, 5000));
        EXPECT_GE(msSince(start), 300);
        ::close(fd);
    }
    EXPECT_TRUE(rig.serves());
}

// Garbage instead of a ClientHello ends that connection at once; the front
// end goes on serving.
TEST(TlsFrontEnd, GarbageInsteadOfAClientHelloIsDropped) {
    FrontEndRig rig(limitsWith(30'000, 60'000));
    const std::string garbage[] = {
        "GET / HTTP/1.1\r\nHost: gateway\r\n\r\n",
        std::string(2048, '\xab'),
        std::string("\x16\x03\x01\xff\xff", 5) + std::string(4096, '\0'),  // a record longer than allowed
        std::string("\x80\x2e\x01\x00\x02", 5) + std::string(64, 'x'),    // an SSLv2-style hello
    };
    for (const auto& bytes : garbage) {
        SCOPED_TRACE(bytes.substr(0, 8));
        const int fd = ostrel::test::dialFrom("127.0.0.1", rig.port);
        ASSERT_GE(fd, 0);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(ostrel::test::peerClosesWithin(fd, 3000));
        ::close(fd);
    }
    EXPECT_TRUE(rig.serves());
}

// A connection with no traffic for the idle time is closed; traffic either
// way keeps it open.
TEST(TlsFrontEnd, IdleConnectionsCloseAndTrafficEitherWayKeepsThemOpen) {
    FrontEndRig rig(limitsWith(5000, 800));
    {
        auto quiet = rig.client();
        ASSERT_TRUE(quiet->connected());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(quiet->closedWithin(3000));
        EXPECT_GE(msSince(start), 700);
    }
    {
        auto talking = rig.client();
        ASSERT_TRUE(talking->connected());
        for (int i = 0; i < 8; ++i) {  // 1.6 s in all
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_TRUE(talking->send("k"));
            ASSERT_EQ(talking->receive(1), "k") << i;
        }
        EXPECT_TRUE(talking->closedWithin(3000));
    }
    {
        // Only the backend sends: eight bytes over 1.2 s all arrive.
        auto listening = rig.client();
        ASSERT_TRUE(listening->connected());
        ASSERT_TRUE(listening->send("tick"));
        EXPECT_EQ(listening->receive(8), "tttttttt");
        EXPECT_TRUE(listening->closedWithin(3000));
    }
}

// One address may hold only so many connections, all clients together only
// so many; a refused client is cut and others are still served.
TEST(TlsFrontEnd, PerAddressAndTotalLimitsRefuseOnlyTheExcess) {
    struct Step {
        const char* from;
        bool served;
    };
    struct Case {
        std::size_t total;
        std::size_t perAddress;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {100, 2, {{"127.0.0.1", true}, {"127.0.0.1", true}, {"127.0.0.1", false}, {"127.0.0.2", true}}},
        {3, 100, {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", true}, {"127.0.0.4", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        FrontEndRig rig(limitsWith(5000, 60'000, c.total, c.perAddress));
        std::vector<std::unique_ptr<TlsTestClient>> held;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.from);
            held.push_back(rig.client(step.from));
            EXPECT_EQ(held.back()->connected(), step.served);
        }
        // A closed connection frees its place.
        held.erase(held.begin());
        bool servedAgain = false;
        for (int i = 0; i < 100 && !servedAgain; ++i) {
            servedAgain = rig.serves(c.steps.front().from);
            if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(servedAgain);
    }
}

// A full handshake sends the certificates of the file, no more and no fewer:
// the server's own and those after it, or the lone one.
TEST(TlsFrontEnd, AFullHandshakeSendsTheCertificateFilesChainAsItIs) {
    const TestCert root("Test Root", nullptr);
    const TestCert issuer("Test Issuer", &root);
    const TestCert server("localhost", &issuer);
    struct Case {
        std::vector<const X509*> file;
        std::vector<std::string> served;
    };
    const std::vector<Case> cases{
        {{server.cert, issuer.cert}, {"/CN=localhost", "/CN=Test Issuer"}},
        {{server.cert}, {"/CN=localhost"}},
        {{root.cert}, {"/CN=Test Root"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served.front() + " and " + std::to_string(c.file.size() - 1) + " after it");
        ostrel::test::TempDir dir;
        EchoBackend backend;
        const std::string cert = dir / "k.crt", key = dir / "k.key";
        writePem(cert, c.file, nullptr);
        writePem(key, {}, c.file.front() == root.cert ? root.key : server.key);
        std::uint16_t port = 0;
        const auto front = openOnFreePort(port, cert, key, backend.port(), limitsWith(5000, 60'000));
        ASSERT_TRUE(front);
        front->start();
        TlsTestClient client(port);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(servedChain(client), c.served);
        ASSERT_TRUE(client.send("ping"));
        EXPECT_EQ(client.receive(4), "ping");
    }
}

// Small answers on a kept-alive connection leave at once: every connection a
// front end accepts sends without delay (TLS and plain alike).
TEST(TlsFrontEnd, AcceptedConnectionsSendWithoutDelay) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ostrel::test::TempDir dir;
        EchoBackend backend;
        std::string cert, key;
        if (tls) {
            cert = dir / "k.crt";
            key = dir / "k.key";
            ASSERT_TRUE(ensureSelfSignedCertificate(cert, key));
        }
        std::uint16_t port = 0;
        const auto front = openOnFreePort(port, cert, key, backend.port(), limitsWith(5000, 60'000));
        ASSERT_TRUE(front);
        front->start();
        std::unique_ptr<TlsTestClient> tlsClient;
        int plainClient = -1;
        int clientFd = -1;
        if (tls) {
            tlsClient = std::make_unique<TlsTestClient>(port);
            ASSERT_TRUE(tlsClient->connected());
            ASSERT_TRUE(tlsClient->send("ping"));
            ASSERT_EQ(tlsClient->receive(4), "ping");
            clientFd = tlsClient->fd();
        } else {
            plainClient = ostrel::test::dialFrom("127.0.0.1", port);
            ASSERT_GE(plainClient, 0);
            ASSERT_EQ(::send(plainClient, "ping", 4, MSG_NOSIGNAL), 4);
            char buf[4];
            ASSERT_TRUE(readable(plainClient, 10'000));
            ASSERT_EQ(::recv(plainClient, buf, sizeof buf, MSG_WAITALL), 4);
            clientFd = plainClient;
        }
        // Answered, so the front end has taken the connection over.
        sockaddr_in local{};
        socklen_t localLen = sizeof local;
        ASSERT_EQ(::getsockname(clientFd, reinterpret_cast<sockaddr*>(&local), &localLen), 0);
        const int served = ownEndOf(port, ntohs(local.sin_port));
        ASSERT_GE(served, 0);
        int noDelay = 0;
        socklen_t len = sizeof noDelay;
        ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
        EXPECT_NE(noDelay, 0);
        if (plainClient >= 0) ::close(plainClient);
    }
}

// Returning clients resume their TLS session, by ticket or by session id.
TEST(TlsFrontEnd, ReturningClientsResumeTheirSession) {
    FrontEndRig rig(limitsWith(5000, 60'000));
    struct Case {
        int maxVersion;
        bool tickets;
    };
    for (const Case c : {Case{TLS1_2_VERSION, true}, Case{TLS1_2_VERSION, false}, Case{0, true}}) {
        SCOPED_TRACE(testing::Message() << c.maxVersion << " tickets " << c.tickets);
        TlsTestClient::Options options;
        options.maxVersion = c.maxVersion;
        options.tickets = c.tickets;
        SSL_SESSION* session = nullptr;
        {
            TlsTestClient first(rig.port, options);
            ASSERT_TRUE(first.connected());
            EXPECT_FALSE(first.resumed());
            ASSERT_TRUE(first.send("x"));
            ASSERT_EQ(first.receive(1), "x");  // TLS 1.3 tickets arrive after the handshake
            session = first.session();
            first.finishSending();
        }
        options.resume = session;
        TlsTestClient second(rig.port, options);
        EXPECT_TRUE(second.resumed());
        SSL_SESSION_free(session);
    }
}

// Every loop makes full handshakes (each signs with a key of its own), and a
// session made on any loop resumes on every loop, by ticket or by session id.
TEST(TlsFrontEnd, SessionsFromAnyLoopResumeOnEveryLoop) {
    const std::size_t loops = TlsFrontEnd::threadCount();
    struct Case {
        int maxVersion;
        bool tickets;
    };
    for (const Case c : {Case{TLS1_2_VERSION, true}, Case{TLS1_2_VERSION, false}, Case{0, true}}) {
        SCOPED_TRACE(testing::Message() << c.maxVersion << " tickets " << c.tickets);
        FrontEndRig rig(limitsWith(5000, 60'000));
        // All held open, so each new connection goes to a loop with the fewest:
        // `loops` in a row, one to every loop.
        std::vector<std::unique_ptr<TlsTestClient>> held;
        const auto connect = [&](SSL_SESSION* resume) {
            TlsTestClient::Options options;
            options.maxVersion = c.maxVersion;
            options.tickets = c.tickets;
            options.resume = resume;
            auto& client = held.emplace_back(std::make_unique<TlsTestClient>(rig.port, options));
            // An answer also means that a TLS 1.3 ticket has arrived.
            return client->connected() && client->send("x") && client->receive(1) == "x";
        };
        std::vector<SSL_SESSION*> sessions;
        for (std::size_t i = 0; i < loops; ++i) {
            ASSERT_TRUE(connect(nullptr));
            EXPECT_FALSE(held.back()->resumed());
            sessions.push_back(held.back()->session());
        }
        for (std::size_t s = 0; s < loops; ++s) {
            for (std::size_t k = 0; k < loops; ++k) {
                SCOPED_TRACE(testing::Message() << "session " << s << " connection " << k);
                EXPECT_TRUE(connect(sessions[s]));
                EXPECT_TRUE(held.back()->resumed());
            }
        }
        for (SSL_SESSION* s : sessions) SSL_SESSION_free(s);
    }
}

// Stop ends every connection, whatever it is waiting for, and returns soon.
TEST(TlsFrontEnd, StopClosesOpenConnectionsWithoutWaitingOnThem) {
    FrontEndRig rig(limitsWith(60'000, 60'000));
    ASSERT_TRUE(rig.front);
    const int handshaking = ostrel::test::dialFrom("127.0.0.1", rig.port);
    ASSERT_GE(handshaking, 0);
    auto idle = rig.client();
    auto waiting = rig.client();  // a request the backend never answers
    auto draining = rig.client();  // ended its side, its answer still due
    ASSERT_TRUE(idle->connected() && waiting->connected() && draining->connected());
    ASSERT_TRUE(waiting->send("hold"));
    ASSERT_TRUE(draining->send("hold"));
    draining->finishSending();
    // Both held requests have reached the backend: their relays are up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rig.backend.relays().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rig.backend.relays().size(), 2u);

    const auto start = std::chrono::steady_clock::now();
    rig.front->stop();
    EXPECT_LT(msSince(start), 2000);
    EXPECT_TRUE(ostrel::test::peerClosesWithin(handshaking, 2000));
    EXPECT_TRUE(idle->closedWithin(2000));
    EXPECT_TRUE(waiting->closedWithin(2000));
    EXPECT_TRUE(draining->closedWithin(2000));
    ::close(handshaking);
    EXPECT_LT(ostrel::test::dialFrom("127.0.0.1", rig.port), 0);  // nothing listens any more
    const auto relays = rig.backend.relays();
    EXPECT_EQ(relays.size(), 2u);
    for (const auto& [address, port] : relays) EXPECT_FALSE(relayedClientAddress(address, port)) << port;
}

// On a gateway's stop the web server ends first: an answer it wrote just
// before still reaches its client, while idle clients are closed at once.
TEST(TlsFrontEnd, StopWithAGraceDeliversTheAnswerTheBackendWroteBeforeItClosed) {
    FrontEndRig rig(limitsWith(60'000, 60'000));
    ASSERT_TRUE(rig.front);
    auto idle = rig.client();
    auto answered = rig.client();
    ASSERT_TRUE(idle->connected() && answered->connected());
    ASSERT_TRUE(answered->send("ping"));
    ASSERT_EQ(answered->receive(4), "ping");  // its relay is up
    rig.front->stopAccepting();
    ASSERT_TRUE(answered->send("last"));
    auto stopping = std::async(std::launch::async, [&rig] { rig.front->stop(std::chrono::seconds(30)); });
    EXPECT_TRUE(idle->closedWithin(10'000));
    EXPECT_EQ(answered->receiveAll().size(), kLastAnswerBytes);
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);  // not the whole grace
}

// The web server limits connections per peer address and sees the relay's: the
// relay spreads its connections over loopback sources so that none carries more
// than its share, and never uses the local clients' 127.0.0.1.
TEST(TlsFrontEnd, RelayedConnectionsAreSpreadOverLoopbackSources) {
    auto limits = limitsWith(5000, 60'000, 6, 6);
    limits.relayConnectionsPerSource = 2;
    FrontEndRig rig(limits);
    setTlsBackendPort(rig.backend.port());
    std::vector<std::unique_ptr<TlsTestClient>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(rig.client());
        ASSERT_TRUE(held.back()->connected() && held.back()->send("ping") && held.back()->receive(4) == "ping") << i;
    }
    std::map<std::string, int> perSource;
    for (const auto& [address, port] : rig.backend.relays()) {
        ++perSource[address];
        EXPECT_EQ(relayedClientAddress(address, port), "127.0.0.1");
        EXPECT_EQ(relayOriginOf(rig.backend.port(), address, port), RelayOrigin::Relayed);
        EXPECT_EQ(relayOriginOf(rig.backend.port(), "127.0.0.1", port), RelayOrigin::Unverified);
    }
    EXPECT_EQ(perSource.size(), 3u);
    for (const auto& [address, count] : perSource) {
        EXPECT_TRUE(address.starts_with("127.") && address != "127.0.0.1") << address;
        EXPECT_EQ(count, 2) << address;
    }
    setTlsBackendPort(0);
}

namespace {

// Reads until the peer closes, each read waiting at most `ms`; what came.
std::string readUntilClosed(int fd, int ms) {
    std::string got;
    char buf[65536];
    while (readable(fd, ms)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

// Without TLS the relay writes to a socket at once while nothing waits for it:
// what a socket does not take must still follow, whole and in order, either way.
TEST(TlsFrontEnd, APlainFrontEndRelaysMoreThanTheSocketsHoldEitherWay) {
    EchoBackend backend;
    std::uint16_t port = 0;
    const auto front = openOnFreePort(port, std::string(), std::string(), backend.port(), limitsWith(5000, 60'000));
    ASSERT_TRUE(front);
    front->start();

    // Towards the web server: echoed back while the client is still sending.
    const int echo = ostrel::test::dialFrom("127.0.0.1", port);
    ASSERT_GE(echo, 0);
    std::string request(8 << 20, '\0');
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>('a' + i % 23);
    auto sending = std::async(std::launch::async, [&] {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(echo, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(echo, SHUT_WR);
        return sent;
    });
    std::string echoed;
    char buf[65536];
    while (echoed.size() < request.size() && readable(echo, 10'000)) {
        const ssize_t n = ::recv(echo, buf, sizeof buf, 0);
        if (n <= 0) break;
        echoed.append(buf, static_cast<std::size_t>(n));
    }
    // A relay that stalls fails the test instead of leaving the sender blocked.
    if (echoed.size() < request.size()) ::shutdown(echo, SHUT_RDWR);
    EXPECT_EQ(sending.get(), request.size());
    EXPECT_TRUE(echoed == request) << echoed.size() << " of " << request.size() << " bytes came back as sent";
    ::close(echo);

    // Towards the client: the web server's large answer, then its close.
    const int answered = ostrel::test::dialFrom("127.0.0.1", port);
    ASSERT_GE(answered, 0);
    ASSERT_EQ(::send(answered, "last", 4, MSG_NOSIGNAL), 4);
    const std::string answer = readUntilClosed(answered, 10'000);
    EXPECT_EQ(answer.size(), kLastAnswerBytes);
    EXPECT_EQ(answer.find_first_not_of('a'), std::string::npos);
    ::close(answered);
    front->stop();
}

// A refusal's log line names what the port serves: plain HTTP or HTTPS.
TEST(TlsFrontEnd, ARefusalsLogLineNamesWhatThePortServes) {
    struct Case {
        bool tls;
        std::size_t total;
        std::size_t perAddress;
        const char* line;
    };
    const Case cases[] = {
        {false, 1, 64, "warning [TlsFrontEnd] Refusing HTTP connections: 1 are open (limit 1); 1 refused since the last "
                       "report."},
        {false, 64, 1, "warning [TlsFrontEnd] Refusing HTTP connections from 127.0.0.1: it holds 1 (limit per address "
                       "1); 1 refused since the last report."},
        {true, 1, 64, "warning [TlsFrontEnd] Refusing HTTPS connections: 1 are open (limit 1); 1 refused since the last "
                      "report."},
        {true, 64, 1, "warning [TlsFrontEnd] Refusing HTTPS connections from 127.0.0.1: it holds 1 (limit per address "
                      "1); 1 refused since the last report."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        ostrel::test::TempDir dir;
        const std::string cert = dir / "k.crt", key = dir / "k.key";
        if (c.tls) ASSERT_TRUE(ensureSelfSignedCertificate(cert, key));
        EchoBackend backend;
        std::uint16_t port = 0;
        const auto front = openOnFreePort(port, c.tls ? cert : std::string(), c.tls ? key : std::string(),
                                          backend.port(), limitsWith(30'000, 60'000, c.total, c.perAddress));
        ASSERT_TRUE(front);
        front->start();
        if (c.tls) {
            TlsTestClient held(port);
            ASSERT_TRUE(held.connected() && held.send("ping") && held.receive(4) == "ping");
            TlsTestClient refused(port);
            EXPECT_FALSE(refused.connected());
        } else {
            const int held = ostrel::test::dialFrom("127.0.0.1", port);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::send(held, "ping", 4, MSG_NOSIGNAL), 4);
            char buf[4];
            ASSERT_TRUE(readable(held, 30'000));
            ASSERT_EQ(::recv(held, buf, sizeof buf, MSG_WAITALL), 4);
            // The refused socket is closed once its refusal is logged.
            const int refused = ostrel::test::dialFrom("127.0.0.1", port);
            ASSERT_GE(refused, 0);
            EXPECT_EQ(readUntilClosed(refused, 30'000), "");
            ::close(refused);
            ::close(held);
        }
        EXPECT_EQ(log.count(c.line), 1) << log.countContaining("Refusing");
        front->stop();
    }
}

// Towards a TLS client the relay also writes at once while nothing waits for
// it: when the socket takes only part of a record, the rest must still follow
// whole and in order.
TEST(TlsFrontEnd, AnAnswerLargerThanTheSocketsHoldReachesATlsClientWholeAndInOrder) {
    FrontEndRig rig(limitsWith(5000, 60'000));
    TlsTestClient::Options options;
    options.receiveBuffer = 4096;  // the relay's writes find the socket full again and again
    auto client = std::make_unique<TlsTestClient>(rig.port, options);
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->send("pattern"));
    const std::string answer = client->receiveAll();
    EXPECT_EQ(answer.size(), kLastAnswerBytes);
    EXPECT_TRUE(answer == patternOf(kLastAnswerBytes)) << "the answer came changed";
    // Ended as soon as the last byte was out, not by the flush time-out.
    EXPECT_TRUE(client->closeNotifyReceived());
}

// An upload the web server refuses with an answer read to its close, while
// the client still owes most of the body: once the answer is out, the
// connection lingers and drops what still comes, so the client's further
// bytes are taken, not met with a reset that could cost it the answer.
TEST(TlsFrontEnd, ARefusedUploadsAnswerIsFollowedByLingeringNotAReset) {
    registerUploadRoute("POST", "/refused-upload");
    const std::string head = "HTTP/1.1 413 Content Too Large\r\ncontent-type: text/plain\r\n\r\n";
    const std::string relayedHead = "HTTP/1.1 413 Content Too Large\r\ncontent-type: text/plain\r\nConnection: close\r\n\r\n";
    const std::string body = "too large";
    std::uint16_t backendPort = 0;
    const int listening = listenOnLoopback(backendPort);
    std::promise<void> headRead;
    // The web server: the refusal's head, then (once the client has it) its body and the close.
    std::jthread server([&, done = headRead.get_future()]() mutable {
        if (!readable(listening, 20'000)) return;
        const int c = ::accept(listening, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos && readable(c, 20'000)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        done.wait_for(std::chrono::seconds(20));
        ::send(c, body.data(), body.size(), MSG_NOSIGNAL);
        ::close(c);
    });

    ostrel::test::TempDir dir;
    const std::string cert = dir / "k.crt", key = dir / "k.key";
    ASSERT_TRUE(ensureSelfSignedCertificate(cert, key));
    std::uint16_t port = 0;
    const auto front = openOnFreePort(port, cert, key, backendPort, limitsWith(5000, 60'000));
    ASSERT_TRUE(front);
    front->start();
    TlsTestClient client(port, {});
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("POST /refused-upload HTTP/1.1\r\nHost: gw\r\nContent-Length: 1000000\r\n\r\n" +
                            std::string(1000, 'b')));
    EXPECT_EQ(client.receive(relayedHead.size()), relayedHead);
    headRead.set_value();
    EXPECT_EQ(client.receiveAll(), body);
    EXPECT_TRUE(client.closeNotifyReceived());

    // More of the body: a lingering connection takes it; a closed one answers with a reset.
    EXPECT_TRUE(client.send(std::string(4000, 'b')));
    const auto tcpState = [fd = client.fd()] {
        tcp_info info{};
        socklen_t len = sizeof info;
        return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? int{info.tcpi_state} : -1;
    };
    // Until the front end's side has acknowledged the bytes, or reset.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int queued = 1; ::ioctl(client.fd(), TIOCOUTQ, &queued) == 0 && queued > 0 && tcpState() != TCP_CLOSE &&
                         std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    EXPECT_NE(tcpState(), TCP_CLOSE) << "the front end reset the connection";
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(client.fd(), SOL_SOCKET, SO_ERROR, &error, &len);
    EXPECT_EQ(error, 0);
    front->stop();
    server.join();
    ::close(listening);
}

// A client may not start a new handshake inside its connection: each one costs
// the server a full key exchange, and the relay's data would have to wait on it.
TEST(TlsFrontEnd, AClientStartedRenegotiationIsRefusedAndTheServerGoesOn) {
    FrontEndRig rig(limitsWith(5000, 60'000));
    TlsTestClient::Options options;
    options.maxVersion = TLS1_2_VERSION;
    TlsTestClient client(rig.port, options);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("ping"));
    ASSERT_EQ(client.receive(4), "ping");
    ASSERT_EQ(SSL_renegotiate(client.ssl()), 1);
    EXPECT_NE(SSL_do_handshake(client.ssl()), 1) << "the renegotiation went through";
    ERR_clear_error();
    EXPECT_TRUE(rig.serves());
}

// An upgraded connection carries bulk both ways at once over TLS: the relay's
// writes to the client find its socket full while the client's records, a
// key update among them, keep coming; every byte comes back once and in order.
TEST(TlsFrontEnd, AnUpgradedConnectionEchoesBulkBothWaysAtOnceOverTls) {
    for (const int version : {0, TLS1_2_VERSION}) {
        SCOPED_TRACE(version == 0 ? "newest" : "1.2");
        FrontEndRig rig(limitsWith(5000, 60'000));
        TlsTestClient::Options options;
        options.maxVersion = version;
        options.receiveBuffer = 16384;
        TlsTestClient client(rig.port, options);
        ASSERT_TRUE(client.connected());
        std::string sending = "GET /ws HTTP/1.1\r\nHost: gw\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        for (std::size_t i = 0; i < (8u << 20); ++i) sending.push_back(static_cast<char>((i * 131 + i / 4099) % 251));
        SSL* ssl = client.ssl();
        ::fcntl(client.fd(), F_SETFL, ::fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
        std::string got;
        std::size_t sent = 0;
        bool keyUpdated = version != 0;
        char buf[16384];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < sending.size() && std::chrono::steady_clock::now() < until) {
            bool progress = false;
            if (sent < sending.size()) {
                const int n = SSL_write(ssl, sending.data() + sent, static_cast<int>(std::min<std::size_t>(16384, sending.size() - sent)));
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    progress = true;
                } else {
                    const int e = SSL_get_error(ssl, n);
                    ASSERT_TRUE(e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) << "write failed: " << e;
                }
                if (!keyUpdated && sent > sending.size() / 2) keyUpdated = SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1;
            }
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                progress = true;
            } else {
                const int e = SSL_get_error(ssl, n);
                ASSERT_TRUE(e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) << "read failed: " << e << " at " << got.size();
            }
            if (!progress) {
                pollfd p{client.fd(), static_cast<short>(POLLIN | (sent < sending.size() ? POLLOUT : 0)), 0};
                ::poll(&p, 1, 1000);
            }
        }
        EXPECT_TRUE(keyUpdated);
        EXPECT_EQ(got.size(), sending.size());
        EXPECT_TRUE(got == sending) << "the echo came changed";
    }
}
