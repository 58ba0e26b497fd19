/*
 * Moves bytes over a stream socket with poll, send and recv, and reports how each transfer ended
 * as a StreamIoResult. The whole-message functions loop until every byte has moved and hand the
 * same absolute deadline to each wait, so short transfers and retries do not extend the time.
 * sendAvailable and receiveAvailable make a single attempt instead, and a full or empty socket is
 * Ok with size 0. Where both apply, Stopped is reported before TimedOut. When a whole-message
 * function does not return Ok, the caller is not told how many bytes had already moved.
 */
#include "drivers/StreamIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "drivers/IoDeadline.h"

namespace ostrel::drivers {
namespace {

// 64 bits wide so that std::min can compare it with a millisecond count without a cast.
constexpr std::int64_t kStopCheckMs = 50;

// Waits for `events` in slices, so a raised stop flag is seen within 50 ms.
StreamIoResult waitFor(int fd, short events, StreamDeadline deadline, const std::atomic<bool>* stop) {
    for (;;) {
        if (stop && stop->load()) return StreamIoResult::Stopped;
        // Rounded up: with 0.4 ms left this gives 1, so poll still sleeps instead of spinning with
        // a zero timeout, and TimedOut is not reported before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return StreamIoResult::TimedOut;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kStopCheckMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return StreamIoResult::Failed;
        // An error or hang-up on the socket also makes poll return above zero; the send or recv
        // that follows reports it. Zero means that the slice ran out, and the loop looks at the
        // flag and the deadline again.
        if (r > 0) return StreamIoResult::Ok;
    }
}

// The stop flag and the deadline, checked before each attempt as a wait would.
StreamIoResult streamAttemptAllowed(StreamDeadline deadline, const std::atomic<bool>* stop) {
    if (stop && stop->load()) return StreamIoResult::Stopped;
    if (std::chrono::steady_clock::now() >= deadline) return StreamIoResult::TimedOut;
    return StreamIoResult::Ok;
}

}  // namespace

StreamDeadline deadlineAfterMs(int timeoutMs) {
    // Zero and negative timeouts become 1 ms, so the deadline lies ahead and a first attempt can
    // be made.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
}

StreamIoResult sendAll(int fd, std::span<const std::uint8_t> bytes, StreamDeadline deadline,
                       const std::atomic<bool>* stop) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Needed on every round: while the peer keeps taking small pieces, the code never reaches
        // waitFor, which holds the other check.
        if (auto w = streamAttemptAllowed(deadline, stop); w != StreamIoResult::Ok) return w;
        // Tried before waiting: a socket is nearly always writable, and a wait costs a call.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto w = waitFor(fd, POLLOUT, deadline, stop); w != StreamIoResult::Ok) return w;
            continue;
        }
        if (n <= 0) return StreamIoResult::Failed;
        done += static_cast<std::size_t>(n);
    }
    return StreamIoResult::Ok;
}

namespace {

// With tryFirst false each piece is waited for before it is read. With tryFirst true the read
// comes first, and waiting starts once the socket turns out to be empty.
StreamIoResult receiveBytes(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                            const std::atomic<bool>* stop, bool tryFirst) {
    std::size_t have = 0;
    while (have < into.size()) {
        if (!tryFirst) {
            if (auto w = waitFor(fd, POLLIN, deadline, stop); w != StreamIoResult::Ok) return w;
        } else if (auto w = streamAttemptAllowed(deadline, stop); w != StreamIoResult::Ok) {
            return w;
        }
        const ssize_t n = ::recv(fd, into.data() + have, into.size() - have, MSG_DONTWAIT);
        // The switch holds for the rest of the call, so a drained socket is polled and not read in
        // a tight loop.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) tryFirst = false;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // The loop never asks for zero bytes, so 0 can only mean that the peer ended the stream,
        // even if part of the message has arrived.
        if (n == 0) return StreamIoResult::Closed;
        if (n < 0) return StreamIoResult::Failed;
        have += static_cast<std::size_t>(n);
    }
    return StreamIoResult::Ok;
}

}  // namespace

StreamIoResult receiveExactly(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                              const std::atomic<bool>* stop) {
    return receiveBytes(fd, into, deadline, stop, false);
}

StreamIoResult receiveRest(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                           const std::atomic<bool>* stop) {
    return receiveBytes(fd, into, deadline, stop, true);
}

StreamReceipt receiveSomeInSlices(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                                  const std::atomic<bool>* stop) {
    // A receive of zero bytes would return 0 and be mistaken for the end of the stream below.
    if (into.empty()) return {StreamIoResult::Ok, 0};
    for (;;) {
        if (stop && stop->load()) return {StreamIoResult::Stopped, 0};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return {StreamIoResult::TimedOut, 0};
        // The socket ends a blocking receive after one slice; within the last slice the wait
        // keeps the deadline exact.
        int flags = 0;
        // A blocking receive started here could last a full slice and overrun the deadline, so
        // poll does the waiting and recv must not block.
        if (left <= IoDeadline::kSliceMs) {
            if (auto w = waitFor(fd, POLLIN, deadline, stop); w != StreamIoResult::Ok) return {w, 0};
            flags = MSG_DONTWAIT;
        }
        const ssize_t n = ::recv(fd, into.data(), into.size(), flags);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n == 0) return {StreamIoResult::Closed, 0};
        if (n < 0) return {StreamIoResult::Failed, 0};
        return {StreamIoResult::Ok, static_cast<std::size_t>(n)};
    }
}

StreamIoResult receiveExactlyInSlices(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                                      const std::atomic<bool>* stop) {
    std::size_t have = 0;
    while (have < into.size()) {
        const auto got = receiveSomeInSlices(fd, into.subspan(have), deadline, stop);
        if (got.result != StreamIoResult::Ok) return got.result;
        // Ok for a non-empty span brings at least one byte, so the loop always advances.
        have += got.size;
    }
    return StreamIoResult::Ok;
}

StreamReceipt sendAvailable(int fd, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {StreamIoResult::Ok, 0};
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {StreamIoResult::Ok, static_cast<std::size_t>(n)};
    // A full buffer or an interrupted call is no failure: size 0 tells the caller to offer the
    // same bytes again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {StreamIoResult::Ok, 0};
    return {StreamIoResult::Failed, 0};
}

StreamReceipt receiveAvailable(int fd, std::span<std::uint8_t> into) {
    if (into.empty()) return {StreamIoResult::Ok, 0};
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return {StreamIoResult::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {StreamIoResult::Closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {StreamIoResult::Ok, 0};
    return {StreamIoResult::Failed, 0};
}

int waitSockets(std::span<pollfd> sockets, int timeoutMs) {
    if (sockets.empty()) return 0;
    // poll takes a negative timeout as endless, hence the floor of 0. With no sockets the function
    // has already returned without waiting.
    const int r = ::poll(sockets.data(), sockets.size(), std::max(timeoutMs, 0));
    return r < 0 ? 0 : r;
}

bool hasInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 makes this a look without waiting; a failed poll counts as no input.
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace ostrel::drivers
