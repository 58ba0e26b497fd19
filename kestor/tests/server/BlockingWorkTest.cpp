#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "server/BlockingWork.h"

using namespace ostrel::api;

namespace {

constexpr auto kStopWaitLimit = std::chrono::seconds(30);
// More than either pool has workers: the later ones are still queued at the stop.
constexpr int kQueuedTasks = 16;

}  // namespace

TEST(BlockingWork, TasksStillQueuedAtTheStopGetTheirBusyStep) {
    for (const auto lane : {BlockingLane::General, BlockingLane::MapPacks}) {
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
