#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::app {

// A named thread that repeats one retention step: after an initial wait, then
// after a short wait while the step reports work left, else after a long one.
class RetentionWorker {
public:
    using Step = std::function<bool()>;  // true: stopped with work left

    RetentionWorker(std::string name, Step step, int64_t idleIntervalMs, int64_t busyIntervalMs,
                    int64_t initialDelayMs);
    ~RetentionWorker();
    RetentionWorker(const RetentionWorker&) = delete;
    RetentionWorker& operator=(const RetentionWorker&) = delete;

    void start();
    // Wakes the thread and joins it; never from the worker's own thread.
    void stop();

private:
    void runLoop();

    std::string name_;
    Step step_;
    int64_t idleIntervalMs_;
    int64_t busyIntervalMs_;
    int64_t initialDelayMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
};

// Retention in days from the project file: `section`.`key` as a whole number,
// clamped to 0..36500 (below 1 means off); the default when absent or not a
// whole number; nothing when the file cannot be read or parsed.
std::optional<int> readRetentionDays(const std::filesystem::path& projectFile, const std::string& section,
                                     const std::string& key, int defaultDays);

}  // namespace ostrel::app
