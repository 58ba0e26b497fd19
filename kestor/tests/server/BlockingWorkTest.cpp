#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "server/BlockingWork.h"

using namespace ostrel::api;

namespace {

constexpr auto kStopWaitLimit = std::chrono::seconds(30);
// More than either pool has workers: the later ones are still queued at the stop.
constexpr int kQueuedTasks = 16;

}  // namespace

TEST(BlockingWork, TasksStillQueuedAtTheStopGetTheirBusyStep) {
    for (const auto lane : {BlockingLane::General, BlockingLane::MapPacks, BlockingLane::Configuration}) {
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<int> ran{0}, busy{0};
        std::promise<void> lastBusy;
        for (int i = 0; i < kQueuedTasks; ++i) {
            const bool last = i == kQueuedTasks - 1;
            ASSERT_TRUE(runBlocking(
                [&, released] {
                    ++ran;
                    released.wait_for(kStopWaitLimit);
                },
                lane,
                [&, last] {
                    ++busy;
                    if (last) lastBusy.set_value();
                }));
        }
        std::thread stop([] { stopBlockingWork(); });
        // The running ones are held, so the last is answered before any of them ends.
        EXPECT_EQ(lastBusy.get_future().wait_for(kStopWaitLimit), std::future_status::ready);
        release.set_value();
        stop.join();
        EXPECT_EQ(ran + busy, kQueuedTasks) << "each task runs or is answered, never both or neither";
    }
}

// A request queued behind held work on any lane (device browses, slow packs, saves waiting on
// the config lock) is answered busy well before the web server drops its connection, while
// the held work still runs. The lanes are held together, so the test waits one lane's limit.
TEST(BlockingWork, TasksQueuedTooLongOnAnyLaneGetTheirBusyStep) {
    constexpr auto kBusyWaitLimit = kMaxProjectWait * 4;
    const std::vector<BlockingLane> lanes{BlockingLane::General, BlockingLane::MapPacks, BlockingLane::Configuration};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    std::vector<std::promise<void>> lastBusy(lanes.size());
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
        for (int i = 0; i < kQueuedTasks; ++i) {
            const bool last = i == kQueuedTasks - 1;
            ASSERT_TRUE(runBlocking(
                [&, released] {
                    ++ran;
                    released.wait_for(kBusyWaitLimit * 2);
                },
                lanes[lane], [&, lane, last] {
                    if (last) lastBusy[lane].set_value();
                }));
        }
    }
    for (std::size_t lane = 0; lane < lanes.size(); ++lane)
        EXPECT_EQ(lastBusy[lane].get_future().wait_for(kBusyWaitLimit), std::future_status::ready)
            << "lane " << lane << ": a queued task waited for as long as the held ones ran";
    release.set_value();
    stopBlockingWork();
    EXPECT_LT(ran, static_cast<int>(lanes.size()) * kQueuedTasks);
}

// Device browses and chain walks wait on the general workers for as long as they take: with every
// one of those held, a configuration change is still run.
TEST(BlockingWork, HeldGeneralWorkHoldsNoConfigurationChange) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    std::promise<void> allHeld;
    // Two users' work: one user holds at most half of the general workers.
    for (int i = 0; i < kQueuedTasks; ++i)
        ASSERT_TRUE(runBlocking(
            [&, released] {
                if (++holding == 4) allHeld.set_value();
                released.wait_for(kStopWaitLimit);
            },
            BlockingLane::General, {}, userCaller(i % 2 ? "a" : "b")));
    ASSERT_EQ(allHeld.get_future().wait_for(kStopWaitLimit), std::future_status::ready);
    std::promise<void> changed;
    ASSERT_TRUE(runBlocking([&] { changed.set_value(); }, BlockingLane::Configuration));
    EXPECT_EQ(changed.get_future().wait_for(kStopWaitLimit), std::future_status::ready)
        << "a configuration change waited behind the general workers";
    release.set_value();
    stopBlockingWork();
}

// Sign-ins wait on no held general worker, and one address's burst of them leaves workers for
// another address's sign-in.
TEST(BlockingWork, HeldBrowsesAndOneAddressesBurstHoldNoOtherSignIn) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> browsing{0}, signingIn{0};
    std::promise<void> browsesHeld, burstHeld;
    for (int i = 0; i < kQueuedTasks; ++i) {
        ASSERT_TRUE(runBlocking(
            [&, released] {
                if (++browsing == 4) browsesHeld.set_value();
                released.wait_for(kStopWaitLimit);
            },
            BlockingLane::General, {}, userCaller(i % 2 ? "a" : "b")));
        ASSERT_TRUE(runInTurn(ProjectLane::SignIns, "address:a", [&, released] {
            if (++signingIn == 2) burstHeld.set_value();
            released.wait_for(kStopWaitLimit);
        }, [] {}));
    }
    ASSERT_EQ(browsesHeld.get_future().wait_for(kStopWaitLimit), std::future_status::ready);
    ASSERT_EQ(burstHeld.get_future().wait_for(kStopWaitLimit), std::future_status::ready);
    std::promise<void> signedIn;
    ASSERT_TRUE(runInTurn(ProjectLane::SignIns, "address:b", [&] { signedIn.set_value(); }, [] {}));
    EXPECT_EQ(signedIn.get_future().wait_for(kStopWaitLimit), std::future_status::ready)
        << "a sign-in waited behind the browses or another address's sign-ins";
    release.set_value();
    stopBlockingWork();
}

// One user's held general work (browses of a silent device, long log reads) runs at most two at
// a time and has at most 64 in flight: another user's task runs meanwhile, and is taken after the
// first user's share is refused.
TEST(BlockingWork, OneUsersHeldGeneralWorkLeavesWorkersForAnother) {
    constexpr int kShare = 64;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0}, busy{0};
    std::promise<void> shareHeld;
    for (int i = 0; i < kShare; ++i)
        ASSERT_TRUE(runBlocking(
            [&, released] {
                if (++running == 2) shareHeld.set_value();
                released.wait_for(kStopWaitLimit);
            },
            BlockingLane::General, [&] { ++busy; }, userCaller("a")))
            << i;
    EXPECT_FALSE(runBlocking([] {}, BlockingLane::General, [] {}, userCaller("a")))
        << "one user queued past the share";
    ASSERT_EQ(shareHeld.get_future().wait_for(kStopWaitLimit), std::future_status::ready);
    std::promise<void> otherRan;
    ASSERT_TRUE(runBlocking([&] { otherRan.set_value(); }, BlockingLane::General, [] {}, userCaller("b")));
    EXPECT_EQ(otherRan.get_future().wait_for(kStopWaitLimit), std::future_status::ready)
        << "another user's task waited behind the first user's";
    EXPECT_EQ(running, 2) << "one user held more than half of the workers";
    release.set_value();
    stopBlockingWork();
    EXPECT_EQ(running + busy, kShare);
}
