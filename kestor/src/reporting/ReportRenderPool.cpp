/*
 * Runs submitted jobs on a fixed set of worker threads that share one queue, one mutex and one
 * condition variable. A submit is refused or queued at once; a worker takes the oldest job whose
 * caller is below its running limit, runs it without the lock, then updates that caller's share
 * and wakes the others. Stopping closes the queue first, then signals the running jobs, drops the
 * queued ones and joins the threads.
 */
#include "reporting/ReportRenderPool.h"
#include "platform/LogText.h"

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

namespace ostrel::reporting {

ReportRenderPool::ReportRenderPool(Limits limits) : limits_(limits) {
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workers, 1); ++i)
            workers_.emplace_back([this] { work(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the process, so the threads already started are joined here.
        stop();
        throw;
    }
}

ReportRenderPool::ReportRenderPool(std::size_t workers, std::size_t queueLimit)
    : ReportRenderPool(Limits{workers, queueLimit, SIZE_MAX, SIZE_MAX}) {}

ReportRenderPool::~ReportRenderPool() { stop(); }

bool ReportRenderPool::submit(const std::string& caller, std::function<void(std::stop_token)> job,
                              std::function<void()> dropped) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || queue_.size() >= limits_.queueLimit) return false;
        Share& share = shares_[caller];
        // With a limit of 3, one running and two queued jobs refuse the next. The floor of 1 lets
        // a new share, at 0, pass, so a refusal leaves no empty entry in the map.
        if (share.queued + share.running >= std::max<std::size_t>(limits_.perCaller, 1)) return false;
        queue_.push_back(Job{caller, std::move(job), std::move(dropped)});
        ++share.queued;
    }
    wake_.notify_all();
    return true;
}

bool ReportRenderPool::submit(std::function<void(std::stop_token)> job, std::function<void()> dropped) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || queue_.size() >= limits_.queueLimit) return false;
        queue_.push_back(Job{{}, std::move(job), std::move(dropped), false});
    }
    wake_.notify_all();
    return true;
}

void ReportRenderPool::stop() {
    std::deque<Job> unrun;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        unrun.swap(queue_);
        // A share with a job still running is kept; the worker erases it when that job ends.
        for (const auto& job : unrun)
            if (auto it = shares_.find(job.caller);
                job.counted && it != shares_.end() && --it->second.queued == 0 && it->second.running == 0)
                shares_.erase(it);
        workers.swap(workers_);
    }
    stopSource_.request_stop();
    wake_.notify_all();
    // Called without the lock, so a handler that calls submit gets false instead of deadlocking on
    // mutex_.
    for (auto& job : unrun) {
        try {
            if (job.dropped) job.dropped();
        } catch (...) {
        }
    }
    // Joined without the lock, which workers need to settle their shares. A job must not call
    // stop(), since its thread cannot join itself.
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

std::deque<ReportRenderPool::Job>::iterator ReportRenderPool::nextRunnable() {
    const std::size_t cap = std::max<std::size_t>(limits_.runningPerCaller, 1);
    // With a cap of 1 and one job of caller x running, a queue of x, x, y yields the job of y.
    return std::ranges::find_if(queue_, [&](const Job& job) {
        if (!job.counted) return true;
        const auto it = shares_.find(job.caller);
        return it == shares_.end() || it->second.running < cap;
    });
}

void ReportRenderPool::work() {
    const std::stop_token stop = stopSource_.get_token();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return nextRunnable() != queue_.end(); });
            const auto next = nextRunnable();
            // The wait also ends on a stop request, and stop() has emptied the queue before making
            // it.
            if (next == queue_.end()) return;  // stopped
            job = std::move(*next);
            queue_.erase(next);
            if (job.counted) {
                Share& share = shares_[job.caller];
                --share.queued;
                ++share.running;
            }
        }
        // An exception leaving a thread function would terminate the process; caught here, it also
        // lets the share below be released.
        try {
            job.run(stop);
        } catch (const std::exception& e) {
            spdlog::error("[ReportRenderController] A render job threw: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[ReportRenderController] A render job threw a non-standard exception.");
        }
        if (job.counted) {
            std::lock_guard lock(mutex_);
            if (auto it = shares_.find(job.caller);
                it != shares_.end() && --it->second.running == 0 && it->second.queued == 0)
                shares_.erase(it);
        }
        // A job of this caller held back for its share may run now, on any worker.
        wake_.notify_all();
    }
}

}  // namespace ostrel::reporting
