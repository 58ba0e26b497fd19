// Backend connections kept between clients of one address: what the client
// sees, what the web server sees, and which connections are never kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AsciiText.h"
#include "support/Eventually.h"
#include "support/Process.h"
#include "tls/FrontEndOnFreePort.h"
#include "tls/TlsCertificate.h"
#include "tls/TlsFrontEnd.h"
#include "tls/LoopbackSockets.h"
#include "tls/TlsTestClient.h"

using namespace ostrel::tls;
using ostrel::test::eventually;
using ostrel::test::readable;
using ostrel::test::TlsTestClient;

namespace keptbackend {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);
// Far more than the front end queues for a client and the loopback socket buffers hold.
constexpr std::size_t kLargeReply = 32u << 20;

// The web server's replies: its keep-alive form, and for a request that
// closes the connection its "connection: close" line after the length.
std::string reply(const std::string& body, bool closing, bool head = false) {
    return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) + "\r\n" +
           (closing ? "connection: close\r\n" : "") + "content-type: text/plain\r\nserver: stand-in\r\n\r\n" +
           (head ? "" : body);
}

// One request as the web server reads it: head, then a Content-Length body.
struct Request {
    std::string method, path, head;
    bool closing = false;
};

// A web server stand-in that keeps connections open as the real one does.
// By path: "/chunked" answers chunked, "/extra" sends bytes after its reply,
// "/says-close" says "connection: close" on a connection it keeps,
// "/vanish" closes without a reply, "/then-close" replies and then closes,
// "/large" answers with more than any socket buffer holds; anything else
// echoes its path.
class HttpBackend {
public:
    HttpBackend() {
        fd_ = ostrel::test::listenOnLoopback(port_, 64);
        thread_ = std::thread([this] { run(); });
    }
    ~HttpBackend() {
        stop_ = true;
        thread_.join();
        for (auto& t : served_) t.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

    struct Seen {
        std::string relayAddress;
        std::uint16_t relayPort = 0;
        std::string bytes;                 // everything that arrived on the connection
        std::vector<std::string> clients;  // the registered client of each request, at the time
        bool closed = false;
    };
    std::vector<Seen> connections() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& s : seen_) n += s.clients.size();
        return n;
    }
    // Waits until every connection so far has ended.
    bool allClosedWithin(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] {
            return std::all_of(seen_.begin(), seen_.end(), [](const Seen& s) { return s.closed; });
        });
    }

