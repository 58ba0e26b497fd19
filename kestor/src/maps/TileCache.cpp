/*
 * Keeps tiles under string keys in two linked structures: a list that orders the keys by last use,
 * and a map that holds each tile with its position in that list. Lookups move a key to the front,
 * and stores evict from the back. The list, the map and the byte total must change together, under
 * the one mutex.
 */
#include "maps/TileCache.h"

namespace ostrel::api {

TileCache::TileCache(std::uint64_t capacityBytes, std::size_t maxEntries)
    : capacityBytes_(capacityBytes), maxEntries_(maxEntries) {}

TileCache& TileCache::instance() {
    static TileCache cache;
    return cache;
}

std::optional<CachedTile> TileCache::get(const std::string& key) {
    auto tile = find(key);
    if (!tile) return std::nullopt;
    return *tile;
}

std::shared_ptr<const CachedTile> TileCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // Splicing relinks the list node in place, so the iterator kept in the entry stays valid.
    recency_.splice(recency_.begin(), recency_, it->second.place);
    return it->second.tile;
}

void TileCache::put(const std::string& key, CachedTile tile) {
    std::lock_guard lock(mutex_);
    if (tile.bytes.size() > capacityBytes_) return;
    if (auto it = entries_.find(key); it != entries_.end()) {
        usedBytes_ -= it->second.tile->bytes.size();
        recency_.erase(it->second.place);
        entries_.erase(it);
    }
    usedBytes_ += tile.bytes.size();
    recency_.push_front(key);
    entries_.emplace(key, Entry{std::make_shared<const CachedTile>(std::move(tile)), recency_.begin()});
    // The new key sits at the front, so it would be the last to go.
    while ((usedBytes_ > capacityBytes_ || entries_.size() > maxEntries_) && !recency_.empty()) {
        auto oldest = entries_.find(recency_.back());
        usedBytes_ -= oldest->second.tile->bytes.size();
        entries_.erase(oldest);
        recency_.pop_back();
    }
}

void TileCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    recency_.clear();
    usedBytes_ = 0;
}

std::uint64_t TileCache::usedBytes() const {
    std::lock_guard lock(mutex_);
    return usedBytes_;
}

}  // namespace ostrel::api
