#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "reporting/ReportRenderPool.h"

namespace ostrel::reporting {
namespace {

// A gate the jobs wait at until the test opens it, or the pool stops.
struct JobGate {
    std::mutex mutex;
    std::condition_variable_any cv;
    int entered = 0;
    bool open = false;

    void enter(std::stop_token stop) {
        std::unique_lock lock(mutex);
        ++entered;
        cv.notify_all();
        cv.wait(lock, stop, [&] { return open; });
    }
    bool waitEntered(int count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= count; });
    }
};

TEST(ReportRenderPool, AFullQueueRefusesAndAStopAnswersEveryJob) {
    JobGate gate;
    std::atomic<int> ran{0}, dropped{0}, stoppedEarly{0};
    ReportRenderPool pool(2, 2);
    auto job = [&](std::stop_token stop) {
        gate.enter(stop);
        if (stop.stop_requested()) ++stoppedEarly;
        ++ran;
    };
    auto drop = [&] { ++dropped; };
    ASSERT_TRUE(pool.submit(job, drop));
    ASSERT_TRUE(pool.submit(job, drop));
    ASSERT_TRUE(gate.waitEntered(2));  // both workers busy
    EXPECT_TRUE(pool.submit(job, drop));
    EXPECT_TRUE(pool.submit(job, drop));
    EXPECT_FALSE(pool.submit(job, drop));  // queue of two is full

    pool.stop();  // running jobs see the stop, queued ones are dropped
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(stoppedEarly, 2);
    EXPECT_EQ(dropped, 2);
    EXPECT_FALSE(pool.submit(job, drop));
    pool.stop();
}

TEST(ReportRenderPool, QueuedJobsRunWhenAWorkerFrees) {
    JobGate gate;
    std::atomic<int> ran{0};
    ReportRenderPool pool(1, 4);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.submit(
            [&](std::stop_token stop) {
                gate.enter(stop);
                ++ran;
            },
            [] {}));
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(gate.waitEntered(3));
    pool.stop();
    EXPECT_EQ(ran, 3);
}

// One caller's long renders: it holds one thread and a bounded share of the
// queue, and another caller's render runs on the thread left over.
TEST(ReportRenderPool, OneCallersRendersLeaveAThreadAndQueueRoomForOthers) {
    JobGate gateA, gateB;
    std::atomic<int> ranA{0}, ranB{0}, dropped{0};
    ReportRenderPool pool({.workers = 2, .queueLimit = 8, .perCaller = 3, .runningPerCaller = 1});
    auto jobA = [&](std::stop_token stop) {
        gateA.enter(stop);
        ++ranA;
    };
    auto jobB = [&](std::stop_token stop) {
        gateB.enter(stop);
        ++ranB;
    };
    auto drop = [&] { ++dropped; };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit("a", jobA, drop)) << i;
    EXPECT_FALSE(pool.submit("a", jobA, drop));  // its share of three is taken
    ASSERT_TRUE(gateA.waitEntered(1));

    // The second thread is left to "b", whose render runs at once.
    ASSERT_TRUE(pool.submit("b", jobB, drop));
    ASSERT_TRUE(gateB.waitEntered(1));
    {
        std::lock_guard lock(gateA.mutex);
        EXPECT_EQ(gateA.entered, 1);
    }

    // "a"'s renders run one after the other.
    {
        std::lock_guard lock(gateA.mutex);
        gateA.open = true;
    }
    gateA.cv.notify_all();
    ASSERT_TRUE(gateA.waitEntered(3));
    pool.stop();
    EXPECT_EQ(ranA, 3);
    EXPECT_EQ(ranB, 1);
    EXPECT_EQ(dropped, 0);
}

}  // namespace
}  // namespace ostrel::reporting
