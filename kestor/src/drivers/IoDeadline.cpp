/*
 * Cuts socket waits into slices, so one deadline covers a whole transfer and a raised stop flag is
 * noticed between slices.
 */
#include "drivers/IoDeadline.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace ostrel::drivers {

int IoDeadline::remainingMs() const {
    // Rounded up: 0.3 ms left gives 1, not a zero-length poll that would spin. The cap keeps the
    // count within int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
}

int IoDeadline::sliceMs() const { return std::min(remainingMs(), kSliceMs); }

bool limitReceiveToSlice(int fd) {
    const timeval slice{0, IoDeadline::kSliceMs * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
}

IoResult waitReadable(int fd, const IoDeadline& deadline) {
    while (true) {
        // Both checks come before the poll, so a passed deadline gives TimedOut even if input is
        // waiting.
        if (deadline.stopped()) return IoResult::Stopped;
        if (deadline.expired()) return IoResult::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, deadline.sliceMs());
        if (r < 0) {
            if (errno == EINTR) continue;
            return IoResult::Failed;
        }
        // A hang-up or socket error also counts as ready; the receive that follows reports it.
        if (r > 0) return IoResult::Ok;
    }
}

IoResult receiveExactly(int fd, std::uint8_t* into, std::size_t count, const IoDeadline& deadline) {
    std::size_t have = 0;
    while (have < count) {
        if (const auto ready = waitReadable(fd, deadline); ready != IoResult::Ok) return ready;
        // Readiness can prove false, so this must not block; EAGAIN returns to the wait under the
        // same deadline.
        const ssize_t n = ::recv(fd, into + have, count - have, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return IoResult::Failed;
        }
        if (n == 0) return IoResult::Closed;
        have += static_cast<std::size_t>(n);
    }
    return IoResult::Ok;
}

}  // namespace ostrel::drivers
