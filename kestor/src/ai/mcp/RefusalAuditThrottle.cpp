/*
 * Decides under one mutex whether a refusal gets its own audit row or is only counted in the
 * window of its peer and action.
 */
#include "ai/mcp/RefusalAuditThrottle.h"

namespace ostrel::ai {

std::optional<std::uint64_t> RefusalAuditThrottle::admit(const std::string& peer, const std::string& action,
                                                         std::chrono::steady_clock::time_point now) {
    constexpr auto kWindow = std::chrono::minutes(1);
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(peer, action);
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        // Bounded: many peers drop the windows that have run out, and at worst start afresh.
        if (windows_.size() >= kMaxPeers) {
            for (auto w = windows_.begin(); w != windows_.end();)
                w = now - w->second.written >= kWindow ? windows_.erase(w) : std::next(w);
            if (windows_.size() >= kMaxPeers) windows_.clear();
        }
        windows_.emplace(std::move(key), Window{now, 0});
        return 1;
    }
    Window& w = it->second;
    if (now - w.written < kWindow) {
        ++w.held;
        return std::nullopt;
    }
    // The held refusals plus this one: with refusals at 0, 10, 20 and 70 seconds, the calls return
    // 1, nothing, nothing and 3, and the next window starts at 70.
    const std::uint64_t count = w.held + 1;
    w = Window{now, 0};
    return count;
}

}  // namespace ostrel::ai
