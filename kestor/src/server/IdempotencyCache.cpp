/*
 * Keeps one entry per key, either in progress or finished with its answer, behind a single mutex.
 * A caller begins with lookupOrBegin; on Begun it carries the request out and ends with store, or
 * with abandon so that a retry may run. A map finds the entry, a list holds the keys in order of
 * insertion, and both change together.
 */
#include "server/IdempotencyCache.h"

namespace ostrel::api {

// Needs mutex_ held. The list node goes first, since the iterator to it lives in the map entry.
void IdempotencyCache::erase(std::unordered_map<std::string, Entry>::iterator it) {
    order_.erase(it->second.order);
    entries_.erase(it);
}

IdempotencyLookup IdempotencyCache::lookupOrBegin(const std::string& key, const std::string& fingerprint,
                                                  IdempotentAnswer& answer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
        // Only finished entries age: an answer stored at 0 s is replayed at 299 s and has expired
        // at 300 s.
        const bool expired = it->second.finished && now - it->second.at >= kLifetime;
        if (!expired) {
            if (it->second.fingerprint != fingerprint) return IdempotencyLookup::Mismatch;
            if (!it->second.finished) return IdempotencyLookup::InProgress;
            answer = it->second.answer;
            return IdempotencyLookup::Replay;
        }
        erase(it);
    }
    for (auto it = order_.begin(); it != order_.end();) {
        auto entry = entries_.find(*it);
        // Step on first: erase() removes the list node this iterator stands on.
        ++it;
        if (entry->second.finished && now - entry->second.at >= kLifetime) erase(entry);
    }
    while (entries_.size() >= kCapacity) erase(entries_.find(order_.front()));
    order_.push_back(key);
    entries_.emplace(key, Entry{fingerprint, false, {}, now, std::prev(order_.end())});
    return IdempotencyLookup::Begun;
}

void IdempotencyCache::store(const std::string& key, IdempotentAnswer answer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    // Without an entry the answer is dropped, not inserted.
    if (it == entries_.end()) return;
    it->second.finished = true;
    it->second.answer = std::move(answer);
    // The lifetime restarts with the answer, not the request's start.
    it->second.at = now;
}

void IdempotencyCache::abandon(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) erase(it);
}

std::size_t IdempotencyCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

IdempotencyCache& sharedIdempotencyCache() {
    static IdempotencyCache cache;
    return cache;
}

std::string makeIdempotencyKey(std::string_view header, std::string_view username, std::string_view normalisedPath,
                               std::string_view scope) {
    if (header.empty() || header.size() > 128) return {};
    std::string key;
    key.reserve(username.size() + normalisedPath.size() + header.size() + scope.size() + 3);
    key.append(username).append("\n").append(normalisedPath).append("\n").append(header).append("\n").append(scope);
    return key;
}

}  // namespace ostrel::api
