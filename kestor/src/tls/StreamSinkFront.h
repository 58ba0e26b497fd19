#pragma once
// The front end's view of a StreamSink: what workers queued, and the event
// that wakes the connection's loop to take it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "tls/StreamHandoff.h"

namespace ostrel::tls {

struct StreamSink::FrontSide {
    std::mutex mutex;
    std::string pending;          // bytes queued by workers, not yet framed
    bool closeRequested = false;  // the worker ended the stream
    bool gone = false;            // the client left, or the connection is closed
    bool claimed = false;
    event* wake = nullptr;  // the connection's wake-up event; null when detached
    std::function<void()> onClientGone;

    // Under `mutex`: wakes the connection's loop when attached.
    void wakeLocked();
};

}  // namespace ostrel::tls
