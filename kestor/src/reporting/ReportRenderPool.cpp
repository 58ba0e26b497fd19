#include "reporting/ReportRenderPool.h"
#include "platform/LogText.h"

#include <exception>

#include <spdlog/spdlog.h>

namespace ostrel::reporting {

ReportRenderPool::ReportRenderPool(std::size_t workers, std::size_t queueLimit) : queueLimit_(queueLimit) {
    try {
        for (std::size_t i = 0; i < (workers == 0 ? 1 : workers); ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

ReportRenderPool::~ReportRenderPool() { stop(); }

bool ReportRenderPool::submit(std::function<void(std::stop_token)> job, std::function<void()> dropped) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || queue_.size() >= queueLimit_) return false;
        queue_.push_back(Job{std::move(job), std::move(dropped)});
    }
    wake_.notify_one();
    return true;
}

void ReportRenderPool::stop() {
    std::deque<Job> unrun;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        unrun.swap(queue_);
        workers.swap(workers_);
    }
    stopSource_.request_stop();
    wake_.notify_all();
    for (auto& job : unrun) {
        try {
            if (job.dropped) job.dropped();
        } catch (...) {
        }
    }
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

void ReportRenderPool::work() {
    const std::stop_token stop = stopSource_.get_token();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (queue_.empty()) return;  // stopped
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job.run(stop);
        } catch (const std::exception& e) {
            spdlog::error("[ReportRenderController] A render job threw: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[ReportRenderController] A render job threw a non-standard exception.");
        }
    }
}

}  // namespace ostrel::reporting
