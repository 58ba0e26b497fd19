/*
 * Waits a bounded time for a store's completion, and passes a failure that arrives after the
 * answer to a callback instead.
 */
#include "opcua_server/WritePersistWait.h"

#include <condition_variable>
#include <mutex>

namespace ostrel::opcua_server {

struct WritePersistWait::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool stored = false;
    bool answeredUnconfirmed = false;
    std::function<void()> lateFailure;

    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

WritePersistWait::WritePersistWait(std::chrono::milliseconds wait) : wait_(wait) {}

WritePersistWait::Outcome WritePersistWait::await(const std::function<void(Done)>& watch,
                                                  std::function<void()> lateFailure) {
    bool stalled = false;
    if (late_) {
        if (late_->isDone()) late_.reset();
        else stalled = true;
    }
    auto pending = std::make_shared<Pending>();
    pending->lateFailure = std::move(lateFailure);
    watch([pending](bool stored) {
        std::function<void()> report;
        {
            std::lock_guard lock(pending->mutex);
            // The first answer counts, so a repeated completion cannot report twice.
            if (pending->done) return;
            pending->done = true;
            pending->stored = stored;
            // Both flags are read under the mutex that await holds when it answers, so a failure
            // is either returned as NotStored or reported here, not both.
            if (pending->answeredUnconfirmed && !stored) report = std::move(pending->lateFailure);
            pending->answered.notify_all();
        }
        // Runs after the lock is released, so the callback does not hold up await.
        if (report) {
            try {
                report();
            } catch (...) {
            }
        }
    });
    std::unique_lock lock(pending->mutex);
    // A stalled call skips the wait but still picks up a completion that has already run.
    if (!stalled) pending->answered.wait_for(lock, wait_, [&] { return pending->done; });
    if (pending->done) return pending->stored ? Outcome::Stored : Outcome::NotStored;
    pending->answeredUnconfirmed = true;
    lock.unlock();
    // late_ keeps the earlier copy, which still decides when waiting resumes.
    if (stalled) return Outcome::Stalled;
    late_ = std::move(pending);
    return Outcome::Late;
}

}  // namespace ostrel::opcua_server
