#pragma once
// The bounded thread pool on which all assistant work runs, most of it under
// a deadline: a full queue refuses at once, and a deadline never interrupts a
// running job; the watcher settles the job's Deadline and hands its report to
// a reporter thread, so a report that waits (on the audit trail, say) holds up
// no other deadline.
// A share of the workers and of the queue can be kept for priority work, and
// a job whose caller has left is dropped instead of run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::ai {

class AiWorkPool {
public:
    struct Options {
        std::size_t workers = 1;
        std::size_t queueLimit = 0;
        // Workers (of `workers`) that run only priority jobs.
        std::size_t reservedWorkers = 0;
        // Queue places beyond `queueLimit` that only priority jobs may take.
        std::size_t reservedQueue = 0;
    };
    enum class Submit { Accepted = 0, QueueFull = 1, Stopping = 2 };

    class Deadline {
    public:
        // True for the one caller that settled it first.
        bool settle() { return !settled_.exchange(true); }
        bool settled() const { return settled_.load(); }

    private:
        std::atomic<bool> settled_{false};
    };

    // One job with a deadline, as `submit` takes it.
    struct DeadlineJob {
        std::function<void(Deadline&)> work;
        std::function<void()> onTimeout;
        std::chrono::milliseconds budget{0};
        std::function<void()> after;
        // Answers a job removed before it ran: by `stop`, or because its caller left.
        std::function<void()> onDropped;
        // True once nobody waits for the job any more: it is then dropped rather than run.
        std::function<bool()> abandoned;
        // The budget counts from when a worker takes the job; waiting in the
        // queue has a budget of its own of the same length.
        bool budgetFromStart = false;
        // Taken before other jobs, may use the reserved workers and queue places.
        bool priority = false;
    };

    explicit AiWorkPool(Options options);
    ~AiWorkPool();
    AiWorkPool(const AiWorkPool&) = delete;
    AiWorkPool& operator=(const AiWorkPool&) = delete;

    // `onDropped`, when given, answers a job that `stop` removes from the
    // queue before it ran (and before its deadline fired): whoever waits for
    // the job is told instead of being left without an answer.
    Submit runWithDeadline(std::function<void(Deadline&)> work, std::function<void()> onTimeout,
                           std::chrono::milliseconds budget, std::function<void()> after = {},
                           std::function<void()> onDropped = {});
    Submit submit(DeadlineJob job);
    Submit enqueue(std::function<void()> job);
    void stop();

    std::size_t workerCount() const { return options_.workers; }
    std::size_t queueLimit() const { return options_.queueLimit; }
    // Jobs waiting now (for tests and status).
    std::size_t queued() const;

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> dropped;
        std::function<bool()> abandoned;
        std::shared_ptr<Deadline> deadline;
        bool priority = false;
    };
    Submit push(Job job);
    // Removes queued jobs that are already answered or whose caller left; the caller holds the queue mutex.
    void pruneLocked(std::vector<Job>& removed);
    void arm(std::chrono::steady_clock::time_point when, std::function<void()> callback);
    void workerLoop(bool reserved);
    void watcherLoop();
    // Runs a fired deadline's report off the watcher thread.
    void postReport(std::function<void()> report);
    void reporterLoop();

    Options options_;
    std::mutex stopMutex_;
    mutable std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<Job> priorityQueue_;
    std::deque<Job> queue_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::mutex deadlineMutex_;
    std::condition_variable deadlineCv_;
    std::multimap<std::int64_t, std::function<void()>> deadlines_;
    bool watcherStop_ = false;
    std::thread watcher_;
    std::mutex reportMutex_;
    std::condition_variable reportCv_;
    std::deque<std::function<void()>> reports_;
    // Started as reports need them, up to the number of workers (at least two).
    std::vector<std::thread> reporters_;
    std::size_t idleReporters_ = 0;
    bool reportStop_ = false;
};

}  // namespace ostrel::ai
