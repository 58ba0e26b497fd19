/*
 * Offers the standard lock and shared-lock method names over one mutex and one condition variable.
 * The mutex is held just while the counters change, not while a reader or writer works. A thread
 * must not take the shared lock again while it holds it: a writer waiting in between would block
 * the second call, and the first would block the writer.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ostrel::scripting {

// A reader/writer lock in which a waiting writer stops new readers, so a stream
// of script runs (readers) cannot starve a script sync (the writer).
class WriterPreferringMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        ++waitingWriters_;
        cv_.wait(guard, [&] { return !writer_ && readers_ == 0; });
        --waitingWriters_;
        writer_ = true;
    }
    // Does not count as a waiting writer, so a failed try holds no reader back.
    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (writer_ || readers_ != 0) return false;
        writer_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            writer_ = false;
        }
        cv_.notify_all();
    }
    void lock_shared() {
        std::unique_lock guard(mutex_);
        cv_.wait(guard, [&] { return !writer_ && waitingWriters_ == 0; });
        ++readers_;
    }
    bool try_lock_shared() {
        std::lock_guard guard(mutex_);
        if (writer_ || waitingWriters_ != 0) return false;
        ++readers_;
        return true;
    }
    void unlock_shared() {
        bool last = false;
        {
            std::lock_guard guard(mutex_);
            last = --readers_ == 0;
        }
        // A writer can go on only at zero readers, so earlier releases need not wake anyone.
        if (last) cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t readers_ = 0;
    std::size_t waitingWriters_ = 0;
    bool writer_ = false;
};

}  // namespace ostrel::scripting
