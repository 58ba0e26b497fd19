/*
 * Turns the audit logger's asynchronous completion into a bounded wait, and remembers one late
 * record so that later calls return without queueing until it is answered.
 */
#include "opcua_server/WriteAuditWait.h"

#include <condition_variable>
#include <mutex>

namespace ostrel::opcua_server {

struct WriteAuditWait::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool stored = false;

    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

WriteAuditWait::WriteAuditWait(std::chrono::milliseconds wait) : wait_(wait) {}

WriteAuditWait::Outcome WriteAuditWait::record(const std::function<void(Stored)>& queue) {
    if (late_) {
        if (!late_->isDone()) return Outcome::Stalled;
        late_.reset();
    }
    // Shared with the completion, which may run after record has returned.
    auto pending = std::make_shared<Pending>();
    queue([pending](bool stored) {
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->stored = stored;
        pending->answered.notify_all();
    });
    // Locked only after queue returns, so a completion that runs inside queue does not deadlock,
    // and the predicate then sees it without sleeping.
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_for(lock, wait_, [&] { return pending->done; })) {
        lock.unlock();
        late_ = std::move(pending);
        return Outcome::Late;
    }
    return pending->stored ? Outcome::Stored : Outcome::NotStored;
}

}  // namespace ostrel::opcua_server
