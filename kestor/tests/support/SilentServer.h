#pragma once
// A loopback port that takes every connection and never answers, like a host whose server
// hangs: what a client does while it waits for a first byte that never comes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::test {

class SilentServer {
public:
    // Not listening yet: connects are refused at once until listen().
    explicit SilentServer(bool listening = true) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (listening) listen();
    }
    void listen() {
        EXPECT_EQ(::listen(listener_, 128), 0);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;  // the shutdown below
                std::lock_guard lock(m_);
                accepted_.push_back(fd);
            }
        });
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        for (int fd : accepted_) ::close(fd);
    }
    int port() const { return port_; }
    std::size_t connections() const {
        std::lock_guard lock(m_);
        return accepted_.size();
    }
    // Whether the client of the first connection has given up on it.
    bool firstGivenUp() const {
        std::lock_guard lock(m_);
        if (accepted_.empty()) return false;
        pollfd p{accepted_.front(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex m_;
    std::vector<int> accepted_;
    std::thread thread_;
};

}  // namespace ostrel::test
