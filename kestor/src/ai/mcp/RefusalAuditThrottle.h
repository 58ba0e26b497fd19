#pragma once
// Keeps refused unauthenticated requests from flooding the audit trail: the
// first refusal of a peer and action is written at once, later ones at most
// once a minute, carrying how many refusals the row stands for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::ai {

class RefusalAuditThrottle {
public:
    static constexpr std::size_t kMaxPeers = 4096;

    // The number of refusals the row to write now stands for, or nothing when
    // this one is only counted.
    std::optional<std::uint64_t> admit(const std::string& peer, const std::string& action,
                                       std::chrono::steady_clock::time_point now);

private:
    struct Window {
        std::chrono::steady_clock::time_point written;
        std::uint64_t held = 0;
    };
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Window> windows_;
};

}  // namespace ostrel::ai
