/*
 * Hands a completion to the store and waits a bounded time for its answer, so the caller learns
 * whether its copy became durable. The waiter and the completion share one Pending record, and
 * whichever takes its mutex first settles how the copy is reported. A copy that runs out of time
 * stays in late_, and while it is unanswered later calls still register their completion but skip
 * the wait.
 */
#include "core/StoredCopyWait.h"

namespace ostrel::core {

struct StoredCopyWait::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool stored = false;
    bool answeredUnconfirmed = false;
    std::function<void()> lateFailure;
    // The writer's interrupt while it waits; the answer wakes it too.
    std::shared_ptr<WaitInterrupt> interrupt;

    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

StoredCopyWait::StoredCopyWait(std::chrono::milliseconds wait) : wait_(wait) {}

StoredCopyWait::Outcome StoredCopyWait::await(const std::function<void(Done)>& watch,
                                              std::function<void()> lateFailure,
                                              const std::shared_ptr<WaitInterrupt>& interrupt) {
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        // Only the latest late copy is remembered; once it has answered, this call drops it and
        // waits normally.
        if (late_) {
            if (late_->isDone()) late_.reset();
            else stalled = true;
        }
    }
    auto pending = std::make_shared<Pending>();
    pending->lateFailure = std::move(lateFailure);
    pending->interrupt = interrupt;
    watch([pending](bool stored) {
        std::function<void()> report;
        std::shared_ptr<WaitInterrupt> waiting;
        {
            std::lock_guard lock(pending->mutex);
            if (pending->done) return;
            pending->done = true;
            pending->stored = stored;
            // The failure is reported here only if the waiter has already left without an answer;
            // otherwise await returns NotStored itself.
            if (pending->answeredUnconfirmed && !stored) report = std::move(pending->lateFailure);
            waiting = std::move(pending->interrupt);
        }
        pending->answered.notify_all();
        if (waiting) {
            // Taken so the waiter is either before its check or inside its wait.
            { std::lock_guard lock(waiting->mutex); }
            waiting->cv.notify_all();
        }
        if (report) {
            try {
                report();
            } catch (...) {
            }
        }
    });
    bool interrupted = false;
    if (!stalled) {
        const auto deadline = std::chrono::steady_clock::now() + wait_;
        if (interrupt) {
            std::unique_lock lock(interrupt->mutex);
            // The predicate takes pending->mutex while holding interrupt->mutex. The completion
            // never holds both, so the two cannot deadlock.
            interrupt->cv.wait_until(lock, deadline, [&] { return interrupt->interrupted || pending->isDone(); });
            interrupted = interrupt->interrupted;
        } else {
            std::unique_lock lock(pending->mutex);
            pending->answered.wait_until(lock, deadline, [&] { return pending->done; });
        }
    }
    {
        std::lock_guard lock(pending->mutex);
        // A later answer no longer wakes the interrupt, which may serve the writer's next wait.
        pending->interrupt.reset();
        // An answer that arrived by now wins, even over a stall or an interrupt.
        if (pending->done) return pending->stored ? Outcome::Stored : Outcome::NotStored;
        pending->answeredUnconfirmed = true;
    }
    if (stalled) return Outcome::Stalled;
    if (interrupted) return Outcome::Interrupted;
    std::lock_guard lock(mutex_);
    late_ = std::move(pending);
    return Outcome::Late;
}

}  // namespace ostrel::core
