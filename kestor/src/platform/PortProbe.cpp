/*
 * Tests whether a TCP address can be listened on by briefly doing so, and asks the kernel for
 * unused loopback ports. Sockets opened here are closed before returning, so a result describes
 * that moment and reserves nothing.
 */
#include "platform/PortProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::platform {

bool toSocketAddress(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& len) {
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    // Both views overlay the same storage, and the family is set only once the text has parsed.
    // Host names fail both parses and give false.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// An empty result means success; otherwise it holds the reason.
std::optional<std::string> probeTcpListen(const std::string& address, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (!toSocketAddress(address, port, storage, len)) return "not an IP address";
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::optional<std::string> error;
    // Both calls are needed, as a bind with SO_REUSEADDR can succeed where listening does not. The
    // message is taken before close, which may change errno.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd, 1) != 0) error = std::strerror(errno);
    ::close(fd);
    return error;
}

}  // namespace ostrel::platform

namespace ostrel::platform {

// Returns 0 on failure. Another program may take the port once the socket is closed;
// LoopbackPortReservation keeps it held instead.
std::uint16_t pickFreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t port = 0;
    socklen_t len = sizeof addr;
    // sin_port is still 0 here, which lets the kernel choose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace ostrel::platform
