// The short wait of a script's write for the stored copy of a persistent memory tag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripting/ScriptThreadContext.h"
#include "scripting/ScriptWritePersistWait.h"

using namespace ostrel::scripting;
using Outcome = ScriptWritePersistWait::Outcome;

namespace {

// Far longer than any answer given from another thread takes, and than the whole suite may run.
constexpr std::chrono::milliseconds kGenerous{600'000};

}  // namespace

TEST(ScriptWritePersistWait, AnsweredCopiesSayWhetherTheyAreDurable) {
    ScriptWritePersistWait wait(kGenerous);
    auto wake = std::make_shared<RunWake>();
    int lateFailures = 0;
    for (const bool stored : {true, false, true}) {
        for (const bool withWake : {false, true}) {
            SCOPED_TRACE(::testing::Message() << stored << " " << withWake);
            EXPECT_EQ(wait.await([&](ScriptWritePersistWait::Done done) { done(stored); }, [&] { ++lateFailures; },
                                 withWake ? wake : nullptr),
                      stored ? Outcome::Stored : Outcome::NotStored);
        }
    }
    // Answered from the store's writer while the run waits on its wake.
    for (const bool withWake : {false, true}) {
        std::thread writer;
        EXPECT_EQ(wait.await([&](ScriptWritePersistWait::Done done) {
            writer = std::thread([done = std::move(done)] { done(true); });
        }, [&] { ++lateFailures; }, withWake ? wake : nullptr),
                  Outcome::Stored);
        writer.join();
    }
    EXPECT_EQ(lateFailures, 0) << "a failure answered in time was reported again";
}

// The watchdog's interruption ends the wait at once, however long the wait would be; the copy
// answered unconfirmed that then fails is reported, and the wake is not woken for it.
TEST(ScriptWritePersistWait, AnInterruptedRunStopsWaiting) {
    ScriptWritePersistWait wait(kGenerous);
    auto wake = std::make_shared<RunWake>();
    ScriptWritePersistWait::Done later;
    std::thread watchdog;
    int reported = 0;
    EXPECT_EQ(wait.await([&](ScriptWritePersistWait::Done done) {
        later = std::move(done);
        watchdog = std::thread([wake] { wake->interrupt(); });
    }, [&] { ++reported; }, wake),
              Outcome::Interrupted);
    watchdog.join();
    later(false);
    EXPECT_EQ(reported, 1);
    // A run already interrupted does not wait either; an interrupted copy does not stall the next.
    EXPECT_EQ(wait.await([](ScriptWritePersistWait::Done) {}, [] {}, wake), Outcome::Interrupted);
    EXPECT_EQ(wait.await([](ScriptWritePersistWait::Done done) { done(true); }, [] {}, nullptr), Outcome::Stored);
}

// A copy not confirmed in time is answered at once for later writes, on any thread, until the
// store answers it; one answered unconfirmed that then fails is reported, one then stored is not.
TEST(ScriptWritePersistWait, ALateCopyIsNotWaitedForAgainAndItsLaterFailureIsReported) {
    ScriptWritePersistWait wait(std::chrono::milliseconds(1));
    ScriptWritePersistWait::Done late, stalled;
    int lateReported = 0, stalledReported = 0;
    EXPECT_EQ(wait.await([&](ScriptWritePersistWait::Done done) { late = std::move(done); }, [&] { ++lateReported; },
                         nullptr),
              Outcome::Late);
    std::thread other([&] {
        EXPECT_EQ(wait.await([&](ScriptWritePersistWait::Done done) { stalled = std::move(done); },
                             [&] { ++stalledReported; }, std::make_shared<RunWake>()),
                  Outcome::Stalled);
    });
    other.join();
    // One the store answers at once is still told as it is.
    EXPECT_EQ(wait.await([](ScriptWritePersistWait::Done done) { done(false); }, [] {}, nullptr), Outcome::NotStored);
    late(true);
    stalled(false);
    EXPECT_EQ(lateReported, 0);
    EXPECT_EQ(stalledReported, 1);
    // With the late one answered, the next copy is waited for again.
    EXPECT_EQ(wait.await([](ScriptWritePersistWait::Done done) { done(true); }, [] {}, nullptr), Outcome::Stored);
}
