// The tests' own whole-request client: a connection still being made when a signal handler runs
// is made, not given up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/Eventually.h"
#include "support/WholeRequest.h"

namespace {

// True while a connection to the loopback port waits for its handshake (SYN_SENT).
bool connectionWaitsOn(std::uint16_t port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string sl, local, remote, state, line;
    std::getline(table, line);
    while (table >> sl >> local >> remote >> state) {
        if (remote.ends_with(wanted) && state == "02") return true;
        std::getline(table, line);
    }
    return false;
}

}  // namespace

TEST(WholeRequest, AConnectionASignalHandlerBrokeIntoIsStillMade) {
    // A listener whose one place in the accept queue is taken: the next handshake waits.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::uint16_t port = ntohs(addr.sin_port);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // Restarted calls are asked for; a socket with a send time-out is not restarted anyway.
    struct sigaction handled{}, before{};
    handled.sa_handler = [](int) {};
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &handled, &before), 0);

    ostrel::test::RawReply reply;
    std::thread client([&] { reply = ostrel::test::requestWhole(port, "GET", "", "/health", ""); });
    EXPECT_TRUE(ostrel::test::eventually([&] { return connectionWaitsOn(port); }));
    ::pthread_kill(client.native_handle(), SIGUSR1);

    // Room in the queue again: the handshake is retried and the request answered.
    std::thread server([&] {
        for (;;) {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            std::string request;
            char buf[1024];
            ssize_t n = 0;
            while (request.find("\r\n\r\n") == std::string::npos && (n = ::recv(peer, buf, sizeof buf, 0)) > 0)
                request.append(buf, static_cast<std::size_t>(n));
            if (!request.empty()) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(peer);
        }
    });
    ::close(filler);
    client.join();
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_EQ(reply.status, 200) << reply.failure;
    EXPECT_EQ(reply.failure, "");
}
