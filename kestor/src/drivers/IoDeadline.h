#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ostrel::drivers {

// One absolute deadline for a whole device transaction (request, every piece of the answer),
// so a device that trickles its answer cannot stretch it, and a stop flag that every wait in
// the transaction looks at least every kSliceMs. Drivers share it for all their waits.
class IoDeadline {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSliceMs = 50;

    IoDeadline(int timeoutMs, const std::atomic<bool>* stop)
        : end_(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)), stop_(stop) {}

    bool stopped() const { return stop_ && stop_->load(); }
    bool expired() const { return Clock::now() >= end_; }
    // For the stream helpers, which take the end and the stop flag apart.
    Clock::time_point end() const { return end_; }
    const std::atomic<bool>* stopFlag() const { return stop_; }
    // Milliseconds left, 0 once the deadline has passed.
    int remainingMs() const;
    // The length of the next single wait: what is left, but at most one slice.
    int sliceMs() const;

private:
    Clock::time_point end_;
    const std::atomic<bool>* stop_;
};

enum class IoResult { Ok, TimedOut, Stopped, Closed, Failed };

// Bounds every blocking receive on the socket to one slice, so a receive that waits by itself
// still sees the stop flag in time; false (errno set) when the system refuses.
bool limitReceiveToSlice(int fd);

// Waits until the descriptor has input (POLLIN), the deadline passes or the stop flag rises.
IoResult waitReadable(int fd, const IoDeadline& deadline);

// Receives exactly count bytes from a socket within the deadline.
IoResult receiveExactly(int fd, std::uint8_t* into, std::size_t count, const IoDeadline& deadline);

}  // namespace ostrel::drivers
