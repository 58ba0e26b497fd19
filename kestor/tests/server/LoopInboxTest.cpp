/*
 * Posts steps from a second thread to the inbox of a running event loop and checks that they run
 * on the loop's thread, in posting order, with a throwing step not stopping the later ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <trantor/net/EventLoopThread.h>

#include "server/LoopInbox.h"

using namespace ostrel::api;

TEST(LoopInbox, StepsFromAnotherThreadRunOnTheLoopInOrderAndAFailingOneSparesTheRest) {
    trantor::EventLoopThread thread;
    thread.run();
    trantor::EventLoop* loop = thread.getLoop();
    std::promise<std::shared_ptr<LoopInbox>> made;
    // The inbox belongs to the loop of the calling thread, so it is asked for on the loop itself
    // and handed out through the promise.
    loop->queueInLoop([&] { made.set_value(LoopInbox::ofCurrentLoop()); });
    auto madeFuture = made.get_future();
    ASSERT_EQ(madeFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto inbox = madeFuture.get();
    ASSERT_TRUE(inbox);

    constexpr int kSteps = 1000;
    std::vector<int> ran;  // touched on the loop thread only
    bool allOnLoop = true;
    std::promise<void> finished;
    std::thread poster([&] {
        for (int i = 0; i < kSteps; ++i) {
            inbox->post([&, i] {
                allOnLoop = allOnLoop && loop->isInLoopThread();
                ran.push_back(i);
                if (i == 10) throw std::runtime_error("step failed");
            });
        }
        // Posted last, so with the order kept its signal means the 1000 steps are done and the
        // vector can be read here without a lock.
        inbox->post([&] { finished.set_value(); });
    });
    poster.join();
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kSteps));
    for (int i = 0; i < kSteps; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_TRUE(allOnLoop);
}
