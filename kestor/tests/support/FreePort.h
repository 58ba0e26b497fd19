#pragma once
// Free loopback ports for servers started by tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/PortProbe.h"

namespace ostrel::test {

// A loopback port free now, taken below the kernel's range for outgoing
// connections (32768 and up), so a client socket of a parallel test cannot
// hold it by the time the gateway binds it.
inline int freeTcpPort() {
    static std::atomic<unsigned> salt{0};
    std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (salt.fetch_add(1) * 40503u);
    for (int attempt = 0; attempt < 200; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int port = 20000 + static_cast<int>((seed >> 33) % 12000);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return port;
    }
    return platform::pickFreeLoopbackPort();  // any port the kernel hands out
}

}  // namespace ostrel::test
