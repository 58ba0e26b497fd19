/*
 * Starts the watch for a stored copy, then blocks the script's thread until the answer, the
 * deadline or an interruption, whichever comes first. The state of one copy is shared between the
 * waiter and the completion, so an answer that comes after await() has returned still finds it.
 * One late copy is remembered in late_, and until it is answered further calls do not wait.
 */
#include "scripting/ScriptWritePersistWait.h"

#include <condition_variable>

#include "scripting/ScriptThreadContext.h"

namespace ostrel::scripting {

struct ScriptWritePersistWait::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool stored = false;
    bool answeredUnconfirmed = false;
    std::function<void()> lateFailure;
    // The run's wake while its thread waits on it; the answer wakes it too.
    std::shared_ptr<RunWake> wake;

    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

ScriptWritePersistWait::ScriptWritePersistWait(std::chrono::milliseconds wait) : wait_(wait) {}

ScriptWritePersistWait::Outcome ScriptWritePersistWait::await(const std::function<void(Done)>& watch,
                                                              std::function<void()> lateFailure,
                                                              const std::shared_ptr<RunWake>& wake) {
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        if (late_) {
            if (late_->isDone()) late_.reset();
            else stalled = true;
        }
    }
    auto pending = std::make_shared<Pending>();
    pending->lateFailure = std::move(lateFailure);
    pending->wake = wake;
    // The completion is registered even when stalled, so a later failure is still reported. It may
    // also run inside watch(), in which case the wait below finds the answer at once.
    watch([pending](bool stored) {
        std::function<void()> report;
        std::shared_ptr<RunWake> waiting;
        {
            // Released before the wake's mutex is taken below. The waiter locks them in the other
            // order, the wake first and then this one through isDone(), so holding both here could
            // deadlock.
            std::lock_guard lock(pending->mutex);
            if (pending->done) return;
            pending->done = true;
            pending->stored = stored;
            if (pending->answeredUnconfirmed && !stored) report = std::move(pending->lateFailure);
            waiting = std::move(pending->wake);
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
        if (wake) {
            std::unique_lock lock(wake->mutex);
            wake->cv.wait_until(lock, deadline, [&] { return wake->interrupted || pending->isDone(); });
            interrupted = wake->interrupted;
        } else {
            std::unique_lock lock(pending->mutex);
            pending->answered.wait_until(lock, deadline, [&] { return pending->done; });
        }
    }
    {
        std::lock_guard lock(pending->mutex);
        // A later answer no longer wakes this run's wake, which may serve the worker's next run.
        pending->wake.reset();
        // An answer that is already there wins over stalled and interrupted. Setting
        // answeredUnconfirmed under the same lock means a failure is either returned here or
        // passed to lateFailure, not both and not neither.
        if (pending->done) return pending->stored ? Outcome::Stored : Outcome::NotStored;
        pending->answeredUnconfirmed = true;
    }
    if (stalled) return Outcome::Stalled;
    if (interrupted) return Outcome::Interrupted;
    std::lock_guard lock(mutex_);
    // Only a wait that ran out marks the store as late; an interrupted one says nothing about the
    // store's speed.
    late_ = std::move(pending);
    return Outcome::Late;
}

}  // namespace ostrel::scripting
