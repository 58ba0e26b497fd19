#include "opcua_server/QuarantineSaver.h"
#include "platform/LogText.h"

#include <spdlog/spdlog.h>

namespace ostrel::opcua_server {

QuarantineSaver::QuarantineSaver(std::function<void()> save, std::chrono::milliseconds interval)
    : save_(std::move(save)), interval_(interval), thread_([this](std::stop_token stop) { run(stop); }) {}

QuarantineSaver::~QuarantineSaver() {
    thread_.request_stop();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    flush();
}

void QuarantineSaver::request() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_all();
}

void QuarantineSaver::flush() {
    // Taken first, so a caller that finds nothing pending also waits for a save in progress.
    std::lock_guard saving(saveMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!pending_) return;
        pending_ = false;
    }
    try {
        save_();
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] saving the quarantine store failed: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[OpcUaServer] saving the quarantine store failed with a non-exception error.");
    }
}

void QuarantineSaver::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        wake_.wait(lock, stop, [this] { return pending_; });
        if (stop.stop_requested()) return;
        lock.unlock();
        flush();
        lock.lock();
        // At most one write per interval; a stop ends the pause at once.
        wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
}

}  // namespace ostrel::opcua_server
