// Teardowns run off their caller's thread, in order, own what they tear down until they end, and
// hold a stop no longer than its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "video/TeardownQueue.h"

using namespace ostrel::video;

namespace {

// Exercises the teardown queue from both sides of its deadline. One test blocks a teardown on a
// promise, so that a 50 ms finish must give up, then releases it and checks what still ran; the
// other lets the finish drain the queue past a throwing job. This limit bounds waits that should
// end early, so a broken queue fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(30);

}  // namespace

TEST(TeardownQueue, AHeldTeardownHoldsNeitherItsCallerNorTheStopPastItsDeadline) {
    LogCapture quiet;  // the line of the teardown left running
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto pipeline = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = pipeline;
    // Teardowns write here through references even after the queue's block has ended, so this and
    // the promises are declared outside it.
    std::vector<int> order;
    std::promise<void> secondDone;
    {
        TeardownQueue queue;
        queue.post([&, released, pipeline = std::move(pipeline)] {
            started.set_value();
            released.wait_for(kLimit);
            order.push_back(*pipeline);
        });
        queue.post([&] {
            order.push_back(8);
            secondDone.set_value();
        });
        // Without this wait, the finish could time out before the first teardown had begun.
        ASSERT_EQ(started.get_future().wait_for(kLimit), std::future_status::ready);
        EXPECT_FALSE(watched.expired()) << "what is being torn down went before its teardown ended";
        EXPECT_FALSE(queue.finish(std::chrono::milliseconds(50)));
        EXPECT_TRUE(quiet.has("warning [CameraRelay] session teardowns still running after 50 ms; the stop goes on without them."));
        // Past the finish a teardown runs on its caller's thread.
        const auto caller = std::this_thread::get_id();
        std::thread::id ranOn;
        queue.post([&] { ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(ranOn, caller);
    }
    EXPECT_FALSE(watched.expired());
    release.set_value();
    ASSERT_EQ(secondDone.get_future().wait_for(kLimit), std::future_status::ready);
    // The second teardown pushes 8 before it sets its promise, so once that future is ready this
    // read cannot race with the pushes.
    EXPECT_EQ(order, (std::vector<int>{7, 8}));
    // Polled, because the second teardown's signal does not say when the first one's captures are
    // destroyed.
    EXPECT_TRUE(ostrel::test::eventually([&] { return watched.expired(); }));
}

TEST(TeardownQueue, TheFinishWaitsForTheQueuedTeardownsAndSurvivesOneThatThrows) {
    LogCapture quiet;
    TeardownQueue queue;
    int ran = 0;
    queue.post([] { throw std::runtime_error("broken pipeline"); });
    // Queued behind the throwing job, so a count of 3 shows that the exception did not stop the
    // later ones.
    for (int i = 0; i < 3; ++i) queue.post([&] { ++ran; });
    EXPECT_TRUE(queue.finish(kLimit));
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(quiet.has("error [CameraRelay] a session teardown failed: broken pipeline"));
    EXPECT_TRUE(queue.finish(kLimit)) << "a second finish";
}
