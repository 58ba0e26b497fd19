#include "ai/AiWorkPool.h"

#include <exception>

#include <spdlog/spdlog.h>

namespace ostrel::ai {

namespace {

std::int64_t steadyNanos(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

template <typename F>
void runLogged(F&& f, const char* what) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        if (what) spdlog::error("[AiService] AI pool deadline callback threw");
        else spdlog::error("[AiService] AI pool job threw: {}", e.what());
    } catch (...) {
        if (what) spdlog::error("[AiService] AI pool deadline callback threw");
        else spdlog::error("[AiService] AI pool job threw a non-standard exception");
    }
}

}  // namespace

AiWorkPool::AiWorkPool(Options options) : options_(options) {
    if (options_.workers == 0) options_.workers = 1;
    try {
        for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { workerLoop(); });
        watcher_ = std::thread([this] { watcherLoop(); });
    } catch (...) {
        stop();
        throw;
    }
}

AiWorkPool::~AiWorkPool() { stop(); }

AiWorkPool::Submit AiWorkPool::push(Job job) {
    {
        std::unique_lock lock(queueMutex_);
        if (stop_) return Submit::Stopping;
        if (queue_.size() >= options_.queueLimit) return Submit::QueueFull;
        queue_.push_back(std::move(job));
    }
    queueCv_.notify_one();
    return Submit::Accepted;
}

AiWorkPool::Submit AiWorkPool::enqueue(std::function<void()> job) { return push(Job{std::move(job), {}}); }

AiWorkPool::Submit AiWorkPool::runWithDeadline(std::function<void(Deadline&)> work, std::function<void()> onTimeout,
                                               std::chrono::milliseconds budget, std::function<void()> after,
                                               std::function<void()> onDropped) {
    auto deadline = std::make_shared<Deadline>();
    Job job;
    job.run = [deadline, work = std::move(work), after = std::move(after)] {
        if (deadline->settled()) return;
        work(*deadline);
        if (after) after();
    };
    if (onDropped) {
        job.dropped = [deadline, onDropped = std::move(onDropped)] {
            if (deadline->settle()) onDropped();
        };
    }
    const Submit result = push(std::move(job));
    if (result != Submit::Accepted) return result;
    arm(std::chrono::steady_clock::now() + budget, [deadline, onTimeout = std::move(onTimeout)] {
        if (deadline->settle() && onTimeout) onTimeout();
    });
    return Submit::Accepted;
}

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

void AiWorkPool::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex_);
            queueCv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        runLogged([&] {
            if (!job.run) throw std::bad_function_call();
            job.run();
        }, nullptr);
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
            lock.unlock();
            runLogged([&] {
                if (!callback) throw std::bad_function_call();
                callback();
                callback = nullptr;
            }, "deadline");
            lock.lock();
            continue;
        }
        const auto waitMs = std::min<std::int64_t>((first->first - now + 999'999) / 1'000'000, 86'400'000);
        deadlineCv_.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

void AiWorkPool::stop() {
    std::lock_guard stopping(stopMutex_);
    std::deque<Job> dropped;
    {
        std::lock_guard lock(queueMutex_);
        if (stop_ && workers_.empty()) return;
        stop_ = true;
        dropped.swap(queue_);
    }
    queueCv_.notify_all();
    // Whoever waits for a job that will never run is answered now.
    for (auto& job : dropped)
        if (job.dropped) runLogged(job.dropped, nullptr);
    dropped.clear();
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
}

}  // namespace ostrel::ai
