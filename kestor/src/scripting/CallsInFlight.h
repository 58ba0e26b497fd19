#pragma once
// The calls in flight to one collaborator of the `ostrel` module (internal).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostrel::scripting {

// Counted calls; a detach waits for the last to end, woken as it ends.
class CallsInFlight {
public:
    void enter();
    void leave();
    // Until no call is in flight, or at most `limit`.
    void waitForNone(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable none_;
    std::int32_t count_ = 0;
};

}  // namespace ostrel::scripting
