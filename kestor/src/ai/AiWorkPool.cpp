/*
 * Runs queued jobs on a fixed set of worker threads and answers late ones through a separate
 * watcher thread. A job passes through push into one of two queues and a worker takes it from
 * there, priority queue first, while its timer waits in an ordered map that the watcher sleeps on.
 * Worker, watcher, pruning and stop can all reach the same job, so the shared Deadline lets
 * whichever settles it first give the answer. Queues, timers and reports have a mutex each, and
 * callbacks run with none of the three held, except `abandoned` during pruning. Shutdown joins
 * workers, then watcher, then reporters, because each can still feed the next.
 */
#include "ai/AiWorkPool.h"
#include "platform/LogText.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <spdlog/spdlog.h>

namespace ostrel::ai {

namespace {

std::int64_t steadyNanos(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// An exception that left a thread's function would end the process, so every callback goes through
// here. `what` is tested for null and not printed: null marks a job, anything else a deadline
// callback.
template <typename F>
void runLogged(F&& f, const char* what) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        if (what) spdlog::error("[AiService] AI pool deadline callback threw");
        else spdlog::error("[AiService] AI pool job threw: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        if (what) spdlog::error("[AiService] AI pool deadline callback threw");
        else spdlog::error("[AiService] AI pool job threw a non-standard exception");
    }
}

}  // namespace

AiWorkPool::AiWorkPool(Options options) : options_(options) {
    // Order matters: the worker count is raised before the reserve is cut to fit. Workers 0 with 2
    // reserved becomes 1 worker with 0 reserved; 4 with 4 becomes 4 with 3.
    if (options_.workers == 0) options_.workers = 1;
    // At least one worker takes every kind of job.
    if (options_.reservedWorkers >= options_.workers) options_.reservedWorkers = options_.workers - 1;
    try {
        for (std::size_t i = 0; i < options_.workers; ++i) {
            const bool reserved = i < options_.reservedWorkers;
            workers_.emplace_back([this, reserved] { workerLoop(reserved); });
        }
        watcher_ = std::thread([this] { watcherLoop(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the process, so threads already started are joined here.
        stop();
        throw;
    }
}

AiWorkPool::~AiWorkPool() { stop(); }

std::size_t AiWorkPool::queued() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size() + priorityQueue_.size();
}

// The jobs are moved out, not answered here, because their `dropped` callbacks must run after the
// lock is released. `abandoned` does run under queueMutex_, so it must not call back into the
// pool.
void AiWorkPool::pruneLocked(std::vector<Job>& removed) {
    const auto gone = [](const Job& job) {
        return (job.deadline && job.deadline->settled()) || (job.abandoned && job.abandoned());
    };
    for (auto* q : {&priorityQueue_, &queue_}) {
        for (auto it = q->begin(); it != q->end();) {
            if (gone(*it)) {
                removed.push_back(std::move(*it));
                it = q->erase(it);
            } else {
                ++it;
            }
        }
    }
}

AiWorkPool::Submit AiWorkPool::push(Job job) {
    std::vector<Job> removed;
    Submit result = Submit::Accepted;
    {
        std::unique_lock lock(queueMutex_);
        if (stop_) return Submit::Stopping;
        // The limit counts both queues together. With queueLimit 8 and reservedQueue 2, an
        // ordinary job is refused once 8 jobs wait, a priority job once 10 do.
        const std::size_t limit = options_.queueLimit + (job.priority ? options_.reservedQueue : 0);
        // Jobs already answered (timed out, or their caller left) give their places back.
        if (queue_.size() + priorityQueue_.size() >= limit) pruneLocked(removed);
        if (queue_.size() + priorityQueue_.size() >= limit) result = Submit::QueueFull;
        else if (job.priority) priorityQueue_.push_back(std::move(job));
        else queue_.push_back(std::move(job));
    }
    // A pruned job that had already timed out gets no second answer: its `dropped` callback fails
    // to settle the Deadline and does nothing.
    for (auto& gone : removed)
        if (gone.dropped) runLogged(gone.dropped, nullptr);
    // Reserved workers wait for priority jobs only, so every waiter is told.
    if (result == Submit::Accepted) queueCv_.notify_all();
    return result;
}

// Such a job has no Deadline and no `dropped` callback, so it cannot time out, and `stop` discards
// it silently if it is still queued.
AiWorkPool::Submit AiWorkPool::enqueue(std::function<void()> job) {
    Job j;
    j.run = std::move(job);
    return push(std::move(j));
}

// budgetFromStart keeps its default here, so time spent in the queue uses up the budget.
AiWorkPool::Submit AiWorkPool::runWithDeadline(std::function<void(Deadline&)> work, std::function<void()> onTimeout,
                                               std::chrono::milliseconds budget, std::function<void()> after,
                                               std::function<void()> onDropped) {
    DeadlineJob job;
    job.work = std::move(work);
    job.onTimeout = std::move(onTimeout);
    job.budget = budget;
    job.after = std::move(after);
    job.onDropped = std::move(onDropped);
    return submit(std::move(job));
}

// Up to two timers and the job itself share one Deadline. With a 30 s budget counted from the
// start, a job taken after 20 s gets a second timer due at 50 s; the first, due at 30 s, sees
// `started` and does nothing. A refused job gets no timer and no callback: the returned value is
// its answer.
AiWorkPool::Submit AiWorkPool::submit(DeadlineJob spec) {
    auto deadline = std::make_shared<Deadline>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto onTimeout = std::make_shared<std::function<void()>>(std::move(spec.onTimeout));
    const auto budget = spec.budget;
    const bool fromStart = spec.budgetFromStart;
    Job job;
    job.deadline = deadline;
    job.priority = spec.priority;
    job.abandoned = std::move(spec.abandoned);
    job.run = [this, deadline, started, onTimeout, budget, fromStart, work = std::move(spec.work),
               after = std::move(spec.after)] {
        // A job that timed out in the queue is skipped whole, `after` included.
        if (deadline->settled()) return;
        if (fromStart) {
            started->store(true);
            arm(std::chrono::steady_clock::now() + budget, [this, deadline, onTimeout] {
                if (deadline->settle() && *onTimeout) postReport([onTimeout] { (*onTimeout)(); });
            });
        }
        // The work gets the Deadline so it can compete with the timeout through settle(). `after`
        // runs only if the work returns without throwing.
        work(*deadline);
        if (after) after();
    };
    if (spec.onDropped) {
        job.dropped = [deadline, onDropped = std::move(spec.onDropped)] {
            if (deadline->settle()) onDropped();
        };
    }
    const Submit result = push(std::move(job));
    if (result != Submit::Accepted) return result;
    // A job whose budget counts from its start still waits in the queue only that long.
    arm(std::chrono::steady_clock::now() + budget, [this, deadline, started, onTimeout, fromStart] {
        if (fromStart && started->load()) return;
        if (deadline->settle() && *onTimeout) postReport([onTimeout] { (*onTimeout)(); });
    });
    return Submit::Accepted;
}

// Once the watcher has been told to stop, the callback is discarded without being run.
void AiWorkPool::arm(std::chrono::steady_clock::time_point when, std::function<void()> callback) {
    bool first;
    {
        std::lock_guard lock(deadlineMutex_);
        if (watcherStop_) return;
        // upper bound of equal keys: a later arming of the same instant fires later.
        const auto at =
            deadlines_.emplace_hint(deadlines_.upper_bound(steadyNanos(when)), steadyNanos(when), std::move(callback));
        first = at == deadlines_.begin();
    }
    // The watcher sleeps until the earliest deadline; a later one needs no wake-up.
    if (first) deadlineCv_.notify_one();
}

void AiWorkPool::workerLoop(bool reserved) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex_);
            queueCv_.wait(lock, [this, reserved] {
                return stop_ || !priorityQueue_.empty() || (!reserved && !queue_.empty());
            });
            // A stop wins over waiting jobs, which `stop` takes out of the queues and answers
            // itself.
            if (stop_) return;
            // A reserved worker gets past the wait only when priorityQueue_ has a job, so it
            // cannot take an ordinary one here.
            auto& from = !priorityQueue_.empty() ? priorityQueue_ : queue_;
            job = std::move(from.front());
            from.pop_front();
        }
        runLogged([&] {
            // Pruning happens only when the queue is full, so the caller may have left unnoticed;
            // this is the last check before the job runs.
            if (job.abandoned && job.abandoned()) {
                if (job.dropped) job.dropped();
                return;
            }
            if (!job.run) throw std::bad_function_call();
            job.run();
        }, nullptr);
        // Whatever the job captured is released before this worker waits again.
        runLogged([&] { job = Job{}; }, nullptr);
    }
}

