#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel::core {

// A reader/writer lock in one 32-bit word, for sections of a few dozen instructions that every
// tag write enters. Readers are preferred, as with the platform's default lock: a thread holding
// it shared may take it shared again while a writer waits. Waiters sleep on the word.
class ReadWriteLock {
public:
    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lock_shared() { take(kWriter, 1); }
    bool try_lock_shared() { return tryTake(kWriter, 1); }

    void unlock_shared() {
        const std::uint32_t was = state_.fetch_sub(1, std::memory_order_release);
        if ((was & kReaders) == 1 && (was & kSleepers)) [[unlikely]]
            wakeAll();
    }

    void lock() { take(kWriter | kReaders, kWriter); }
    bool try_lock() { return tryTake(kWriter | kReaders, kWriter); }

    void unlock() {
        const std::uint32_t was = state_.fetch_and(~kWriter, std::memory_order_release);
        if (was & kSleepers) [[unlikely]]
            wakeAll();
    }

private:
    static constexpr std::uint32_t kWriter = 1u << 31;
    static constexpr std::uint32_t kSleepers = 1u << 30;  // someone sleeps, or is about to
    static constexpr std::uint32_t kReaders = kSleepers - 1;

    // Adds `add` to the word once none of the `blockers` bits is set. The uncontended case inline:
    // every tag write takes two of these locks.
    void take(std::uint32_t blockers, std::uint32_t add) {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        if (!(seen & blockers) &&
            state_.compare_exchange_weak(seen, seen + add, std::memory_order_acquire, std::memory_order_relaxed))
            [[likely]]
            return;
        takeWaiting(blockers, add);
    }

    [[gnu::noinline]] void takeWaiting(std::uint32_t blockers, std::uint32_t add) {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (!(seen & blockers)) {
                if (state_.compare_exchange_weak(seen, seen + add, std::memory_order_acquire, std::memory_order_relaxed))
                    return;
                continue;
            }
            sleepWhile(seen);
            seen = state_.load(std::memory_order_relaxed);
        }
    }

    bool tryTake(std::uint32_t blockers, std::uint32_t add) {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        while (!(seen & blockers))
            if (state_.compare_exchange_weak(seen, seen + add, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }

    // Every change that can let a sleeper in (the writer leaving, the last reader leaving) wakes
    // all sleepers when the mark is set; each then looks again and marks again if it must.
    void sleepWhile(std::uint32_t seen) {
        if (!(seen & kSleepers)) {
            if (!state_.compare_exchange_strong(seen, seen | kSleepers, std::memory_order_relaxed)) return;
            seen |= kSleepers;
        }
        state_.wait(seen, std::memory_order_relaxed);
    }

    [[gnu::noinline]] void wakeAll() {
        state_.fetch_and(~kSleepers, std::memory_order_relaxed);
        state_.notify_all();
    }

    std::atomic<std::uint32_t> state_{0};
};

}  // namespace ostrel::core