private:
    void run() {
        while (!stop_) {
            if (!readable(fd_, 50)) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            auto [address, port] = ostrel::test::peerOf(c);
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(Seen{std::move(address), port, {}, {}, false});
                index = seen_.size() - 1;
            }
            served_.emplace_back([this, c, index] { serve(c, index); });
        }
    }

    void serve(int c, std::size_t index) {
        std::string pending;
        char buf[4096];
        bool open = true;
        while (open && !stop_) {
            if (!readable(c, 50)) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            Seen snapshot;
            {
                std::lock_guard lock(mutex_);
                seen_[index].bytes.append(buf, static_cast<std::size_t>(n));
                snapshot = seen_[index];
            }
            std::size_t end;
            while (open && (end = pending.find("\r\n\r\n")) != std::string::npos) {
                Request r = parse(pending.substr(0, end + 4));
                pending.erase(0, end + 4);
                {
                    std::lock_guard lock(mutex_);
                    seen_[index].clients.push_back(
                        relayedClientAddress(snapshot.relayAddress, snapshot.relayPort).value_or("-"));
                }
                open = answer(c, r);
            }
        }
        ::close(c);
        std::lock_guard lock(mutex_);
        seen_[index].closed = true;
        changed_.notify_all();
    }

    static Request parse(const std::string& head) {
        Request r;
        r.head = head;
        const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        r.method = head.substr(0, sp1);
        r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string lower = ostrel::platform::lowerAscii(head);
        r.closing = lower.find("\r\nconnection: close\r\n") != std::string::npos || lower.find("http/1.0\r\n") != std::string::npos;
        return r;
    }

    // False once the connection is to close.
    static bool answer(int c, const Request& r) {
        std::string out;
        if (r.path == "/vanish") return false;
        if (r.path == "/chunked") {
            out = std::string("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n") + (r.closing ? "connection: close\r\n" : "") +
                  "\r\n5\r\nhello\r\n0\r\n\r\n";
        } else if (r.path == "/large") {
            out = reply(std::string(kLargeReply, 'x'), r.closing);
        } else if (r.path == "/says-close") {
            out = reply("shared", true);
        } else {
            out = reply("got " + r.path, r.closing, r.method == "HEAD");
            if (r.path == "/extra") out += "JUNK";
        }
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        return !r.closing && r.path != "/then-close";
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> served_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

struct Rig {
    ostrel::test::TempDir dir;
    HttpBackend backend;
    std::uint16_t port = 0;
    std::unique_ptr<TlsFrontEnd> front;

    Rig() {
        const std::string cert = dir / "k.crt", key = dir / "k.key";
        EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
        front = ostrel::test::openOnFreePort(port, cert, key, backend.port());
        if (front) front->start();
    }
    // One client connection: sends `request` (in pieces when given several) and reads until it closes.
    std::string exchange(const std::vector<std::string>& pieces, const std::string& source = "127.0.0.1") {
        TlsTestClient::Options options;
        options.source = source;
        TlsTestClient c(port, options);
        if (!c.connected()) return "<no connection>";
        for (const auto& piece : pieces) c.send(piece);
        std::string got = c.receiveAll();
        if (!c.closedWithin(5000)) got += "<open>";
        return got;
    }
    std::string get(const std::string& path, const std::string& source = "127.0.0.1") {
        return exchange({"GET " + path + " HTTP/1.1\r\nHost: gw\r\nConnection: close\r\n\r\n"}, source);
    }
};

std::size_t loops() { return TlsFrontEnd::threadCount(); }


// How many of the web server's connections so far are still registered by the relay.
std::size_t registered(HttpBackend& backend) {
    std::size_t n = 0;
    for (const auto& s : backend.connections()) n += relayedClientAddress(s.relayAddress, s.relayPort).has_value();
    return n;
}


// What a connection that later clients used may carry: at most one earlier
// request, whole and in the keep-alive form, then only the later clients' requests.
bool onlyOneRequestBeforeLaterOnes(const std::string& bytes) {
    const std::string earlier = "GET /p HTTP/1.1\r\nHost: gw\r\n\r\n";
    const std::string later = "GET /later HTTP/1.1\r\nHost: gw\r\n\r\n";
    const std::size_t start = bytes.starts_with(earlier) ? earlier.size() : 0;
    if (bytes.size() == start || (bytes.size() - start) % later.size() != 0) return false;
    for (std::size_t at = start; at < bytes.size(); at += later.size())
        if (bytes.compare(at, later.size(), later) != 0) return false;
    return true;
}

}  // namespace

// A client's only request that closes its connection gets the web server's
// closing reply, byte for byte, and the backend connection then serves later
// clients of the same address (at most one per event loop is ever opened),
// under the same registration; another address never shares it.
TEST(KeptBackend, ClosingRequestsShareBackendConnectionsPerAddressOnly) {
    Rig rig;
    ASSERT_TRUE(rig.front);
    const std::size_t rounds = 3 * loops();
    for (std::size_t i = 0; i < rounds; ++i) {
        ASSERT_EQ(rig.get("/a"), reply("got /a", true));
        ASSERT_EQ(rig.exchange({"HEAD /h HTTP/1.1\r\nHost: gw\r\nConnection: close\r\n\r\n"}), reply("got /h", true, true));
    }
    auto seen = rig.backend.connections();
    EXPECT_LE(seen.size(), loops());
    std::size_t requests = 0;
    for (const auto& s : seen) {
        requests += s.clients.size();
        for (const auto& client : s.clients) EXPECT_EQ(client, "127.0.0.1");
        // The web server was asked to keep the connection.
        EXPECT_EQ(s.bytes.find("Connection"), std::string::npos);
    }
    EXPECT_EQ(requests, 2 * rounds);

    const std::size_t before = seen.size();
    for (std::size_t i = 0; i < rounds; ++i) ASSERT_EQ(rig.get("/b", "127.0.0.2"), reply("got /b", true));
    seen = rig.backend.connections();
    EXPECT_GT(seen.size(), before);
    EXPECT_LE(seen.size(), before + loops());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        for (const auto& client : seen[i].clients) EXPECT_EQ(client, i < before ? "127.0.0.1" : "127.0.0.2");
    }
}

