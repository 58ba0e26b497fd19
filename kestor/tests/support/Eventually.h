#pragma once
// Waiting in a test for a condition that another thread or process brings about.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::test {

// Asks the condition until it holds or the deadline passes, then once more; false when it
// never held. The pause between asks grows from 1 ms to 50 ms, so a condition met at once is
// seen at once and a slow one (a request, a query) is not asked in a tight loop. The default
// deadline is for a loaded host.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds pause(1);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return condition();
}

}  // namespace ostrel::test
