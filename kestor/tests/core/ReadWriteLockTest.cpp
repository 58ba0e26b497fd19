/*
 * Stresses a reader-writer lock and a snapshot holder from several threads and checks what each
 * guarantees. The lock is driven through std::unique_lock and std::shared_lock as well as
 * directly. The snapshot hands out references that keep a replaced value alive, and an instance
 * counter shows when each value is really destroyed. Threads are joined before the final counts
 * are read, so those counts are settled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/ReadWriteLock.h"
#include "core/SharedSnapshot.h"

using namespace ostrel::core;

TEST(ReadWriteLock, WritersExcludeReadersAndEachOther) {
    ReadWriteLock lock;
    // Plain variables on purpose: the lock alone orders access to them. Writers raise both inside
    // one exclusive section, so a reader that sees them differ has looked into the middle of a
    // write.
    long a = 0, b = 0;
    std::atomic<int> torn{0};
    constexpr int kRounds = 20'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock l(lock);
                ++a;
                ++b;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::shared_lock l(lock);
                if (a != b) torn.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    // Four writers with 20'000 rounds each must give 80'000; a smaller sum would mean two writers
    // overlapped and lost an increment.
    EXPECT_EQ(a, 4 * kRounds);
    EXPECT_EQ(b, 4 * kRounds);
}

// Readers are preferred: a shared holder takes the lock shared again while a writer waits, and
// the writer gets it once both are released.
TEST(ReadWriteLock, SharedHolderReentersWhileAWriterWaits) {
    ReadWriteLock lock;
    lock.lock_shared();
    EXPECT_FALSE(lock.try_lock());
    std::atomic<bool> trying{false}, got{false};
    std::thread writer([&] {
        // Set before the lock is requested, so the main thread knows the writer is about to wait,
        // not that it already does. The checks below hold in both cases, because a shared hold is
        // kept throughout.
        trying = true;
        std::unique_lock l(lock);
        got = true;
    });
    while (!trying) std::this_thread::yield();
    // Together with the first hold this makes three shared holds. Two are released before the
    // check, so one remains and the writer must still be out.
    EXPECT_TRUE(lock.try_lock_shared());
    lock.lock_shared();
    lock.unlock_shared();
    lock.unlock_shared();
    EXPECT_FALSE(got.load());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(got.load());
    std::unique_lock l(lock);
    EXPECT_FALSE(lock.try_lock_shared());
}

namespace {

// Counts live instances through a counter owned by the test, which must outlive them. Moving adds
// one as well, because the moved-from object still runs its destructor and subtracts one.
struct Counted {
    explicit Counted(std::atomic<int>& alive, int v) : alive(&alive), value(v) { alive.fetch_add(1); }
    Counted(Counted&& o) noexcept : alive(o.alive), value(o.value) { alive->fetch_add(1); }
    ~Counted() { alive->fetch_sub(1); }
    std::atomic<int>* alive;
    int value;
};

}  // namespace

TEST(SharedSnapshot, ReplacedValueLivesUntilItsLastReaderLeaves) {
    std::atomic<int> alive{0};
    {
        SharedSnapshot<Counted> snapshot;
        EXPECT_FALSE(snapshot.read());
        snapshot.replace(std::make_unique<Counted>(alive, 1));
        {
            auto first = snapshot.read();
            auto second = snapshot.read();
            snapshot.replace(std::make_unique<Counted>(alive, 2));
            EXPECT_EQ(first->value, 1);
            EXPECT_EQ(snapshot.read()->value, 2);
            // Values 1 and 2 are both alive: the two readers hold the first, the snapshot holds
            // the second. The temporary reference of the line above is gone by now.
            EXPECT_EQ(alive.load(), 2);
        }
        EXPECT_EQ(alive.load(), 1);
        snapshot.replace(nullptr);
        EXPECT_FALSE(snapshot.read());
        EXPECT_EQ(alive.load(), 0);
        // Left in place so that the end of the scope shows the snapshot's destructor releasing its
        // last value.
        snapshot.replace(std::make_unique<Counted>(alive, 3));
    }
    EXPECT_EQ(alive.load(), 0);
}

TEST(SharedSnapshot, ReadersAndAReplacingWriterConcurrently) {
    std::atomic<int> alive{0};
    std::atomic<int> bad{0};
    {
        SharedSnapshot<Counted> snapshot;
        snapshot.replace(std::make_unique<Counted>(alive, 0));
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                while (!stop) {
                    auto ref = snapshot.read();
                    if (!ref || ref->value < 0 || ref->alive != &alive) bad.fetch_add(1);
                }
            });
        for (int i = 1; i <= 20'000; ++i) snapshot.replace(std::make_unique<Counted>(alive, i));
        stop = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(snapshot.read()->value, 20'000);
        EXPECT_EQ(alive.load(), 1);
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(alive.load(), 0);
}