void AiWorkPool::watcherLoop() {
    std::unique_lock lock(deadlineMutex_);
    for (;;) {
        if (watcherStop_) return;
        if (deadlines_.empty()) {
            deadlineCv_.wait(lock);
            continue;
        }
        const auto now = steadyNanos(std::chrono::steady_clock::now());
        auto first = deadlines_.begin();
        if (first->first <= now) {
            auto callback = std::move(first->second);
            deadlines_.erase(first);
            // The callback may arm another timer or wait on a lock, so the entry is already erased
            // and the mutex free while it runs.
            lock.unlock();
            runLogged([&] {
                if (!callback) throw std::bad_function_call();
                callback();
                callback = nullptr;
            }, "deadline");
            lock.lock();
            continue;
        }
        // Rounded up to whole milliseconds: 1,500,000 ns left gives 2 ms. Rounding down would turn
        // the last part of a millisecond into zero waits and a busy loop. The wait is capped at
        // one day, after which the loop computes it afresh.
        const auto waitMs = std::min<std::int64_t>((first->first - now + 999'999) / 1'000'000, 86'400'000);
        deadlineCv_.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

// A thread is added only when none is idle, up to the larger of 2 and the worker count.
void AiWorkPool::postReport(std::function<void()> report) {
    {
        std::lock_guard lock(reportMutex_);
        if (!reportStop_) {
            reports_.push_back(std::move(report));
            const std::size_t most = std::max<std::size_t>(2, options_.workers);
            if (idleReporters_ == 0 && reporters_.size() < most) {
                try {
                    reporters_.emplace_back([this] { reporterLoop(); });
                    // Counted as idle before it first waits, since the new thread subtracts one
                    // when it takes a report.
                    ++idleReporters_;
                } catch (const std::system_error& e) {
                    // The ones already running take it in turn; with none, the watcher reports.
                    spdlog::error("[AiService] AI pool could not start a reporter thread: {}",
                                  platform::sanitizedForLog(e.what()));
                }
            }
            if (!reporters_.empty()) {
                reportCv_.notify_one();
                return;
            }
            // With no reporter at all, the report just queued is taken back under the same lock
            // and run on the calling thread, as it is after reportStop_.
            report = std::move(reports_.back());
            reports_.pop_back();
        }
    }
    runLogged([&] { report(); }, "deadline");
}

void AiWorkPool::reporterLoop() {
    std::unique_lock lock(reportMutex_);
    for (;;) {
        reportCv_.wait(lock, [this] { return reportStop_ || !reports_.empty(); });
        // Reports still waiting at the stop are run: each answers a caller.
        if (reports_.empty()) return;
        auto report = std::move(reports_.front());
        reports_.pop_front();
        --idleReporters_;
        lock.unlock();
        runLogged([&] {
            if (!report) throw std::bad_function_call();
            report();
            report = nullptr;
        }, "deadline");
        lock.lock();
        ++idleReporters_;
    }
}

// Joins the workers, so a job must not call it. Concurrent calls take turns on stopMutex_, and a
// later one returns at the workers_ check.
void AiWorkPool::stop() {
    std::lock_guard stopping(stopMutex_);
    std::deque<Job> dropped;
    {
        std::lock_guard lock(queueMutex_);
        if (stop_ && workers_.empty()) return;
        stop_ = true;
        dropped.swap(priorityQueue_);
        for (auto& job : queue_) dropped.push_back(std::move(job));
        queue_.clear();
    }
    queueCv_.notify_all();
    // Whoever waits for a job that will never run is answered now.
    for (auto& job : dropped)
        if (job.dropped) runLogged(job.dropped, nullptr);
    dropped.clear();
    // The watcher still runs during these joins, so a running job that overstays its deadline is
    // still reported.
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    {
        std::lock_guard lock(deadlineMutex_);
        watcherStop_ = true;
        deadlines_.clear();
    }
    deadlineCv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    {
        std::lock_guard lock(reportMutex_);
        reportStop_ = true;
    }
    reportCv_.notify_all();
    for (auto& t : reporters_)
        if (t.joinable()) t.join();
    reporters_.clear();
}

}  // namespace ostrel::ai
