#pragma once
// Failed service-account logins per peer: after 5 within 300 s the peer is
// refused without comparing until the oldest failure leaves the window.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel::opcua_server {

class PasswordThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxFailures = 5;
    static constexpr std::chrono::seconds kWindow{300};
    // Peers remembered at once; the stalest go first beyond it.
    static constexpr std::size_t kMaxPeers = 4096;

    struct Verdict {
        bool allowed = true;
        bool firstRefusalInWindow = false;  // log this refusal; later ones of the window stay quiet
    };

    Verdict check(const std::string& peer, Clock::time_point now = Clock::now());
    void recordFailure(const std::string& peer, Clock::time_point now = Clock::now());
    void recordSuccess(const std::string& peer);

private:
    struct Peer {
        std::deque<Clock::time_point> failures;
        bool refusalLogged = false;
    };
    void prune(Peer& peer, Clock::time_point now);

    std::mutex mutex_;
    std::unordered_map<std::string, Peer> peers_;
};

}  // namespace ostrel::opcua_server
