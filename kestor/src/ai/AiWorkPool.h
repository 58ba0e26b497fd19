#pragma once
// The bounded thread pool on which all assistant work runs, most of it under
// a deadline: a full queue refuses at once, and a deadline never interrupts a
// running job; it settles the job's Deadline and reports on the watcher thread.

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
    Submit enqueue(std::function<void()> job);
    void stop();

    std::size_t workerCount() const { return options_.workers; }
    std::size_t queueLimit() const { return options_.queueLimit; }

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> dropped;
    };
    Submit push(Job job);
    void arm(std::chrono::steady_clock::time_point when, std::function<void()> callback);
    void workerLoop();
    void watcherLoop();

    Options options_;
    std::mutex stopMutex_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<Job> queue_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::mutex deadlineMutex_;
    std::condition_variable deadlineCv_;
    std::multimap<std::int64_t, std::function<void()>> deadlines_;
    bool watcherStop_ = false;
    std::thread watcher_;
};

}  // namespace ostrel::ai
