/*
 * Checks how FairWorkQueue shares its workers between callers, refuses work past its limits,
 * answers tasks that waited too long, and copes with threads or memory it cannot get. Apart from
 * the test of failing thread starts, the tests occupy workers with HeldWorker tasks and wait until
 * these have started, so that later posts queue up in a known state until the release. Results
 * come back through promises that are waited on for a limited time, so a lost task fails a test
 * instead of hanging it. Tests of the waiting bound mostly supply their own clock and move it by
 * hand. The replaced global allocation functions serve the last test, which makes chosen
 * allocations fail on its own thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "server/FairWorkQueue.h"

using namespace ostrel::api;

namespace {

// Bounds both sides: how long a test waits for a result, and how long a held task keeps its worker
// if a failed assertion skips the release.
constexpr auto kDeadline = std::chrono::seconds(30);

// Holds the one worker until released.
struct HeldWorker {
    // Fulfilled by the worker that picks the task up. A promise can be set only once, so one
    // HeldWorker serves for one run of one task.
    std::promise<void> started;
    std::promise<void> release;
    // Must stay declared after `release`, because members are initialised in that order and this
    // one takes its future from it.
    std::shared_future<void> released = release.get_future().share();

    // The task keeps a pointer to this object, so the object has to live until the task has
    // returned.
    std::function<void()> task() {
        return [this] {
            started.set_value();
            released.wait_for(kDeadline);
        };
    }
};

// The allocation, counted from one, that fails on this thread (zero: none); it is
// disarmed as it fails.
thread_local std::size_t failingAllocation = 0;
// Grows only while a failure is armed, and the test sets it back to zero before arming. Being per
// thread, like the armed number, it leaves the allocations of the queue's workers uncounted and
// unharmed.
thread_local std::size_t allocationsCounted = 0;

}  // namespace

// Replaces the allocation function for the whole test program, not just for this source. With
// `failingAllocation` at 3, the thread's next two allocations succeed and the third throws; on
// threads where it is zero this is a plain malloc.
void* operator new(std::size_t size) {
    if (failingAllocation != 0 && ++allocationsCounted == failingAllocation) {
        // Cleared before the throw so that handling the failure can allocate again. The zero also
        // tells the test that the failure really happened.
        failingAllocation = 0;
        throw std::bad_alloc();
    }
    // malloc may return null for a size of zero, which would look like exhausted memory, so at
    // least one byte is asked for.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The memory above comes from malloc, so both forms of delete, with and without a size, have to
// hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// While a's first task holds the worker, a1 to a4 are queued, then b1 and c1. Callers take turns:
// a1 runs and a goes behind c, then b1 and c1 run, and a2 to a4 follow because a is the only
// caller left.
TEST(FairWorkQueue, ACallerArrivingBehindABacklogWaitsForOneOfItsTasksNotAll) {
    FairWorkQueue queue({.workers = 1, .perCaller = 16, .total = 64});
    HeldWorker held;
    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> allRan;
    int left = 6;
    auto record = [&](std::string name) {
        // `name` is copied because it is a parameter that ends with the call to `record`, while
        // the other captures are locals of the test that outlast the tasks.
        return [&, name] {
            std::lock_guard lock(m);
            order.push_back(name);
            if (--left == 0) allRan.set_value();
        };
    };
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    // Only once the held task runs is it certain that the following posts queue up behind it and
    // that none slips onto the worker early.
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    for (const char* name : {"a1", "a2", "a3", "a4"})
        ASSERT_EQ(queue.post("a", record(name)), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("b", record("b1")), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("c", record("c1")), FairWorkQueue::Admission::Queued);
    held.release.set_value();
    ASSERT_EQ(allRan.get_future().wait_for(kDeadline), std::future_status::ready);
    // The vector is read without the mutex: the last task fulfilled `allRan` after its push, and
    // no recording task is left to write.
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
    // The held task and two queued ones make up a's share of 3, so its third post here is refused.
    // Two from b and one from c then fill the queue to its total of 5, and c's next is refused as
    // Full. The last post by a breaks both limits and gets Full, so the total takes precedence
    // over the share.
    const Step steps[] = {{"a", A::Queued},      {"a", A::Queued}, {"a", A::CallerFull}, {"b", A::Queued},
                          {"b", A::Queued},      {"c", A::Queued}, {"c", A::Full},       {"a", A::Full}};
    for (const auto& s : steps) EXPECT_EQ(queue.post(s.caller, nothing), s.expected) << s.caller;
    held.release.set_value();
    // The held task is released first, so that stopping does not have to wait for its time limit.
    queue.stop();
    EXPECT_EQ(queue.post("a", nothing), A::Queued) << "a stopped queue starts again";
}

TEST(FairWorkQueue, StopAnswersOrLetsGoQueuedTasksAndAThrowingTaskSparesTheWorker) {
    FairWorkQueue queue({.workers = 1, .perCaller = 8, .total = 8});
    std::promise<void> afterThrow;
    ASSERT_EQ(queue.post("a", [] { throw std::runtime_error("task failed"); }), FairWorkQueue::Admission::Queued);
    // Runs on the same single worker that has just seen the exception, so its completion shows
    // that the worker survived.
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
    // The queued task holds a copy of this pointer. Once the test drops its own, the destructor
    // runs exactly when the queue lets the task go.
    auto signal = std::make_shared<Signal>();
    // Taken now, since the test gives up its access to the Signal before it waits.
    auto gone = signal->gone.get_future();
    std::atomic<bool> ran{false};
    ASSERT_EQ(queue.post("b", [signal, &ran] { ran = true; }), FairWorkQueue::Admission::Queued);
    signal.reset();
    // A queued request is answered by its expired step, without waiting for the running one.
    std::promise<void> answered;
    // Unlike b's task, this one has an expired step, so the stop has to call it instead of merely
    // dropping the task.
    ASSERT_EQ(queue.post("c", [&ran] { ran = true; }, [&] { answered.set_value(); }),
              FairWorkQueue::Admission::Queued);
    // Stopping runs on its own thread because the worker is still held: the test must see both
    // queued tasks dealt with before it releases that worker.
    std::thread stopper([&] { queue.stop(); });
    ASSERT_EQ(gone.wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(answered.get_future().wait_for(kDeadline), std::future_status::ready);
    held.release.set_value();
    stopper.join();
    EXPECT_FALSE(ran.load());
}

TEST(FairWorkQueue, ATaskThatWaitedPastTheBoundIsAnsweredByItsExpiredStep) {
    // The test's clock in whole seconds. The queue's `now` function holds its own share of it, so
    // the value lives as long as the queue may ask for the time.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    FairWorkQueue queue({.workers = 1,
                         .perCaller = 8,
                         .total = 8,
                         .maxWait = std::chrono::seconds(20),
                         .now = [now] { return FairWorkQueue::Clock::time_point(std::chrono::seconds(now->load())); }});
    HeldWorker held;
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    std::mutex m;
    std::vector<std::string> ran;
    std::promise<void> both;
    auto step = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(m);
            ran.push_back(what);
            if (ran.size() == 2) both.set_value();
        };
    };
    // Queued at second 0 with a bound of 20 s, while the only worker is held.
    ASSERT_EQ(queue.post("a", step("late task"), step("late expired")), FairWorkQueue::Admission::Queued);
    now->store(15);
    ASSERT_EQ(queue.post("b", step("fresh task"), step("fresh expired")), FairWorkQueue::Admission::Queued);
    now->store(21);  // the first has waited 21 s, the second 6 s
    // The clock is moved before the release, so the worker finds 21 s for the first task, past the
    // bound of 20 s, and 6 s for the second, which it runs.
    held.release.set_value();
    ASSERT_EQ(both.get_future().wait_for(kDeadline), std::future_status::ready);
    queue.stop();
    // The reaper (on a stalled host) or the worker may answer the late one first.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"fresh task", "late expired"}));
}

// A task that is run leaves its expired step unused, and destroying that step runs code the queue
// does not know. Here that code needs the queue's lock, so freeing the step under the lock would
// stall it.
TEST(FairWorkQueue, TheWorkerFreesTheStepItDoesNotRunOutsideTheLock) {
    FairWorkQueue queue({.workers = 1, .perCaller = 8, .total = 8});
    HeldWorker held;
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    // When freed, posts from another thread: that post waits while the worker holds the lock.
    struct PostsWhenFreed {
        FairWorkQueue* queue;
        std::promise<bool> unlocked;
        // The post goes through another thread so that a held lock shows as a timeout; posting
        // directly from the worker could block it for good. `posted` is shared because the
        // detached thread may outlast the wait when the post is stuck.
        ~PostsWhenFreed() {
            auto posted = std::make_shared<std::promise<void>>();
            auto done = posted->get_future();
            std::thread([q = queue, posted] {
                q->post("c", [] {});
                posted->set_value();
            }).detach();
            unlocked.set_value(done.wait_for(kDeadline) == std::future_status::ready);
        }
    };
    auto guard = std::make_shared<PostsWhenFreed>();
    guard->queue = &queue;
    auto unlocked = guard->unlocked.get_future();
    std::promise<void> ran;
    // Only the expired step holds the guard, not the task. With the test's own reference dropped
    // next, the guard is destroyed when the worker discards the step.
    ASSERT_EQ(queue.post("b", [&ran] { ran.set_value(); }, [guard] {}), FairWorkQueue::Admission::Queued);
    guard.reset();
    held.release.set_value();
    ASSERT_EQ(unlocked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(unlocked.get());
    EXPECT_EQ(ran.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(FairWorkQueue, APostWhoseThreadCannotStartIsRefusedAsFullAndALaterOneStartsIt) {
    // The first worker and the first reaper fail to start.
    std::atomic<int> starts{0};
    FairWorkQueue queue({.workers = 1,
                         .perCaller = 8,
                         .total = 8,
                         .maxWait = std::chrono::seconds(20),
                         .spawn = [&starts](std::function<void()> body) {
                             // The starts fall out as follows: 1 is the worker and fails, 2 is the
                             // worker again and succeeds, 3 is the reaper and fails, 4 is the
                             // reaper and succeeds. The second refused post thus leaves a worker
                             // that the third can use.
                             const int n = ++starts;
                             if (n == 1 || n == 3)
                                 throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                             return std::thread(std::move(body));
                         }});
    std::atomic<int> answered{0};
    // Both steps count, so a refused post that still ran or expired its task would be seen at the
    // end. A refusal must call neither, since the caller answers for it.
    const auto refused = [&] { return queue.post("a", [&] { ++answered; }, [&] { ++answered; }); };
    EXPECT_EQ(refused(), FairWorkQueue::Admission::Full);  // no worker
    EXPECT_EQ(refused(), FairWorkQueue::Admission::Full);  // a worker, no reaper
    std::promise<void> ran;
    ASSERT_EQ(queue.post("a", [&ran] { ran.set_value(); }), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(ran.get_future().wait_for(kDeadline), std::future_status::ready);
    queue.stop();
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(starts.load(), 4);
}

TEST(FairWorkQueue, ATaskIsAnsweredAtItsBoundWhileEveryWorkerIsHeld) {
    // This queue runs on the real clock, with a bound of 20 ms against a hold of up to 30 s, so
    // the answer comes long before the worker could be free unaided.
    FairWorkQueue queue({.workers = 1, .perCaller = 8, .total = 8, .maxWait = std::chrono::milliseconds(20)});
    HeldWorker held;
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    std::atomic<bool> ran{false};
    std::promise<void> answered;
    ASSERT_EQ(queue.post("b", [&ran] { ran = true; }, [&] { answered.set_value(); }),
              FairWorkQueue::Admission::Queued);
    // Only the reaper can answer it: the one worker is held until after the answer.
    ASSERT_EQ(answered.get_future().wait_for(kDeadline), std::future_status::ready);
    held.release.set_value();
    queue.stop();
    // Looked at after the release and the stop, when the worker has had its chance: a task
    // answered by its expired step must not be run as well.
    EXPECT_FALSE(ran.load());
}

// With a share of 2, the held task and the late one fill a's share and its third post is refused.
// At second 20 the late task has waited exactly the bound, which already counts as late, while b's
// task, posted at that moment, has waited 0.
TEST(FairWorkQueue, TheReaperAnswersOnlyTheLateAndFreesTheirCallersShare) {
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    FairWorkQueue queue({.workers = 1,
                         .perCaller = 2,
                         .total = 8,
                         .maxWait = std::chrono::seconds(20),
                         .now = [now] { return FairWorkQueue::Clock::time_point(std::chrono::seconds(now->load())); }});
    HeldWorker held;
    ASSERT_EQ(queue.post("a", held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    std::mutex m;
    std::vector<std::string> ran;
    std::promise<void> lateAnswered;
    std::promise<void> freshRan;
    auto step = [&](std::string what, std::promise<void>* done = nullptr) {
        return [&, what, done] {
            {
                std::lock_guard lock(m);
                ran.push_back(what);
            }
            // Signalled after the lock is released, so the test thread it wakes can take the mutex
            // without waiting for this step.
            if (done) done->set_value();
        };
    };
    ASSERT_EQ(queue.post("a", step("late task"), step("late expired", &lateAnswered)),
              FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("a", step("third")), FairWorkQueue::Admission::CallerFull);
    // The reaper looks again at every post; "fresh" has waited nothing yet.
    now->store(20);
    ASSERT_EQ(queue.post("b", step("fresh task", &freshRan), step("fresh expired")),
              FairWorkQueue::Admission::Queued);
    ASSERT_EQ(lateAnswered.get_future().wait_for(kDeadline), std::future_status::ready);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(ran, (std::vector<std::string>{"late expired"})) << "answered while the worker is held";
    }
    // a now has only its held task running, so this one brings it back to 2 of 2. Had the answered
    // task still been counted, the reply would be CallerFull.
    EXPECT_EQ(queue.post("a", [] {}), FairWorkQueue::Admission::Queued) << "the answered task's share is free again";
    held.release.set_value();
    ASSERT_EQ(freshRan.get_future().wait_for(kDeadline), std::future_status::ready);
    queue.stop();
    std::lock_guard lock(m);
    EXPECT_EQ(ran, (std::vector<std::string>{"late expired", "fresh task"}));
}

// Three workers with at most two for one caller: a's first two tasks are held, so one worker stays
// idle although a's third task is queued.
TEST(FairWorkQueue, ACallerAtItsRunningShareLeavesTheOtherWorkersToOthers) {
    FairWorkQueue queue({.workers = 3, .perCaller = 8, .total = 16, .runningPerCaller = 2});
    HeldWorker first, second, third;
    ASSERT_EQ(queue.post("a", first.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("a", second.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(first.started.get_future().wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(second.started.get_future().wait_for(kDeadline), std::future_status::ready);
    std::promise<void> bRan;
    ASSERT_EQ(queue.post("a", third.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(queue.post("b", [&] { bRan.set_value(); }), FairWorkQueue::Admission::Queued);
    // The free worker passes over a's third task, queued first, for b's.
    EXPECT_EQ(bRan.get_future().wait_for(kDeadline), std::future_status::ready);
    // Once one of a's tasks ends, its third one runs.
    first.release.set_value();
    // With `first` ended, a runs one task and is below its limit of 2 again, so its waiting task
    // may start.
    EXPECT_EQ(third.started.get_future().wait_for(kDeadline), std::future_status::ready);
    second.release.set_value();
    third.release.set_value();
}

TEST(FairWorkQueue, AQueueingThatRunsOutOfMemoryIsRefusedAsFullAndLeavesTheQueueAsItWas) {
    FairWorkQueue queue({.workers = 1, .perCaller = 2, .total = 8});
    // Too long to be kept inside the string itself: their copies allocate too.
    const std::string running(64, 'r');
    // Stands for a caller the queue has not met yet, whose first post has to create its
    // bookkeeping as well.
    const std::string fresh(64, 'f');
    HeldWorker held;
    ASSERT_EQ(queue.post(running, held.task()), FairWorkQueue::Admission::Queued);
    ASSERT_EQ(held.started.get_future().wait_for(kDeadline), std::future_status::ready);
    std::atomic<int> ran{0};
    std::promise<void> lastRan;
    // A caller whose task runs and a new one: each allocation of the queueing fails in
    // turn, until one queueing needs no more.
    for (const auto& caller : {running, fresh}) {
        std::size_t failures = 0;
        // The number of allocations in a post is not fixed here: n rises until a post succeeds
        // without reaching the nth. The limit of 100 only keeps the loop finite.
        for (std::size_t n = 1; n < 100; ++n) {
            // Both functions are built before the failure is armed, so the counted allocations
            // start with the post. The expired step adds 100, which sets a wrongly called one
            // apart from a task run twice.
            std::function<void()> task = [&ran] { ++ran; };
            std::function<void()> expired = [&ran] { ran += 100; };
            allocationsCounted = 0;
            failingAllocation = n;
            const auto admission = queue.post(caller, std::move(task), std::move(expired));
            // The hook zeroes the number as it fires, so zero means this post met the failure. It
            // has to be read before the next line clears it.
            const bool failed = failingAllocation == 0;
            // Disarmed before the assertions, whose messages allocate on this same thread.
            failingAllocation = 0;
            if (!failed) {
                ASSERT_EQ(admission, FairWorkQueue::Admission::Queued) << caller[0];
                break;
            }
            ++failures;
            ASSERT_EQ(admission, FairWorkQueue::Admission::Full) << caller[0] << " allocation " << n;
        }
        // Shows that at least one allocation was made to fail for this caller; otherwise the loop
        // would have tested nothing but an ordinary post.
        EXPECT_GE(failures, 1u) << caller[0];
    }
    // The shares count the tasks queued, none of the refused ones.
    EXPECT_EQ(queue.post(running, [] {}), FairWorkQueue::Admission::CallerFull);
    // The caller `fresh` has one queued task from the loop, so this second one fills its share of
    // 2. It was queued last, so its run marks the end of the backlog.
    ASSERT_EQ(queue.post(fresh, [&lastRan] { lastRan.set_value(); }), FairWorkQueue::Admission::Queued);
    EXPECT_EQ(queue.post(fresh, [] {}), FairWorkQueue::Admission::CallerFull);
    held.release.set_value();
    // No refused queueing left a turn or a task behind: the worker serves each queued task once.
    ASSERT_EQ(lastRan.get_future().wait_for(kDeadline), std::future_status::ready);
    queue.stop();
    // One successful post per caller in the loop gives 2. A refused task that was kept would make
    // it larger, and an expired step would add 100.
    EXPECT_EQ(ran.load(), 2) << "the two queued counted tasks ran, no refused one and no expired step";
}
