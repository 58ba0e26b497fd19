#pragma once
// A small bounded pool of sender threads for one delivery driver, so a slow
// or dead server on one channel never holds up the notification worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/IDeliveryDriver.h"

namespace ostrel::core::notify {

class DeliveryPool {
public:
    // Called with a job's ticket once it is over: sent, failed, or skipped because its run ended.
    // A job cut short or left queued by stop() is not over: its owner keeps it for the restart.
    using Done = std::function<void(std::uint64_t ticket)>;

    DeliveryPool(IDeliveryDriver& driver, std::size_t threads, std::size_t capacity, Done done = {});
    ~DeliveryPool();
    DeliveryPool(const DeliveryPool&) = delete;
    DeliveryPool& operator=(const DeliveryPool&) = delete;

    // `live` (may be null) is checked just before sending: a run that ended
    // meanwhile pages nobody. False when the queue is full or the pool stops.
    // `promised`: a message kept from before a restart, queued even beyond the capacity
    // (which may have been lowered since); the kept ones are bounded on their own.
    bool submit(DeliveryRequest request, std::string alarmId, std::shared_ptr<std::atomic<bool>> live,
                std::uint64_t ticket = 0, bool promised = false);
    // Cuts the sends in progress short (they count as not delivered); queued ones are
    // dropped with a count. Neither is reported done.
    void stop();
    // Cuts the sends in progress short without waiting, so that several pools stop together.
    void abortSends() { abort_.store(true); }
    std::size_t queued() const;

private:
    struct Job {
        DeliveryRequest request;
        std::string alarmId;
        std::shared_ptr<std::atomic<bool>> live;
        std::uint64_t ticket = 0;
    };
    void loop();

    IDeliveryDriver* driver_;
    std::size_t capacity_;
    Done done_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    // Set before the workers are joined; the senders check it during a transfer.
    std::atomic<bool> abort_{false};
    std::vector<std::thread> threads_;
};

}  // namespace ostrel::core::notify
