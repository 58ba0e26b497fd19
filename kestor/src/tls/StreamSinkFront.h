#pragma once
// The front end's view of a StreamSink: what workers queued, and the event
// that wakes the connection's loop to take it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tls/StreamHandoff.h"

namespace ostrel::tls {

// A loop that a host runs is not waiting in its own wait: its host is woken
// through its eventfd `fd` (none when negative).
void kickHost(int fd) noexcept;

struct StreamSink::FrontSide {
    std::mutex mutex;
    std::string pending;          // bytes queued by workers, not yet framed
    bool closeRequested = false;  // the worker ended the stream
    bool gone = false;            // the client left, or the connection is closed
    bool claimed = false;
    event* wake = nullptr;  // the connection's wake-up event; null when detached
    int kickFd = -1;        // wakes the loop's host, when a host runs the loop
    std::function<void()> onClientGone;

    // Under `mutex`: wakes the connection's loop when attached.
    void wakeLocked();
};

// The front end's view of an UploadSource: the body bytes read from the
// client and not yet taken, and the event that wakes the connection's loop
// when the handler claims the offer or takes bytes.
struct UploadSource::FrontSide {
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;        // read from the client, not yet taken
    std::uint64_t taken = 0;    // handed to the handler so far
    std::uint64_t received = 0; // read from the client so far
    bool claimed = false;
    bool gone = false;  // the client left, the connection closed, or the handler gave up
    bool answered = false;
    int answerStatus = 0;
    std::string answerType;
    std::string answerBody;
    event* wake = nullptr;  // the connection's wake-up event; null when detached
    int kickFd = -1;        // wakes the loop's host, when a host runs the loop

    // Under `mutex`: wakes the connection's loop when attached.
    void wakeLocked();
};

}  // namespace ostrel::tls
