#pragma once
// An HTTP server on loopback for the targets whose input is what a camera or a model
// provider answers: every connection gets the bytes last given to `serve`, whatever it
// asked. The request is read whole first, so closing never resets what the client still has
// to read; the client's close ends the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "FuzzSupport.h"

namespace ostrel::fuzz {

class HttpPeer {
public:
    HttpPeer() {
        listener_ = ostrel::fuzz::loopbackListener(port_);
        // Lives as long as the process: the fuzzer ends it with exit.
        std::thread([this] { acceptLoop(); }).detach();
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

    void serve(std::string_view reply) {
        std::lock_guard lock(mutex_);
        reply_.assign(reply);
    }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            answer(fd);
            ::close(fd);
        }
    }

    // A deadline only against a client that is gone: the clients under test always close.
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 30000) > 0;
    }

    void answer(int fd) {
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted && request.size() < (1u << 20)) {
            if (!readable(fd)) return;
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
            const auto end = request.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            wanted = end + 4 + bodyLength(std::string_view(request).substr(0, end));
        }
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            reply = reply_;
        }
        for (std::size_t sent = 0; sent < reply.size();) {
            const auto n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        while (readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    static std::size_t bodyLength(std::string_view head) {
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
            const auto line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            constexpr std::string_view name = "content-length:";
            if (line.size() < name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) same = (line[i] | 0x20) == name[i];
            if (same) return std::strtoull(std::string(line.substr(name.size())).c_str(), nullptr, 10);
        }
        return 0;
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

}  // namespace ostrel::fuzz
