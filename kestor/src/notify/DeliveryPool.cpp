/*
 * Runs the queued deliveries of one driver on a fixed set of worker threads. submit() puts a job
 * into a bounded queue under the mutex and wakes one worker; loop() takes it out, sends it with
 * the lock released and reports its ticket through the callback. stop() empties the queue, raises
 * the abort flag that a running send is given, and joins the workers.
 */
#include "notify/DeliveryPool.h"

#include <chrono>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::core::notify {

// Zero threads or zero capacity is raised to 1, so a pool can always hold and send a message.
DeliveryPool::DeliveryPool(IDeliveryDriver& driver, std::size_t threads, std::size_t capacity, Done done)
    : driver_(&driver), capacity_(capacity == 0 ? 1 : capacity), done_(std::move(done)) {
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { loop(); });
}

DeliveryPool::~DeliveryPool() { stop(); }

// A false return means the job was not queued, and the callback will not run for its ticket.
bool DeliveryPool::submit(DeliveryRequest request, std::string alarmId, std::shared_ptr<std::atomic<bool>> live,
                          std::uint64_t ticket, bool promised) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    if (queue_.size() >= capacity_ && !promised) {
        spdlog::error("[AlarmNotification] {} {} message(s) already waiting; message to {} for alarm '{}' was NOT sent.",
                      queue_.size(), channelName(request.channel), api::sanitizedForLog(request.address),
                      api::sanitizedForLog(alarmId));
        return false;
    }
    queue_.push_back({std::move(request), std::move(alarmId), std::move(live), ticket});
    // Unlocked first, so the woken worker does not run straight into a mutex still held here.
    lock.unlock();
    ready_.notify_one();
    return true;
}

std::size_t DeliveryPool::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void DeliveryPool::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // A repeated call, such as the destructor's after an explicit stop(), finds the threads
        // already taken and returns.
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        abort_.store(true);
        if (!queue_.empty())
            spdlog::warn("[AlarmNotification] {} queued {} message(s) not sent: notifications are stopping.",
                         queue_.size(), channelName(queue_.front().request.channel));
        queue_.clear();
        // The threads are moved out so that the join runs without the mutex, which the workers
        // need in order to see stopping_ and leave.
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void DeliveryPool::loop() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Woken with an empty queue can only mean stopping, so the worker ends here.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception that left a thread function would end the process, so whatever the callback
        // throws is swallowed.
        const auto over = [&] {
            if (!done_) return;
            try {
                done_(job.ticket);
            } catch (...) {
            }
        };
        // A null flag means the job belongs to no run and is sent regardless.
        if (job.live && !job.live->load()) {
            over();
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        bool ok = false;
        try {
            // A job taken just before the abort is not started; ok stays false and its ticket is
            // not reported.
            if (!abort_.load()) ok = driver_->send(job.request, abort_);
        } catch (...) {
            ok = false;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const std::string address = api::sanitizedForLog(job.request.address);
        if (ok)
            spdlog::info("[AlarmNotification] Delivered to {} over {} for alarm '{}' in {} ms.", address,
                         channelName(job.request.channel), api::sanitizedForLog(job.alarmId), ms);
        else
            spdlog::error("[AlarmNotification] Delivery to {} over {} FAILED ({} ms).", address,
                          channelName(job.request.channel), ms);
        // A send the stop cut short is still owed; a failure of its own is not tried again.
        if (ok || !abort_.load()) over();
    }
}

}  // namespace ostrel::core::notify
