/*
 * Runs each task on a thread of its own and keeps its handle beside a flag that the thread sets
 * last. Finished threads are joined at the next start, the others by stopAll; one mutex guards the
 * list and the stopping flag.
 */
#include "server/WorkerThreads.h"

#include <atomic>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrel::api {

struct WorkerThreads::State {
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::list<Entry> threads;
    bool stopping = false;

    void reapLocked() {
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->done->load()) {
                // The flag is the thread's last step, so this join hardly waits although the mutex
                // is held.
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
};

WorkerThreads::WorkerThreads() : state_(std::make_unique<State>()) {}

WorkerThreads::~WorkerThreads() { stopAll(); }

bool WorkerThreads::start(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    // Checked under the lock in which stopAll sets it, so no thread can join the list after the
    // swap.
    if (state_->stopping) return false;
    state_->reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        state_->threads.push_back({std::thread([task = std::move(task), done] {
                                       try {
                                           task();
                                       } catch (...) {
                                           // The task answers its own request; nothing may leave the thread.
                                       }
                                       done->store(true);
                                   }),
                                   done});
    } catch (const std::system_error&) {
        return false;  // no thread to be had
    }
    return true;
}

void WorkerThreads::stopAll() {
    std::list<State::Entry> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Joining happens on the swapped-out list without the mutex: a running task that calls
        // start is refused instead of deadlocking. A second call finds an empty list.
        threads.swap(state_->threads);
    }
    for (auto& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

}  // namespace ostrel::api
