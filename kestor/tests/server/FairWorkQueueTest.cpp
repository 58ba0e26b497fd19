#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/FairWorkQueue.h"

using namespace ostrel::api;

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Holds the one worker until released.
struct HeldWorker {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::function<void()> task() {
        return [this] {
            started.set_value();
            released.wait_for(kDeadline);
        };
    }
};

}  // namespace

TEST(FairWorkQueue, ACallerArrivingBehindABacklogWaitsForOneOfItsTasksNotAll) {
    FairWorkQueue queue({.workers = 1, .perCaller = 16, .total = 64});
    HeldWorker held;
    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> allRan;
    int left = 6;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(m);
            order.push_back(name);
            if (--left == 0) allRan.set_value();
        };
    };
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    for (const char* name : {"a1", "a2", "a3", "a4"})
        ASSERT_EQ(queue.post("a", record(name)), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("b", record("b1")), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("c", record("c1")), FairWorkQueue::Admission::Queued);
    held.release.set_value();
    ASSERT_EQ(allRan.get_future().wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3", "a4"}));
}

TEST(FairWorkQueue, RefusesPastTheCallersShareAndThePoolsTotal) {
    FairWorkQueue queue({.workers = 1, .perCaller = 3, .total = 5});
    HeldWorker held;
    auto nothing = [] {};
    using A = FairWorkQueue::Admission;
    ASSERT_EQ(queue.post("a", held.task()), A::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    // The running task counts towards its caller's share, not towards the queue.
    struct Step {
        const char* caller;
        A expected;
    };
    const Step steps[] = {{"a", A::Queued},      {"a", A::Queued}, {"a", A::CallerFull}, {"b", A::Queued},
                          {"b", A::Queued},      {"c", A::Queued}, {"c", A::Full},       {"a", A::Full}};
    for (const auto& s : steps) EXPECT_EQ(queue.post(s.caller, nothing), s.expected) << s.caller;
    held.release.set_value();
    queue.stop();
    EXPECT_EQ(queue.post("a", nothing), A::Queued) << "a stopped queue starts again";
}

TEST(FairWorkQueue, StopDropsQueuedTasksAndAThrowingTaskSparesTheWorker) {
    FairWorkQueue queue({.workers = 1, .perCaller = 8, .total = 8});
    std::promise<void> afterThrow;
    ASSERT_EQ(queue.post("a", [] { throw std::runtime_error("task failed"); }), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("a", [&] { afterThrow.set_value(); }), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(afterThrow.get_future().wait_for(kDeadline), std::future_status::ready);

    HeldWorker held;
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    // Tells when the queued task is let go, run or not.
    struct Signal {
        std::promise<void> gone;
        ~Signal() { gone.set_value(); }
    };
    auto signal = std::make_shared<Signal>();
    auto gone = signal->gone.get_future();
    std::atomic<bool> ran{false};
    ASSERT_EQ(queue.post("b", [signal, &ran] { ran = true; }), FairWorkQueue::Admission::Queued);
    signal.reset();
    std::thread stopper([&] { queue.stop(); });
    ASSERT_EQ(gone.wait_for(kDeadline), std::future_status::ready);
    held.release.set_value();
    stopper.join();
    EXPECT_FALSE(ran.load());
}
