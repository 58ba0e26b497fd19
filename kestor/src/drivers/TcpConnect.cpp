/*
 * Tries the candidate addresses one after another with non-blocking connects and returns the first
 * socket that gets through. Each attempt receives a share of the time left, so a silent address
 * does not use up the time of those after it, and time saved by a quick refusal passes to the
 * rest. A socket that does not connect is closed before the next attempt.
 */
#include "drivers/TcpConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace ostrel::drivers {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

bool setBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    // The other status flags are read first and kept; only O_NONBLOCK changes.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

int connectTcpWithTimeout(const addrinfo* candidates, int timeoutMs, const std::atomic<bool>* stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    if (!candidates) return -1;
    std::int64_t n = 0;
    for (auto* a = candidates; a; a = a->ai_next) ++n;

    for (auto* a = candidates; a && !stopped(stop) && Clock::now() < deadline; a = a->ai_next) {
        const auto attemptStart = Clock::now();
        const std::int64_t remaining = msBetween(attemptStart, deadline);
        const std::int64_t share = remaining / std::max<std::int64_t>(n, 1);
        // With 3000 ms and three candidates the first gets 1000; if it is refused at once, the
        // second gets about 1500. With 600 ms and four, the share of 150 is raised to 250, so
        // attempts may take 250, 250 and 100, and the fourth is not tried.
        const std::int64_t budget = std::max(share, std::min<std::int64_t>(remaining, 250));
        const auto attemptEnd = attemptStart + std::chrono::milliseconds(budget);

        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            --n;
            continue;
        }
        bool ok = false;
        if (setBlocking(fd, false)) {
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                ok = true;
            } else if (errno == EINPROGRESS) {
                while (!stopped(stop) && Clock::now() < attemptEnd) {
                    const auto left = msBetween(Clock::now(), attemptEnd);
                    pollfd p{fd, POLLOUT, 0};
                    // msBetween rounds down, so 1 is added to keep the last part of a millisecond
                    // from becoming a zero timeout.
                    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left + 1, 50)));
                    if (r < 0) {
                        if (errno == EINTR) continue;
                        break;
                    }
                    if (r == 0) continue;
                    int err = 0;
                    socklen_t len = sizeof err;
                    // A refused connect also makes the socket writable, so SO_ERROR has to tell
                    // success from failure.
                    ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
                    break;
                }
            }
        }
        if (ok && setBlocking(fd, true)) return fd;
        ::close(fd);
        --n;
    }
    return -1;
}

}  // namespace ostrel::drivers
