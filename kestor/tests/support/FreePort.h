#pragma once
// Free loopback ports for servers started by tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "platform/PortProbe.h"

namespace ostrel::test {

namespace freeport {

// The kernel's range for outgoing connections and bind(0), [low, high].
inline std::pair<int, int> ephemeralRange() {
    int low = 32768, high = 60999;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        std::fclose(f);
    }
    return {low, high};
}

// Takes the port for this process: an exclusive lock on a file named after it in a
// folder every test process shares. The lock holds while the answered descriptor
// stays open; -1 when another process holds the port.
inline int reserve(int port) {
    static const std::string folder = [] {
        const std::string path = "/tmp/ostrel-test-ports";
        const mode_t was = ::umask(0);
        ::mkdir(path.c_str(), 01777);
        ::umask(was);
        return path;
    }();
    const std::string path = folder + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace freeport

// A loopback port free now and reserved for this test process until it ends.
// It lies below the kernel's range for outgoing connections, so no client socket
// (of this test or a parallel one) takes it while its server is down, and its
// reservation keeps every other test that picks ports here away from it.
inline int freeTcpPort() {
    static std::atomic<unsigned> salt{0};
    std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (salt.fetch_add(1) * 40503u);
    const auto [low, high] = freeport::ephemeralRange();
    for (int attempt = 0; attempt < 400; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int port = 20000 + static_cast<int>((seed >> 33) % 12000);
        if (port >= low && port <= high) continue;
        const int lock = freeport::reserve(port);
        if (lock < 0) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        // The lock stays held until the process ends, so a test that stops and
        // restarts its server keeps the port through the restart.
        if (ok) return port;
        ::close(lock);
    }
    return platform::pickFreeLoopbackPort();  // any port the kernel hands out
}

// A fixed port (a default the product listens on) held for one test's turn: tests
// of every process that need it take turns, waiting up to `timeout` for theirs.
// held() is false when the turn did not come.
class FixedPortTurn {
public:
    explicit FixedPortTurn(int port, std::chrono::milliseconds timeout = std::chrono::minutes(3)) {
        const auto due = std::chrono::steady_clock::now() + timeout;
        while ((fd_ = freeport::reserve(port)) < 0 && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FixedPortTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    FixedPortTurn(const FixedPortTurn&) = delete;
    FixedPortTurn& operator=(const FixedPortTurn&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace ostrel::test
