#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/LoopbackPortReservation.h"

using ostrel::platform::LoopbackPortReservation;

namespace {

sockaddr_in loopbackAt(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// A socket bound to the port, with or without SO_REUSEADDR; -errno when the bind fails.
int boundSocket(std::uint16_t port, bool reuseAddress) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopbackAt(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

bool connects(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopbackAt(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(LoopbackPortReservation, KeepsThePortFromOthersButNotFromTheListenerItIsHeldFor) {
    LoopbackPortReservation held;
    ASSERT_NE(held.port(), 0);
    // Another program's socket cannot have it, and nothing answers on it yet.
    EXPECT_EQ(boundSocket(held.port(), false), -EADDRINUSE);
    EXPECT_FALSE(connects(held.port()));

    // The listener it is held for binds it and serves, before and after the release.
    const int listener = boundSocket(held.port(), true);
    ASSERT_GE(listener, 0) << -listener;
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(connects(held.port()));
    held.release();
    EXPECT_TRUE(connects(held.port()));
    EXPECT_EQ(boundSocket(held.port(), true), -EADDRINUSE);
    ::close(listener);
}
