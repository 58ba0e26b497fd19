/*
 * Checks a tile cache bounded both by bytes and by number of tiles, where a put or a successful
 * get makes a key the most recent and so decides what is evicted next.
 */
#include <gtest/gtest.h>

#include <string>

#include "maps/TileCache.h"

namespace ostrel::api {
namespace {

CachedTile tileOf(std::size_t bytes) { return CachedTile{std::string(bytes, 't'), "image/png"}; }

TEST(TileCache, EvictsLeastRecentlyUsedWithinItsBytes) {
    TileCache cache(100);
    cache.put("a", tileOf(40));
    cache.put("b", tileOf(40));
    ASSERT_TRUE(cache.get("a"));  // "b" is now the oldest
    cache.put("c", tileOf(40));
    EXPECT_TRUE(cache.get("a"));
    EXPECT_FALSE(cache.get("b"));
    EXPECT_EQ(cache.usedBytes(), 80u);

    cache.put("a", tileOf(10));  // replaced, and the most recent
    EXPECT_EQ(cache.usedBytes(), 50u);
    // 50 + 60 bytes pass the limit of 100, so "c", now the oldest, goes and 70 remain.
    cache.put("d", tileOf(60));
    EXPECT_FALSE(cache.get("c"));
    EXPECT_EQ(cache.get("a")->bytes.size(), 10u);

    // A tile larger than the whole cache is not stored and evicts nothing.
    cache.put("big", tileOf(101));
    EXPECT_FALSE(cache.get("big"));
    EXPECT_EQ(cache.usedBytes(), 70u);
    cache.put("full", tileOf(100));
    EXPECT_TRUE(cache.get("full"));
    EXPECT_FALSE(cache.get("a"));
    EXPECT_FALSE(cache.get("d"));
    EXPECT_EQ(cache.usedBytes(), 100u);

    cache.clear();
    cache.clear();
    EXPECT_FALSE(cache.get("full"));
    EXPECT_EQ(cache.usedBytes(), 0u);
}

TEST(TileCache, EvictsPastItsNumberOfTilesHoweverSmallTheyAre) {
    TileCache cache(1000, 3);
    // Four bytes are far below 1000, so it is the limit of three tiles that evicts "a".
    for (const char* key : {"a", "b", "c", "d"}) cache.put(key, tileOf(1));
    EXPECT_FALSE(cache.get("a"));
    for (const char* key : {"b", "c", "d"}) EXPECT_TRUE(cache.get(key)) << key;
    EXPECT_EQ(cache.usedBytes(), 3u);
}

}  // namespace
}  // namespace ostrel::api
