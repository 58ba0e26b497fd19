#pragma once
// Waiting in a test for a condition that another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::test {

// Asks the condition every `step` until it holds or the deadline passes, then once more; false
// when it never held. The deadline is for a loaded host.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

}  // namespace ostrel::test
