#include "security/VerifiedTokenCache.h"

namespace ostrel::security {

std::optional<VerifiedTokenCache::Entry> VerifiedTokenCache::find(const std::string& token) const {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(token); it != entries_.end()) return it->second;
    return std::nullopt;
}

void VerifiedTokenCache::insert(const std::string& token, Entry entry) {
    std::lock_guard lock(mutex_);
    // Signed tokens only ever come in here, but many of them may: start over
    // rather than grow.
    if (entries_.size() >= capacity_ && !entries_.contains(token)) entries_.clear();
    entries_.insert_or_assign(token, std::move(entry));
}

void VerifiedTokenCache::erase(const std::string& token) {
    std::lock_guard lock(mutex_);
    entries_.erase(token);
}

}  // namespace ostrel::security
