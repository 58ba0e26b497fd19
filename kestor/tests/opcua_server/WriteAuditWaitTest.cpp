#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "opcua_server/WriteAuditWait.h"

using namespace ostrel::opcua_server;
using Outcome = WriteAuditWait::Outcome;

namespace {

// Long enough that an answer given from another thread always comes within it.
constexpr std::chrono::milliseconds kGenerous{60'000};

}  // namespace

TEST(WriteAuditWait, AnsweredRecordsSayWhetherTheyAreDurable) {
    WriteAuditWait wait(kGenerous);
    for (const bool stored : {true, false, true}) {
        SCOPED_TRACE(stored);
        // At once on the caller's thread, as the logger answers a record it cannot queue.
        EXPECT_EQ(wait.record([&](WriteAuditWait::Stored done) { done(stored); }),
                  stored ? Outcome::Stored : Outcome::NotStored);
    }
    std::thread writer;
    EXPECT_EQ(wait.record([&](WriteAuditWait::Stored done) {
        writer = std::thread([done = std::move(done)] { done(true); });
    }), Outcome::Stored);
    writer.join();
}

// A record the trail has not stored in time refuses its write; later writes are refused
// without a record of their own until the trail answers the late one.
TEST(WriteAuditWait, ALateRecordRefusesLaterWritesUntilItIsAnswered) {
    WriteAuditWait wait(std::chrono::milliseconds(1));
    WriteAuditWait::Stored late;
    EXPECT_EQ(wait.record([&](WriteAuditWait::Stored done) { late = std::move(done); }), Outcome::Late);
    int queued = 0;
    const auto storedAtOnce = [&](WriteAuditWait::Stored done) {
        ++queued;
        done(true);
    };
    EXPECT_EQ(wait.record(storedAtOnce), Outcome::Stalled);
    EXPECT_EQ(wait.record(storedAtOnce), Outcome::Stalled);
    EXPECT_EQ(queued, 0) << "a write refused while the trail is stalled queued a record";
    late(true);
    EXPECT_EQ(wait.record(storedAtOnce), Outcome::Stored);
    EXPECT_EQ(queued, 1);
}