// Whatever the front end has not framed itself, exactly one request and one
// reply, never goes back to the pool: no byte of such a client reaches a
// connection that a later client uses, and none it sent after its request
// reaches the web server at all.
TEST(KeptBackend, ConnectionsCarryingAnythingElseAreNeverKept) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;  // what the client gets; empty: not checked
    };
    const std::string close = "Connection: close\r\n\r\n";
    const std::vector<Case> cases = {
        {"pipelined", {"GET /p HTTP/1.1\r\nHost: gw\r\n" + close + "GET /second HTTP/1.1\r\nHost: gw\r\n\r\n"},
         reply("got /p", true)},
        {"more after the request", {"GET /p HTTP/1.1\r\nHost: gw\r\n" + close, "GET /second HTTP/1.1\r\n\r\n"}, ""},
        {"partial head", {"GET /p HTTP/1.1\r\nHost: gw\r\n", close}, reply("got /p", true)},
        {"body", {"POST /p HTTP/1.1\r\nContent-Length: 4\r\n" + close + "abcd"}, reply("got /p", true)},
        {"chunked body", {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + close + "0\r\n\r\n"}, ""},
        {"both lengths", {"POST /p HTTP/1.1\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n" + close + "0\r\n\r\n"}, ""},
        {"upgrade", {"GET /p HTTP/1.1\r\nUpgrade: websocket\r\n" + close}, ""},
        {"expect", {"GET /p HTTP/1.1\r\nExpect: 100-continue\r\n" + close}, ""},
        {"http/1.0", {"GET /p HTTP/1.0\r\n" + close}, ""},
        {"other close spelling", {"GET /p HTTP/1.1\r\nConnection: Close\r\n\r\n", "GET /second HTTP/1.1\r\n" + close}, ""},
        {"malformed", {"GET /p HTTP/1.1\r\nBad Header\r\n" + close}, ""},
        {"chunked reply", {"GET /chunked HTTP/1.1\r\n" + close}, ""},
        {"bytes after the reply", {"GET /extra HTTP/1.1\r\n" + close}, reply("got /extra", true)},
        {"reply that says close", {"GET /says-close HTTP/1.1\r\n" + close}, reply("shared", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.front);
        const std::string got = rig.exchange(c.pieces);
        if (!c.expected.empty()) EXPECT_EQ(got, c.expected);
        EXPECT_EQ(got.find("<open>"), std::string::npos);
        for (std::size_t i = 0; i < 2 * loops(); ++i) ASSERT_EQ(rig.get("/later"), reply("got /later", true));
        std::size_t reused = 0;
        for (const auto& seen : rig.backend.connections()) {
            if (seen.bytes.find("/later") == std::string::npos) continue;
            EXPECT_TRUE(onlyOneRequestBeforeLaterOnes(seen.bytes)) << seen.bytes;
            reused += seen.clients.size() > 1;
        }
        EXPECT_GT(reused, 0u);
    }
}

