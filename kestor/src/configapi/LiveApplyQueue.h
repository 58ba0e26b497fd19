#pragma once
// Runs slow live changes (a device stop joins its poll thread) after the
// config write lock is released, yet in the order of their saves: a request
// takes a ticket while it still holds the lock, and its change runs when all
// earlier tickets are done. Waiting for a turn has a deadline; a request that
// gives up leaves its change unapplied and the queue moves past it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace ostrel::configapi {

class LiveApplyQueue {
public:
    using Ticket = std::uint64_t;

    // Call while holding the config write lock, right after the save.
    Ticket take();
    // Waits for the ticket's turn (at most `deadline`), runs `apply` and lets
    // the next ticket go. False, without running it, when the wait timed out.
    bool run(Ticket ticket, const std::function<void()>& apply, std::chrono::milliseconds deadline);

    static LiveApplyQueue& devices();

private:
    void advanceLocked();

    std::mutex mutex_;
    std::condition_variable turn_;
    Ticket next_ = 0;
    Ticket serving_ = 0;
    std::set<Ticket> abandoned_;
};

inline constexpr std::chrono::milliseconds kLiveApplyDeadline{60000};

}  // namespace ostrel::configapi
