#pragma once
// A whole HTTP request sent on a loopback connection of its own, with a hook for
// the moment it is all sent, and its whole answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace ostrel::test {

struct RawReply {
    int status = 0;  // 0 when the request failed
    std::string text;
    std::string failure;  // what failed and its errno, when a step did
};

// Connects the blocking socket. A signal that wakes the thread meanwhile ends connect() with
// EINTR whatever SA_RESTART says, since the socket has a send time-out: a child's SIGCHLD, say,
// that came while the thread that started the child blocked signals (starting a thread or running
// a command) and so went to a thread that does not. The connection is still being made, and is
// waited for here.
inline bool connectThroughSignals(int fd, const sockaddr_in& addr, int timeoutMs) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    while (errno == EINTR) {
        pollfd writable{fd, POLLOUT, 0};
        const int n = ::poll(&writable, 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        if (error == 0) return true;
        errno = error;
        return false;
    }
    return false;
}

// A whole request sent on a connection of its own, and its answer; from `source` (a loopback
// address such as 127.0.0.2) when given, so that one test can be several clients. `headers`
// are more header lines, each ended by CRLF.
inline RawReply requestWhole(int port, const std::string& method, const std::string& token, const std::string& path,
                             const std::string& body, const std::function<void()>& onSent = {},
                             const std::string& source = {}, const std::string& headers = {}) {
    const auto failed = [](const char* step) {
        return std::string(step) + ": " + std::strerror(errno);
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {0, {}, failed("socket")};
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            RawReply unbound{0, {}, failed("bind")};
            ::close(fd);
            return unbound;
        }
    }
    timeval limit{300, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawReply result;
    if (!connectThroughSignals(fd, addr, 300'000)) {
        result.failure = failed("connect");
    } else {
        const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
                                    headers +
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        std::size_t done = 0;
        while (done < request.size()) {
            const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (onSent) onSent();
        std::string reply;
        char buf[4096];
        while (done == request.size()) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;  // the end of a curl child, for one
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        if (reply.starts_with("HTTP/1.1 ") && reply.size() > 12) result.status = std::atoi(reply.c_str() + 9);
        result.text = std::move(reply);
    }
    ::close(fd);
    return result;
}

}  // namespace ostrel::test
