#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ostrel::core {

// What each thread's publishes are inside, one level per nesting of publishes: the subscriber list
// the level reads and the callback it runs. Other threads read the marks, so one that removes a
// subscription can wait for the calls of it still running elsewhere, and one that replaces a list
// frees the old one once no mark shows it. A publish sets and clears its marks with plain stores:
// the barrier both sides need is taken by the rare side, for every thread of the process at once
// (Linux's membarrier), where the system offers it; a publish fences itself only where it does not.
class PublishMarks {
public:
    static constexpr std::size_t kLevels = 16;

    struct Level {
        std::atomic<const void*> list{nullptr};
        std::atomic<const void*> callback{nullptr};
    };

    // Decides once per process which barrier the two sides use; before any publish.
    static void prepare();
    // This thread's marks, made on its first publish.
    static PublishMarks& here() {
        if (PublishMarks* marks = tMarks) [[likely]]
            return *marks;
        return make();
    }

    // The publishing side of the barrier pair: between setting a mark and reading what the other
    // side changed, and between clearing a mark and looking for a waiter.
    static void lightBarrier() noexcept {
        if (gHeavyIsSystem.load(std::memory_order_relaxed)) [[likely]]
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    // The removing side of it: a full barrier on every thread of the process.
    static void heavyBarrier();

    // Whether any thread (`includingThisOne`) or any other thread marks `p`, as a list or a
    // callback. Call after heavyBarrier.
    static bool marked(const void* p, bool includingThisOne);

    // Waits until no thread but this one runs callback `p`. The caller has made sure no new call
    // of it starts (a flag every call reads after setting its mark, set before this).
    static void waitForCallsElsewhere(const void* p);

    // After clearing a callback mark: wakes removers that wait.
    static void leftCallback() noexcept {
        lightBarrier();
        if (gWaiters.load(std::memory_order_relaxed) != 0) [[unlikely]]
            wakeWaiters();
    }

    // When this thread's marks go with it.
    static void forgetHere() noexcept;

    // Whether any thread is inside a read section of `p` (see `section`). Call after heavyBarrier.
    static bool inside(const void* p);

    std::size_t depth = 0;  // this thread's nesting of publishes; read by no other thread
    Level levels[kLevels];
    // The tag store whose table a write of this thread reads without the store's lock (TagStore),
    // with the same pair of barriers as the marks of publishes.
    std::atomic<const void*> section{nullptr};

private:
    PublishMarks() = default;
    static PublishMarks& make();
    static void wakeWaiters() noexcept;

    static constinit thread_local PublishMarks* tMarks;
    static std::atomic<bool> gHeavyIsSystem;
    static std::atomic<std::uint32_t> gWaiters;
};

}  // namespace ostrel::core
