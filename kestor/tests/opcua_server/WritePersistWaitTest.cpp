#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "opcua_server/WritePersistWait.h"

using namespace ostrel::opcua_server;
using Outcome = WritePersistWait::Outcome;

namespace {

// Long enough that an answer given from another thread always comes within it.
constexpr std::chrono::milliseconds kGenerous{60'000};

}  // namespace

TEST(WritePersistWait, AnsweredCopiesSayWhetherTheyAreDurable) {
    WritePersistWait wait(kGenerous);
    int lateFailures = 0;
    for (const bool stored : {true, false, true}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(wait.await([&](WritePersistWait::Done done) { done(stored); }, [&] { ++lateFailures; }),
                  stored ? Outcome::Stored : Outcome::NotStored);
    }
    std::thread writer;
    EXPECT_EQ(wait.await([&](WritePersistWait::Done done) {
        writer = std::thread([done = std::move(done)] { done(true); });
    }, [&] { ++lateFailures; }), Outcome::Stored);
    writer.join();
    EXPECT_EQ(lateFailures, 0) << "a failure answered in time was reported again";
}

// A copy not confirmed in time is answered at once for later writes until the store answers it;
// a copy answered unconfirmed that then fails is reported, one that is then stored is not.
TEST(WritePersistWait, ALateCopyIsNotWaitedForAgainAndItsLaterFailureIsReported) {
    WritePersistWait wait(std::chrono::milliseconds(1));
    WritePersistWait::Done late, stalled;
    int lateReported = 0, stalledReported = 0;
    EXPECT_EQ(wait.await([&](WritePersistWait::Done done) { late = std::move(done); }, [&] { ++lateReported; }),
              Outcome::Late);
    EXPECT_EQ(wait.await([&](WritePersistWait::Done done) { stalled = std::move(done); },
                         [&] { ++stalledReported; }),
              Outcome::Stalled);
    // One the store answers at once is still told as it is.
    EXPECT_EQ(wait.await([](WritePersistWait::Done done) { done(false); }, [] {}), Outcome::NotStored);
    late(true);
    stalled(false);
    EXPECT_EQ(lateReported, 0);
    EXPECT_EQ(stalledReported, 1);
    // With the late one answered, the next copy is waited for again.
    EXPECT_EQ(wait.await([](WritePersistWait::Done done) { done(true); }, [] {}), Outcome::Stored);
    WritePersistWait::Done again;
    EXPECT_EQ(wait.await([&](WritePersistWait::Done done) { again = std::move(done); }, [&] { ++lateReported; }),
              Outcome::Late);
    again(false);
    EXPECT_EQ(lateReported, 1);
}
