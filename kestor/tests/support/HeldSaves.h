#pragma once
// Holds config saves before their first byte, under the config write lock their saver holds,
// until the test lets them go.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

#include "config/ConfigDocument.h"

namespace ostrel::test {

class SaveGate {
public:
    static constexpr auto kDeadline = std::chrono::seconds(30);

    // Holds the saves whose project file text `holds` takes; every save when none is given.
    explicit SaveGate(std::function<bool(std::string_view text)> holds = {}) : holds_(std::move(holds)) {
        config::setConfigSaveIntentObserver([this](std::uint64_t, const std::filesystem::path&, std::string_view text,
                                                   const std::vector<config::TreeFile>*) {
            if (holds_ && !holds_(text)) return;
            std::unique_lock l(m_);
            ++held_;
            cv_.notify_all();
            cv_.wait_for(l, 2 * kDeadline, [&] { return !holding_; });
        });
    }
    ~SaveGate() {
        release();
        config::setConfigSaveIntentObserver({});
    }
    SaveGate(const SaveGate&) = delete;
    SaveGate& operator=(const SaveGate&) = delete;

    // True once a save is held.
    bool waitHeld() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, kDeadline, [&] { return held_ > 0; });
    }
    // Lets the held saves go, and every later one pass.
    void release() {
        std::lock_guard l(m_);
        holding_ = false;
        cv_.notify_all();
    }

private:
    std::function<bool(std::string_view)> holds_;
    std::mutex m_;
    std::condition_variable cv_;
    bool holding_ = true;
    int held_ = 0;
};

}  // namespace ostrel::test
