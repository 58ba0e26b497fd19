// The front ends (plain and TLS) run on the loops of a host of the test's
// own, whose loops also serve its backend port, as the web server's do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.h"
#include "tls/LoopbackSockets.h"
#include "tls/TlsCertificate.h"
#include "tls/TlsFrontEnd.h"
#include "tls/TlsTestClient.h"

using namespace ostrel::tls;
using ostrel::test::TlsTestClient;

namespace {

constexpr std::size_t kHostStopAnswerBytes = 16 << 20;  // more than the sockets between hold

// Bytes that show any loss, repeat or reordering of a part.
std::string answerPattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i / 7 + i) % 23);
    return bytes;
}

// One thread per loop, each with its own listener of one shared loopback port
// (the kernel picks the listener of each new connection). A connection is
// echoed by the loop that accepted it, its index first ("2:ping"); "last"
// makes a thread of its own send answerPattern(kHostStopAnswerBytes) and close, as a
// stopping web server's last answer.
class HostWithBackendLoops : public ILoopHost {
public:
    explicit HostWithBackendLoops(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) loops_.push_back(std::make_unique<Loop>());
        for (std::size_t i = 0; i < n; ++i) {
            Loop& l = *loops_[i];
            l.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const int one = 1;
            ::setsockopt(l.listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port_);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            EXPECT_EQ(::bind(l.listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
            EXPECT_EQ(::listen(l.listener, 64), 0);
            ::getsockname(l.listener, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
            l.epoll = ::epoll_create1(EPOLL_CLOEXEC);
            l.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            add(l, l.listener);
            add(l, l.wake);
        }
    }
    // `onAccept` is called on the accepting loop's thread, as the web server's new-connection advice is.
    void start(std::function<void(const std::string& peerIp, std::size_t loop)> onAccept) {
        onAccept_ = std::move(onAccept);
        for (std::size_t i = 0; i < loops_.size(); ++i) loops_[i]->thread = std::thread([this, i] { run(i); });
    }
    // Ends the loops as the web server's end on its stop; sockets stay open.
    void stopLoops() {
        stop_ = true;
        for (auto& l : loops_) {
            poke(*l);
            if (l->thread.joinable()) l->thread.join();
        }
    }
    ~HostWithBackendLoops() override {
        stopLoops();
        for (auto& t : writers_) t.join();
        for (auto& l : loops_) {
            for (const auto& [fd, unused] : l->connections) ::close(fd);
            if (l->watched >= 0) ::close(l->watched);
            ::close(l->listener);
            ::close(l->wake);
            ::close(l->epoll);
        }
    }

    std::uint16_t port() const { return port_; }
    int rounds(std::size_t loop) const { return loops_[loop]->rounds.load(); }
    bool watching(std::size_t loop) {
        std::lock_guard lock(loops_[loop]->mutex);
        return loops_[loop]->watched >= 0 || loops_[loop]->toWatch >= 0;
    }

    std::size_t loopCount() const override { return loops_.size(); }
    void watch(std::size_t loop, int fd, std::function<void()> ready) override {
        Loop& l = *loops_[loop];
        {
            std::lock_guard lock(l.mutex);
            l.toWatch = fd;
            l.ready = std::move(ready);
        }
        poke(l);
    }
    void unwatch(std::size_t loop) override {
        Loop& l = *loops_[loop];
        {
            std::lock_guard lock(l.mutex);
            l.toUnwatch = true;
        }
        poke(l);
    }

private:
    struct Loop {
        int listener = -1, epoll = -1, wake = -1;
        std::thread thread;
        std::mutex mutex;  // the watch requests
        int toWatch = -1;
        bool toUnwatch = false;
        int watched = -1;
        std::function<void()> ready;
        std::map<int, std::string> connections;  // this loop's thread only
        std::atomic<int> rounds{0};
    };

    static void add(Loop& l, int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(l.epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    static void poke(Loop& l) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(l.wake, &one, sizeof one);
    }

    void run(std::size_t index) {
        Loop& l = *loops_[index];
        std::function<void()> ready;
        while (!stop_) {
            epoll_event events[16];
            const int n = ::epoll_wait(l.epoll, events, 16, -1);
            {
                std::lock_guard lock(l.mutex);
                if (l.toWatch >= 0) {
                    l.watched = l.toWatch;
                    l.toWatch = -1;
                    ready = l.ready;
                    add(l, l.watched);
                }
                if (l.toUnwatch && l.watched >= 0) {
                    ::epoll_ctl(l.epoll, EPOLL_CTL_DEL, l.watched, nullptr);
                    ::close(l.watched);
                    l.watched = -1;
                    ready = nullptr;
                }
                l.toUnwatch = false;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == l.wake) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto r = ::read(l.wake, &count, sizeof count);
                } else if (fd == l.listener) {
                    const int c = ::accept4(l.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) continue;
                    onAccept_(ostrel::test::peerOf(c).first, index);
                    l.connections[c];
                    add(l, c);
                } else if (l.connections.count(fd)) {
                    char buf[512];
                    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                    if (got <= 0) {
                        ::close(fd);
                        l.connections.erase(fd);
                        continue;
                    }
                    if (std::string_view(buf, static_cast<std::size_t>(got)) == "last") {
                        ::epoll_ctl(l.epoll, EPOLL_CTL_DEL, fd, nullptr);
                        l.connections.erase(fd);
                        std::lock_guard lock(writersMutex_);
                        writers_.emplace_back([fd] { sendLastAnswer(fd); });
                        continue;
                    }
                    const std::string reply = std::to_string(index) + ":" + std::string(buf, static_cast<std::size_t>(got));
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            // Every turn runs the front end's loop, which its timers wake when due.
            if (ready) {
                ready();
                ++l.rounds;
            }
        }
    }

    static void sendLastAnswer(int fd) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const std::string answer = answerPattern(kHostStopAnswerBytes);
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    std::vector<std::unique_ptr<Loop>> loops_;
    std::mutex writersMutex_;
    std::vector<std::thread> writers_;
    std::function<void(const std::string&, std::size_t)> onAccept_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
};

// A client of either front end; every wait for a byte is bounded (5 s).
class Client {
public:
    Client(std::uint16_t port, bool tls, const TlsTestClient::Options& options = {}) {
        if (tls) {
            tls_ = std::make_unique<TlsTestClient>(port, options);
            return;
        }
        fd_ = ostrel::test::dialFrom("127.0.0.1", port);
        timeval limit{5, 0};
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return tls_ ? tls_->connected() : fd_ >= 0; }
    TlsTestClient* tls() const { return tls_.get(); }
    bool send(const std::string& data) {
        if (tls_) return tls_->send(data);
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // Up to `want` bytes, fewer when the stream ends or stays quiet.
    std::string receive(std::size_t want) {
        if (tls_) return tls_->receive(want);
        std::string got;
        std::vector<char> buf(64 * 1024);
        while (fd_ >= 0 && got.size() < want) {
            const ssize_t n = ::recv(fd_, buf.data(), std::min(buf.size(), want - got.size()), 0);
            if (n <= 0) break;
            got.append(buf.data(), static_cast<std::size_t>(n));
        }
        return got;
    }
    bool closedWithin(int ms) { return tls_ ? tls_->closedWithin(ms) : ostrel::test::peerClosesWithin(fd_, ms); }

private:
    std::unique_ptr<TlsTestClient> tls_;
    int fd_ = -1;
};

// A front end, plain or TLS, on a host of `loops` loops that serve its backend port.
struct HostedRig {
    ostrel::test::TempDir dir;
    bool tls;
    HostWithBackendLoops host;
    std::uint16_t port = 0;
    std::unique_ptr<TlsFrontEnd> front;

    HostedRig(bool withTls, std::size_t loops, TlsFrontEndLimits limits = {}) : tls(withTls), host(loops) {
        std::string cert, key;
        if (tls) {
            cert = dir / "k.crt";
            key = dir / "k.key";
            EXPECT_TRUE(ensureSelfSignedCertificate(cert, key));
        }
        limits.maxConnections = 64;
        // A free port may be taken by another program's connection before the bind: another one then.
        std::optional<std::string> refused;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port = ostrel::test::freePort();
            front = std::make_unique<TlsFrontEnd>("127.0.0.1", port, cert, key, host.port(), limits);
            if (!(refused = front->open())) break;
        }
        EXPECT_FALSE(refused) << *refused;
        host.start([this](const std::string& ip, std::size_t loop) { front->noteServedBy(ip, loop); });
        front->startOn(host);
    }
    std::unique_ptr<Client> client(const TlsTestClient::Options& options = {}) const {
        return std::make_unique<Client>(port, tls, options);
    }
    int rounds() const {
        int all = 0;
        for (std::size_t i = 0; i < host.loopCount(); ++i) all += host.rounds(i);
        return all;
    }
};

}  // namespace

// A request and its answer cross no thread between the relay and the web
// server: once the front end has seen where its sources are served, every
// connection it relays on a loop is accepted by that loop's listener.
TEST(HostedFrontEnd, EachConnectionIsServedOnTheLoopThatRelaysIt) {
    const std::size_t n = TlsFrontEnd::threadCount();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        HostedRig rig(tls, n);

        // While every connection stays open, the k-th goes to the worker k % n
        // (the one with the fewest, ties taking turns), which runs on loop k % n.
        const std::size_t learning = n * n, checked = 2 * n;
        std::vector<std::unique_ptr<Client>> clients;
        for (std::size_t k = 0; k < learning + checked; ++k) {
            auto& c = clients.emplace_back(rig.client());
            ASSERT_TRUE(c->connected());
            ASSERT_TRUE(c->send("ping"));
            const std::string answer = c->receive(6);
            ASSERT_EQ(answer.size(), 6u) << k << ": '" << answer << "'";
            EXPECT_EQ(answer.substr(1), ":ping");
            if (k >= learning) EXPECT_EQ(answer.substr(0, 1), std::to_string(k % n)) << "connection " << k;
        }
        for (std::size_t i = 0; i < n; ++i) EXPECT_GT(rig.host.rounds(i), 0) << "loop " << i;

        // Stopped while the host's loops go on: every connection closes, and the host is let go.
        rig.front->stop();
        for (auto& c : clients) EXPECT_TRUE(c->closedWithin(10'000));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (std::size_t i = 0; i < n; ++i) {
            while (rig.host.watching(i) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(rig.host.watching(i)) << "loop " << i;
        }
    }
}

// Run by a host, the loops wake for their deadlines and not on a tick: a quiet
// connection ends at its idle time and an unfinished handshake at its time-out,
// and the loops turn only a few times while they wait.
TEST(HostedFrontEnd, TimeOutsEndQuietConnectionsWithoutALoopTurningForNothing) {
    TlsFrontEndLimits limits;
    limits.handshakeTimeout = std::chrono::milliseconds(700);
    limits.idleTimeout = std::chrono::milliseconds(1000);
    struct Case {
        const char* name;
        bool tls;
        bool handshakes;
        std::chrono::milliseconds after;
    };
    const Case cases[] = {
        {"plain, quiet after an answer", false, true, limits.idleTimeout},
        {"TLS, quiet after an answer", true, true, limits.idleTimeout},
        {"TLS, no handshake", true, false, limits.handshakeTimeout},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HostedRig rig(k.tls, TlsFrontEnd::threadCount(), limits);
        ASSERT_TRUE(rig.front);
        std::unique_ptr<Client> client;
        int raw = -1;
        if (k.handshakes) {
            client = rig.client();
            ASSERT_TRUE(client->connected());
            ASSERT_TRUE(client->send("ping"));
            ASSERT_EQ(client->receive(6).substr(1), ":ping");
        } else {
            raw = ostrel::test::dialFrom("127.0.0.1", rig.port);
            ASSERT_GE(raw, 0);
        }
        const int before = rig.rounds();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client ? client->closedWithin(10'000) : ostrel::test::peerClosesWithin(raw, 10'000));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, k.after - std::chrono::milliseconds(100));
        // A tick would have turned every loop many times over.
        EXPECT_LT(rig.rounds() - before, 20);
        if (raw >= 0) ::close(raw);
    }
}

// The loops share one context: a session from a full handshake on any host
// loop resumes on every one.
TEST(HostedFrontEnd, TlsSessionsFromAnyLoopResumeOnEveryLoop) {
    const std::size_t loops = TlsFrontEnd::threadCount();
    struct Case {
        int maxVersion;
        bool tickets;
    };
    for (const Case c : {Case{TLS1_2_VERSION, true}, Case{TLS1_2_VERSION, false}, Case{0, true}}) {
        SCOPED_TRACE(testing::Message() << c.maxVersion << " tickets " << c.tickets);
        HostedRig rig(true, loops);
        // All held open, so each new connection goes to a loop with the fewest:
        // `loops` in a row, one to every loop.
        std::vector<std::unique_ptr<Client>> held;
        const auto connect = [&](SSL_SESSION* resume) {
            TlsTestClient::Options options;
            options.maxVersion = c.maxVersion;
            options.tickets = c.tickets;
            options.resume = resume;
            auto& client = held.emplace_back(rig.client(options));
            // An answer also means that a TLS 1.3 ticket has arrived.
            return client->connected() && client->send("x") && client->receive(3).substr(1) == ":x";
        };
        std::vector<SSL_SESSION*> sessions;
        for (std::size_t i = 0; i < loops; ++i) {
            ASSERT_TRUE(connect(nullptr));
            EXPECT_FALSE(held.back()->tls()->resumed());
            sessions.push_back(held.back()->tls()->session());
        }
        for (std::size_t s = 0; s < loops; ++s) {
            for (std::size_t k = 0; k < loops; ++k) {
                SCOPED_TRACE(testing::Message() << "session " << s << " connection " << k);
                EXPECT_TRUE(connect(sessions[s]));
                EXPECT_TRUE(held.back()->tls()->resumed());
            }
        }
        for (SSL_SESSION* s : sessions) SSL_SESSION_free(s);
    }
}

// On a gateway's stop the web server's loops end first. An answer it was
// still sending then reaches its client whole: the front end's loops go on
// by themselves for the grace, and stop returns once that answer is out.
TEST(HostedFrontEnd, AnAnswerUnderWayWhenTheHostStopsIsDeliveredWithinTheGrace) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        HostedRig rig(tls, TlsFrontEnd::threadCount());
        auto idle = rig.client();
        auto answered = rig.client();
        ASSERT_TRUE(idle->connected() && answered->connected());
        ASSERT_TRUE(answered->send("last"));
        const std::string pattern = answerPattern(kHostStopAnswerBytes);
        // Under way: the first bytes are through, far more than the sockets hold is still to come.
        std::string got = answered->receive(64 * 1024);
        ASSERT_EQ(got.size(), 64u * 1024);
        rig.front->stopAccepting();
        rig.host.stopLoops();
        static constexpr auto kGrace = std::chrono::seconds(30);
        auto stopping = std::async(std::launch::async, [&rig] { rig.front->stop(kGrace); });
        EXPECT_TRUE(idle->closedWithin(10'000));
        got += answered->receive(kHostStopAnswerBytes);
        EXPECT_EQ(got.size(), kHostStopAnswerBytes);
        EXPECT_TRUE(got == pattern);
        // The whole answer is through; the stop then returns, the grace bounding the wait only.
        EXPECT_EQ(stopping.wait_for(kGrace), std::future_status::ready);
    }
}
