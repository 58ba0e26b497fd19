/*
 * Lets callers through one at a time in ticket order: next_ counts the tickets given out and
 * serving_ names the one whose turn it is.
 */
#include "configapi/LiveApplyQueue.h"

namespace ostrel::configapi {

LiveApplyQueue::Ticket LiveApplyQueue::take() {
    std::lock_guard lock(mutex_);
    return next_++;
}

// With serving_ at 3 and ticket 4 abandoned, this moves on to 5.
void LiveApplyQueue::advanceLocked() {
    ++serving_;
    while (abandoned_.erase(serving_) > 0) ++serving_;
    turn_.notify_all();
}

bool LiveApplyQueue::run(Ticket ticket, const std::function<void()>& apply, std::chrono::milliseconds deadline) {
    {
        std::unique_lock lock(mutex_);
        if (!turn_.wait_for(lock, deadline, [&] { return serving_ == ticket; })) {
            abandoned_.insert(ticket);
            return false;
        }
    }
    // Passes the turn on even when apply throws.
    struct Advance {
        LiveApplyQueue& q;
        ~Advance() {
            std::lock_guard lock(q.mutex_);
            q.advanceLocked();
        }
    } advance{*this};
    apply();
    return true;
}

LiveApplyQueue& LiveApplyQueue::devices() {
    static LiveApplyQueue queue;
    return queue;
}

}  // namespace ostrel::configapi
