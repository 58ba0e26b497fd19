#pragma once

#include <atomic>
#include <chrono>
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

}  // namespace ostrel::drivers
