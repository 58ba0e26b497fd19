// The plain front end run on the loops of a host of the test's own, whose
// loops also serve its backend port, as the web server's do.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tls/LoopbackSockets.h"
#include "tls/TlsFrontEnd.h"
#include "tls/TlsTestClient.h"

using namespace ostrel::tls;

namespace {

// One thread per loop, each with its own listener of one shared loopback port
// (the kernel picks the listener of each new connection). A connection is
// echoed by the loop that accepted it, its index first ("2:ping").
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
    ~HostWithBackendLoops() override {
        stop_ = true;
        for (auto& l : loops_) {
            poke(*l);
            if (l->thread.joinable()) l->thread.join();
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
    void watch(std::size_t loop, int fd, std::chrono::milliseconds tick, std::function<void()> ready) override {
        Loop& l = *loops_[loop];
        {
            std::lock_guard lock(l.mutex);
            l.toWatch = fd;
            l.tick = tick;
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
        std::chrono::milliseconds tick{50};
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
        int tickMs = 50;
        while (!stop_) {
            epoll_event events[16];
            const int n = ::epoll_wait(l.epoll, events, 16, tickMs);
            {
                std::lock_guard lock(l.mutex);
                if (l.toWatch >= 0) {
                    l.watched = l.toWatch;
                    l.toWatch = -1;
                    ready = l.ready;
                    tickMs = static_cast<int>(l.tick.count());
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
                    const std::string reply = std::to_string(index) + ":" + std::string(buf, static_cast<std::size_t>(got));
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            // Every turn runs the front end's loop: what is ready, and its timers.
            if (ready) {
                ready();
                ++l.rounds;
            }
        }
    }

    std::vector<std::unique_ptr<Loop>> loops_;
    std::function<void(const std::string&, std::size_t)> onAccept_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
};

// What came within `ms` of waiting, up to `want` bytes.
std::string receiveSome(int fd, std::size_t want, int ms) {
    std::string got;
    char buf[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
        if (!ostrel::test::readable(fd, 100)) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

// A request and its answer cross no thread between the relay and the web
// server: once the front end has seen where its sources are served, every
// connection it relays on a loop is accepted by that loop's listener.
TEST(HostedFrontEnd, EachConnectionIsServedOnTheLoopThatRelaysIt) {
    const std::size_t n = TlsFrontEnd::threadCount();
    HostWithBackendLoops host(n);
    const std::uint16_t port = ostrel::test::freePort();
    TlsFrontEndLimits limits;
    limits.maxConnections = 64;
    TlsFrontEnd front("127.0.0.1", port, std::string(), std::string(), host.port(), limits);
    host.start([&front](const std::string& ip, std::size_t loop) { front.noteServedBy(ip, loop); });
    ASSERT_FALSE(front.open());
    front.startOn(host);

    // While every connection stays open, the k-th goes to the worker k % n
    // (the one with the fewest, ties taking turns), which runs on loop k % n.
    const std::size_t learning = n * n, checked = 2 * n;
    std::vector<int> clients;
    for (std::size_t k = 0; k < learning + checked; ++k) {
        const int fd = ostrel::test::dialFrom("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        ASSERT_EQ(::send(fd, "ping", 4, MSG_NOSIGNAL), 4);
        const std::string answer = receiveSome(fd, 6, 10'000);
        ASSERT_EQ(answer.size(), 6u) << k << ": '" << answer << "'";
        EXPECT_EQ(answer.substr(1), ":ping");
        if (k >= learning) EXPECT_EQ(answer.substr(0, 1), std::to_string(k % n)) << "connection " << k;
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_GT(host.rounds(i), 0) << "loop " << i;

    // Stopped while the host's loops go on: every connection closes, and the host is let go.
    front.stop();
    for (int fd : clients) {
        EXPECT_EQ(receiveSome(fd, 1, 10'000), "");
        ::close(fd);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::size_t i = 0; i < n; ++i) {
        while (host.watching(i) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(host.watching(i)) << "loop " << i;
    }
}
