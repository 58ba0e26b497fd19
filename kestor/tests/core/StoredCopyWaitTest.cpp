// The short wait of a writer that serves others for the stored copy of a persistent memory tag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/StoredCopyWait.h"

using namespace ostrel::core;
using Outcome = StoredCopyWait::Outcome;

namespace {

// Far longer than any answer given from another thread takes, and than the whole suite may run.
constexpr std::chrono::milliseconds kGenerous{600'000};

// As the script watchdog interrupts a run.
void interruptNow(WaitInterrupt& interrupt) {
    {
        std::lock_guard lock(interrupt.mutex);
        interrupt.interrupted = true;
    }
    interrupt.cv.notify_all();
}

}  // namespace

TEST(StoredCopyWait, AnsweredCopiesSayWhetherTheyAreDurable) {
    StoredCopyWait wait(kGenerous);
    auto interrupt = std::make_shared<WaitInterrupt>();
    int lateFailures = 0;
    for (const bool stored : {true, false, true}) {
        for (const bool withInterrupt : {false, true}) {
            SCOPED_TRACE(::testing::Message() << stored << " " << withInterrupt);
            EXPECT_EQ(wait.await([&](StoredCopyWait::Done done) { done(stored); }, [&] { ++lateFailures; },
                                 withInterrupt ? interrupt : nullptr),
                      stored ? Outcome::Stored : Outcome::NotStored);
        }
    }
    // Answered from the store's writer while the writer waits on its interrupt.
    for (const bool withInterrupt : {false, true}) {
        std::thread writer;
        EXPECT_EQ(wait.await([&](StoredCopyWait::Done done) {
            writer = std::thread([done = std::move(done)] { done(true); });
        }, [&] { ++lateFailures; }, withInterrupt ? interrupt : nullptr),
                  Outcome::Stored);
        writer.join();
    }
    EXPECT_EQ(lateFailures, 0) << "a failure answered in time was reported again";
}

// An interruption ends the wait at once, however long the wait would be; the copy
// answered unconfirmed that then fails is reported, and the interrupt is not notified for it.
TEST(StoredCopyWait, AnInterruptedWriterStopsWaiting) {
    StoredCopyWait wait(kGenerous);
    auto interrupt = std::make_shared<WaitInterrupt>();
    StoredCopyWait::Done later;
    std::thread watchdog;
    int reported = 0;
    EXPECT_EQ(wait.await([&](StoredCopyWait::Done done) {
        later = std::move(done);
        watchdog = std::thread([interrupt] { interruptNow(*interrupt); });
    }, [&] { ++reported; }, interrupt),
              Outcome::Interrupted);
    watchdog.join();
    later(false);
    EXPECT_EQ(reported, 1);
    // A writer already interrupted does not wait either; an interrupted copy does not stall the next.
    EXPECT_EQ(wait.await([](StoredCopyWait::Done) {}, [] {}, interrupt), Outcome::Interrupted);
    EXPECT_EQ(wait.await([](StoredCopyWait::Done done) { done(true); }, [] {}, nullptr), Outcome::Stored);
}

// A copy not confirmed in time is answered at once for later writes, on any thread, until the
// store answers it; one answered unconfirmed that then fails is reported, one then stored is not.
TEST(StoredCopyWait, ALateCopyIsNotWaitedForAgainAndItsLaterFailureIsReported) {
    StoredCopyWait wait(std::chrono::milliseconds(1));
    StoredCopyWait::Done late, stalled;
    int lateReported = 0, stalledReported = 0;
    EXPECT_EQ(wait.await([&](StoredCopyWait::Done done) { late = std::move(done); }, [&] { ++lateReported; },
                         nullptr),
              Outcome::Late);
    std::thread other([&] {
        EXPECT_EQ(wait.await([&](StoredCopyWait::Done done) { stalled = std::move(done); },
                             [&] { ++stalledReported; }, std::make_shared<WaitInterrupt>()),
                  Outcome::Stalled);
    });
    other.join();
    // One the store answers at once is still told as it is.
    EXPECT_EQ(wait.await([](StoredCopyWait::Done done) { done(false); }, [] {}, nullptr), Outcome::NotStored);
    late(true);
    stalled(false);
    EXPECT_EQ(lateReported, 0);
    EXPECT_EQ(stalledReported, 1);
    // With the late one answered, the next copy is waited for again.
    EXPECT_EQ(wait.await([](StoredCopyWait::Done done) { done(true); }, [] {}, nullptr), Outcome::Stored);
}
