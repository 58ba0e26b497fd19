/*
 * Limits password guessing by keeping a queue of recent failure times per key, behind one mutex. A
 * caller asks check before comparing a password, then reports the result through recordFailure or
 * recordSuccess. Old times are dropped lazily by those calls, so no timer is needed.
 */
#include "opcua_server/PasswordThrottle.h"

#include <algorithm>

namespace ostrel::opcua_server {

// Caller holds mutex_. With failures at 0 s and 100 s, a call at 300 s drops the first and keeps
// the second.
void PasswordThrottle::prune(Peer& peer, Clock::time_point now) {
    while (!peer.failures.empty() && now - peer.failures.front() >= kWindow) {
        peer.failures.pop_front();
        peer.refusalLogged = false;
    }
}

PasswordThrottle::Verdict PasswordThrottle::check(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(key);
    if (it == peers_.end()) return {};
    prune(it->second, now);
    // A refused check adds no failure, so retrying does not prolong the refusal.
    if (it->second.failures.size() < kMaxFailures) return {};
    Verdict v;
    v.allowed = false;
    v.firstRefusalInWindow = !it->second.refusalLogged;
    it->second.refusalLogged = true;
    return v;
}

void PasswordThrottle::recordFailure(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (peers_.size() >= kMaxPeers && !peers_.contains(key)) {
        // Drop the peer whose last failure is oldest.
        auto stalest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
            const auto ta = a.second.failures.empty() ? Clock::time_point{} : a.second.failures.back();
            const auto tb = b.second.failures.empty() ? Clock::time_point{} : b.second.failures.back();
            return ta < tb;
        });
        peers_.erase(stalest);
    }
    auto& peer = peers_[key];
    prune(peer, now);
    peer.failures.push_back(now);
    while (peer.failures.size() > kMaxFailures) peer.failures.pop_front();
}

void PasswordThrottle::recordSuccess(const std::string& key) {
    std::lock_guard lock(mutex_);
    // One success forgets the earlier failures.
    peers_.erase(key);
}

}  // namespace ostrel::opcua_server
