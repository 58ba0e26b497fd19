#pragma once
// The few threads on which on-demand renders run, off the web server's event
// loops: a full queue refuses at once, and a stop ends waits in running renders
// (their stop token) and answers the queued ones through their drop handler.
// Callers take turns: one caller's renders are bounded in number and in the
// threads they hold, so its long renders leave a thread for the others.

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::reporting {

class ReportRenderPool {
public:
    struct Limits {
        std::size_t workers = 2;
        std::size_t queueLimit = 8;         // queued jobs of all callers
        std::size_t perCaller = 3;          // queued and running jobs of one caller
        std::size_t runningPerCaller = 1;   // jobs of one caller running at once
    };

    explicit ReportRenderPool(Limits limits);
    ReportRenderPool(std::size_t workers, std::size_t queueLimit);
    ~ReportRenderPool();
    ReportRenderPool(const ReportRenderPool&) = delete;
    ReportRenderPool& operator=(const ReportRenderPool&) = delete;

    // False when the queue or the caller's share is full, or the pool stopped;
    // the caller answers then. `dropped` is called instead of `job` when a stop
    // removes the job unrun. Neither may throw.
    bool submit(const std::string& caller, std::function<void(std::stop_token)> job, std::function<void()> dropped);
    // A job of no caller's: bounded by the queue alone.
    bool submit(std::function<void(std::stop_token)> job, std::function<void()> dropped);
    // Idempotent; returns once every worker has ended.
    void stop();

private:
    struct Job {
        std::string caller;
        std::function<void(std::stop_token)> run;
        std::function<void()> dropped;
        bool counted = true;  // in its caller's share
    };
    struct Share {
        std::size_t queued = 0;
        std::size_t running = 0;
    };
    void work();
    // The oldest queued job whose caller may run one more; end() when none may. Under mutex_.
    std::deque<Job>::iterator nextRunnable();

    const Limits limits_;
    std::stop_source stopSource_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::map<std::string, Share> shares_;  // callers with jobs queued or running
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace ostrel::reporting
