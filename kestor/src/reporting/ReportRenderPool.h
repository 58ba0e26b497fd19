#pragma once
// The few threads on which on-demand renders run, off the web server's event
// loops: a full queue refuses at once, and a stop ends waits in running renders
// (their stop token) and answers the queued ones through their drop handler.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace ostrel::reporting {

class ReportRenderPool {
public:
    ReportRenderPool(std::size_t workers, std::size_t queueLimit);
    ~ReportRenderPool();
    ReportRenderPool(const ReportRenderPool&) = delete;
    ReportRenderPool& operator=(const ReportRenderPool&) = delete;

    // False when the queue is full or the pool stopped; the caller answers then.
    // `dropped` is called instead of `job` when a stop removes the job unrun.
    // Neither may throw.
    bool submit(std::function<void(std::stop_token)> job, std::function<void()> dropped);
    // Idempotent; returns once every worker has ended.
    void stop();

private:
    struct Job {
        std::function<void(std::stop_token)> run;
        std::function<void()> dropped;
    };
    void work();

    const std::size_t queueLimit_;
    std::stop_source stopSource_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace ostrel::reporting
