#pragma once
// Teardowns that may block (a GStreamer pipeline set to NULL waits for its
// streaming threads) run in order on a thread of their own, so that whoever
// ends a session (an event loop, the sweeper) never waits for one. Each task
// owns what it tears down, so it stays alive until the task is done.

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel::video {

class TeardownQueue {
public:
    TeardownQueue();
    // Finishes with kFinishWait.
    ~TeardownQueue();
    TeardownQueue(const TeardownQueue&) = delete;
    TeardownQueue& operator=(const TeardownQueue&) = delete;

    // Queues the task; once finishing (or when no thread can be had) it runs at once on the
    // caller's thread. What it throws is logged and goes no further.
    void post(std::function<void()> task);

    // Refuses later tasks and waits up to `deadline` for the queued ones; past it the thread
    // is left to end them alone. True when every task was done in time. Safe to repeat.
    bool finish(std::chrono::milliseconds deadline);

    inline static constexpr std::chrono::milliseconds kFinishWait{5000};

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ostrel::video
