/*
 * Holds a loopback port by keeping a bound socket open. The constructor draws ports from the
 * kernel until one is not in the avoid list, and the descriptor then keeps it until release() or
 * destruction.
 */
#include "platform/LoopbackPortReservation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ostrel::platform {

namespace {

// A socket bound to 127.0.0.1 on a port of the kernel's choosing (SO_REUSEADDR), or -1.
int bindAnyLoopbackPort(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address asks for port 0, so only getsockname after the bind tells which port was given.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

LoopbackPortReservation::LoopbackPortReservation(std::initializer_list<std::uint16_t> avoid) {
    // A refused port stays held until the pick ends, so the kernel offers another one.
    std::vector<int> refused;
    // Held ports are not offered again, so each refusal uses up one entry of avoid: with two
    // entries, the third attempt must succeed if it gets a port.
    for (std::size_t attempt = 0; attempt <= avoid.size(); ++attempt) {
        std::uint16_t port = 0;
        const int fd = bindAnyLoopbackPort(port);
        // Leaves fd_ at -1 and port_ at 0, the state callers see as no port.
        if (fd < 0) break;
        if (std::find(avoid.begin(), avoid.end(), port) == avoid.end()) {
            fd_ = fd;
            port_ = port;
            break;
        }
        refused.push_back(fd);
    }
    for (int fd : refused) ::close(fd);
}

LoopbackPortReservation::~LoopbackPortReservation() { release(); }

void LoopbackPortReservation::release() {
    // Resetting fd_ makes a repeated release, or the destructor after one, do nothing. port_ keeps
    // its value, so port() still answers afterwards.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace ostrel::platform
