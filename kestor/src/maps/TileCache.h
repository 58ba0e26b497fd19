#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ostrel::api {

struct CachedTile {
    std::string bytes;
    std::string contentType;
};

// Proxied tiles kept in memory, bounded by the bytes of the tiles held and by
// their number (each also holds its key, up to a 2 KB URL template, twice);
// the least recently used go first.
class TileCache {
public:
    inline static constexpr std::uint64_t kDefaultCapacity = 64ull * 1024 * 1024;
    // Far above what 64 MB of real tiles come to; tiny tiles from a hostile server stop here.
    inline static constexpr std::size_t kDefaultMaxEntries = 16384;

    explicit TileCache(std::uint64_t capacityBytes = kDefaultCapacity, std::size_t maxEntries = kDefaultMaxEntries);

    // The process-wide cache, made on first use.
    static TileCache& instance();

    std::optional<CachedTile> get(const std::string& key);
    // The kept tile itself, shared rather than copied; null when absent.
    std::shared_ptr<const CachedTile> find(const std::string& key);
    void put(const std::string& key, CachedTile tile);
    void clear();

    std::uint64_t usedBytes() const;

private:
    struct Entry {
        std::shared_ptr<const CachedTile> tile;
        std::list<std::string>::iterator place;
    };
    mutable std::mutex mutex_;
    const std::uint64_t capacityBytes_;
    const std::size_t maxEntries_;
    std::uint64_t usedBytes_ = 0;
    std::list<std::string> recency_;  // most recent first
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ostrel::api
