/*
 * Runs alarm configuration passes on one worker thread. Callers only set a flag under the mutex
 * and wake the worker, which loads the document, applies it and evaluates the changed paths with
 * the mutex released. Failures are logged and end at most that pass or path.
 */
#include "alarms/AlarmConfigReloader.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "alarms/AlarmManager.h"
#include "platform/LogText.h"

namespace ostrel::core {

// The worker starts inside the initializer list, so thread_ must stay the last member: run() uses
// the mutex, conditions and flags at once.
AlarmConfigReloader::AlarmConfigReloader(AlarmManager& manager, LoadDocument load, EvaluateNow evaluateNow)
    : manager_(manager), load_(std::move(load)), evaluateNow_(std::move(evaluateNow)), thread_([this] { run(); }) {}

// A pass still pending is dropped; one already running is waited for, though its evaluations stop
// before the next path.
AlarmConfigReloader::~AlarmConfigReloader() {
    {
        std::lock_guard l(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AlarmConfigReloader::notify() {
    {
        std::lock_guard l(mutex_);
        pending_ = true;
    }
    wake_.notify_all();
}

void AlarmConfigReloader::waitIdle() {
    std::unique_lock l(mutex_);
    idle_.wait(l, [this] { return (!pending_ && !busy_) || stop_; });
}

void AlarmConfigReloader::evaluateChanged(const std::vector<std::string>& paths) {
    if (!evaluateNow_) return;
    for (const auto& path : paths) {
        {
            std::lock_guard l(mutex_);
            if (stop_) return;
        }
        try {
            evaluateNow_(path);
        } catch (const std::exception& e) {
            spdlog::warn("[AlarmManager] Could not evaluate the current value of {}: {}",
                         platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::warn("[AlarmManager] Could not evaluate the current value of {}: unknown exception",
                         platform::sanitizedForLog(path));
        }
    }
}

void AlarmConfigReloader::run() {
    std::unique_lock l(mutex_);
    while (true) {
        wake_.wait(l, [this] { return pending_ || stop_; });
        if (stop_) break;
        // Cleared before loading, so a notify() during the pass sets it again and causes another.
        // Three such calls still give one extra pass.
        pending_ = false;
        busy_ = true;
        l.unlock();
        try {
            evaluateChanged(manager_.applyConfig(load_()));
        } catch (const std::exception& e) {
            // An exception leaving the thread function would terminate the process. A failed pass
            // is not retried until the next notify().
            spdlog::warn("[AlarmManager] Could not load alarm configs from project JSON: {}",
                         platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::warn("[AlarmManager] Could not load alarm configs from project JSON: unknown exception");
        }
        l.lock();
        busy_ = false;
        idle_.notify_all();
    }
    idle_.notify_all();
}

}  // namespace ostrel::core
