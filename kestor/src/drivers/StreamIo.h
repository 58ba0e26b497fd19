#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::drivers {

// Blocking-socket I/O for request/response drivers: one absolute deadline for a whole
// exchange, and a stop flag looked at every 50 ms so removal and shutdown never wait for a
// slow or silent peer. No log lines: callers word the failure.
enum class StreamIoResult { Ok, TimedOut, Stopped, Closed, Failed };

using StreamDeadline = std::chrono::steady_clock::time_point;

StreamDeadline deadlineAfterMs(int timeoutMs);

// All of `bytes`, continuing short sends; never raises SIGPIPE.
StreamIoResult sendAll(int fd, std::span<const std::uint8_t> bytes, StreamDeadline deadline,
                       const std::atomic<bool>* stop);
// Exactly `into.size()` bytes; Closed when the peer ends the stream first.
StreamIoResult receiveExactly(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                              const std::atomic<bool>* stop);
// The same for the rest of a message whose start has arrived: read before waiting, as it
// is usually there already.
StreamIoResult receiveRest(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                           const std::atomic<bool>* stop);

// Exactly `into.size()` bytes on a socket set up with limitReceiveToSlice: the receive itself
// waits, one call per piece where a wait and a receive are two.
StreamIoResult receiveExactlyInSlices(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                                      const std::atomic<bool>* stop);

struct StreamReceipt {
    StreamIoResult result = StreamIoResult::Failed;
    std::size_t size = 0;
};

// At least one byte and at most `into.size()`, as one receive takes a burst, on a socket set up
// with limitReceiveToSlice; the stop flag is looked at before every receive, so a peer that
// floods cannot hold the caller.
StreamReceipt receiveSomeInSlices(int fd, std::span<std::uint8_t> into, StreamDeadline deadline,
                                  const std::atomic<bool>* stop);

// For drivers that keep many sockets non-blocking in one loop: one attempt that never waits.
// Ok with what the socket took or gave (0 when it is full, or nothing is waiting); Closed when
// the peer has ended the stream.
StreamReceipt sendAvailable(int fd, std::span<const std::uint8_t> bytes);
StreamReceipt receiveAvailable(int fd, std::span<std::uint8_t> into);
// Waits up to timeoutMs for any of the sockets' events: how many are ready, 0 after the time,
// an interrupted wait or a failed one (the caller's loop comes back).
int waitSockets(std::span<pollfd> sockets, int timeoutMs);
// Whether input, or the peer's end of the stream, is waiting now.
bool hasInput(int fd);

}  // namespace ostrel::drivers