// A kept connection that the web server closes is not used again; a request
// written to one that then closes without a reply is neither sent again nor
// answered, as when the web server fails today.
TEST(KeptBackend, AKeptConnectionThatEndsLosesOrRepeatsNoRequest) {
    Rig rig;
    ASSERT_TRUE(rig.front);
    for (std::size_t i = 0; i < 2 * loops(); ++i) {
        ASSERT_EQ(rig.get("/then-close"), reply("got /then-close", true));
        // Once the relay has seen the close (a close crossing a new request is the race every relay has).
        ASSERT_TRUE(rig.backend.allClosedWithin(kDeadline));
        ASSERT_TRUE(eventually([&] { return registered(rig.backend) == 0; }));
    }
    for (std::size_t i = 0; i < 2 * loops(); ++i) ASSERT_EQ(rig.get("/a"), reply("got /a", true));
    const std::size_t warm = rig.backend.requests();
    for (std::size_t i = 0; i < 2 * loops(); ++i) EXPECT_EQ(rig.get("/vanish"), "");
    ASSERT_EQ(rig.get("/after"), reply("got /after", true));
    std::size_t vanish = 0;
    for (const auto& s : rig.backend.connections()) {
        for (std::size_t at = 0; (at = s.bytes.find("/vanish", at)) != std::string::npos; ++at) ++vanish;
    }
    EXPECT_EQ(vanish, 2 * loops());
    EXPECT_EQ(rig.backend.requests(), warm + 2 * loops() + 1);
}

// Kept connections close after a short idle time and on stop, and their
// registrations go with them.
TEST(KeptBackend, KeptConnectionsCloseWhenIdleAndOnStop) {
    Rig rig;
    ASSERT_TRUE(rig.front);
    for (std::size_t i = 0; i < loops(); ++i) ASSERT_EQ(rig.get("/a"), reply("got /a", true));
    EXPECT_GT(registered(rig.backend), 0u);  // kept, under their registration
    ASSERT_TRUE(rig.backend.allClosedWithin(kDeadline));
    EXPECT_TRUE(eventually([&] { return registered(rig.backend) == 0; }));

    for (std::size_t i = 0; i < loops(); ++i) ASSERT_EQ(rig.get("/b"), reply("got /b", true));
    EXPECT_GT(registered(rig.backend), 0u);
    rig.front->stop();
    EXPECT_EQ(registered(rig.backend), 0u);
    EXPECT_TRUE(rig.backend.allClosedWithin(kDeadline));
}

// A client that resets its connection while its reply is held back (it
// stopped reading) is gone: the rest of the reply is read off the web
// server's connection at once, not left until the drain deadline, whether
// the front end frames the reply or relays it.
TEST(KeptBackend, AClientResetDuringAHeldBackReplyFreesTheWebServersConnection) {
    for (const char* connection : {"close", "keep-alive"}) {
        SCOPED_TRACE(connection);
        Rig rig;
        ASSERT_TRUE(rig.front);
        // The reset meets the front end reading or writing, as it happens: a few tries see both.
        for (int i = 0; i < 8; ++i) {
            TlsTestClient c(rig.port, {});
            ASSERT_TRUE(c.connected());
            ASSERT_TRUE(c.send(std::string("GET /large HTTP/1.1\r\nHost: gw\r\nConnection: ") + connection + "\r\n\r\n"));
            ASSERT_FALSE(c.receive(1000).empty());
            // Disconnecting a TCP socket resets it: no close_notify, no FIN.
            sockaddr unspec{};
            unspec.sa_family = AF_UNSPEC;
            ::connect(c.fd(), &unspec, sizeof unspec);
        }
        // The web server's connection ends once the rest is read: closed by the
        // relay, or kept and then closed when its idle time is up.
        EXPECT_TRUE(rig.backend.allClosedWithin(kDeadline));
    }
}

// A framed reply far larger than a slow client's socket takes goes out with
// its head first and whole, through every pause of the web server's side, and
// the connection then ends with close_notify at once, not at a time-out.
TEST(KeptBackend, ALargeFramedReplyReachesASlowClientWholeAndThenTheConnectionCloses) {
    Rig rig;
    ASSERT_TRUE(rig.front);
    TlsTestClient::Options options;
    options.receiveBuffer = 4096;  // the front end's writes find the socket full again and again
    TlsTestClient c(rig.port, options);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("GET /large HTTP/1.1\r\nHost: gw\r\nConnection: close\r\n\r\n"));
    const std::string got = c.receiveAll();
    EXPECT_EQ(got.size(), reply(std::string(kLargeReply, 'x'), true).size());
    EXPECT_TRUE(got == reply(std::string(kLargeReply, 'x'), true)) << "the reply came changed";
    EXPECT_TRUE(c.closeNotifyReceived());
}

}  // namespace keptbackend
