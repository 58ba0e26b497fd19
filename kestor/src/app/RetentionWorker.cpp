/*
 * Runs a retention step on a background thread and reads the number of days to keep from the
 * project file. The loop sleeps on a condition variable, runs the step without holding the lock,
 * and picks the next wait from the step's result. stop() shares the mutex and flag with the loop,
 * wakes it and joins it.
 */
#include "app/RetentionWorker.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

#include <chrono>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace ostrel::app {

RetentionWorker::RetentionWorker(std::string name, Step step, int64_t idleIntervalMs, int64_t busyIntervalMs,
                                 int64_t initialDelayMs)
    : name_(std::move(name)),
      step_(std::move(step)),
      idleIntervalMs_(idleIntervalMs),
      busyIntervalMs_(busyIntervalMs),
      initialDelayMs_(initialDelayMs) {}

RetentionWorker::~RetentionWorker() {
    stop();
}

void RetentionWorker::start() {
    std::lock_guard lock(mutex_);
    // A second start while the thread is joinable does nothing; after stop() the worker can be
    // started again, since the flag is cleared below.
    if (thread_.joinable()) return;
    stopRequested_ = false;
    thread_ = std::thread([this] { runLoop(); });
}

void RetentionWorker::stop() {
    {
        // Set under the mutex, so the loop cannot miss it between testing the flag and falling
        // asleep.
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RetentionWorker::runLoop() {
    using Clock = std::chrono::steady_clock;
    int64_t waitMs = initialDelayMs_;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            const auto now = Clock::now();
            // Adding a huge wait to now would overflow the time point, so such a wait is capped at
            // the clock's maximum.
            const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
            const auto deadline = waitMs >= room.count() ? Clock::time_point::max()
                                                         : now + std::chrono::milliseconds(waitMs);
            if (stopRequested_) return;
            wake_.wait_until(lock, deadline, [this] { return stopRequested_; });
            if (stopRequested_) return;
        }
        bool busy = false;
        try {
            busy = step_();
        } catch (const std::exception& e) {
            spdlog::warn("[{}] Retention step failed: {}", name_, platform::sanitizedForLog(e.what()));
        } catch (...) {
            // Must not end the process from a background thread.
            spdlog::warn("[{}] Retention step failed: unknown exception", name_);
        }
        // A step that threw leaves busy false, so it is tried again after the idle interval.
        waitMs = busy ? busyIntervalMs_ : idleIntervalMs_;
    }
}

std::optional<int> readRetentionDays(const std::filesystem::path& projectFile, const std::string& section,
                                     const std::string& key, int defaultDays) {
    nlohmann::json root;
    try {
        // Read on the retention thread: a pipe or a huge file in the project file's place must not hold it.
        const auto text = platform::readBoundedRegularFile(projectFile);
        if (!text) return std::nullopt;
        root = nlohmann::json::parse(*text);
    } catch (...) {
        return std::nullopt;
    }
    if (!root.is_object()) return defaultDays;
    auto s = root.find(section);
    if (s == root.end() || !s->is_object()) return defaultDays;
    auto k = s->find(key);
    if (k == s->end()) return defaultDays;
    // Must come before the signed test, which also accepts unsigned numbers: a value above the
    // int64_t range clamps to 36500 here instead of wrapping negative.
    if (k->is_number_unsigned()) {
        const auto v = k->get<uint64_t>();
        return v < 1 ? 0 : (v > 36500 ? 36500 : static_cast<int>(v));
    }
    if (k->is_number_integer()) {
        const auto v = k->get<int64_t>();
        return v < 1 ? 0 : (v > 36500 ? 36500 : static_cast<int>(v));
    }
    return defaultDays;
}

}  // namespace ostrel::app
