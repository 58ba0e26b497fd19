/*
 * Drives the idempotency cache with time points made by the test, so expiry is checked without
 * sleeping. A key is begun by its first lookup, given an answer by store, and becomes free again
 * once it expires or is abandoned. The same answer object goes into each lookup and is read only
 * after a replay.
 */
#include <gtest/gtest.h>

#include "server/IdempotencyCache.h"

using namespace ostrel::api;
using Clock = IdempotencyCache::Clock;

TEST(IdempotencyCache, ReplaysOnlyTheSameRequestWithinItsLifetime) {
    IdempotencyCache cache;
    const auto t0 = Clock::time_point(std::chrono::hours(1));
    IdempotentAnswer answer;
    EXPECT_EQ(cache.lookupOrBegin("k", "body-a", answer, t0), IdempotencyLookup::Begun);
    EXPECT_EQ(cache.lookupOrBegin("k", "body-a", answer, t0), IdempotencyLookup::InProgress);
    EXPECT_EQ(cache.lookupOrBegin("k", "body-b", answer, t0), IdempotencyLookup::Mismatch);
    cache.store("k", {200, "{\"outcome\":\"success\"}"}, t0);
    EXPECT_EQ(cache.lookupOrBegin("k", "body-a", answer, t0 + std::chrono::seconds(299)), IdempotencyLookup::Replay);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"outcome\":\"success\"}");
    // The body still counts once an answer is stored: another body under the key gets a mismatch,
    // not the stored answer.
    EXPECT_EQ(cache.lookupOrBegin("k", "body-b", answer, t0 + std::chrono::seconds(299)), IdempotencyLookup::Mismatch);
    // Expired: begun afresh, whatever the body.
    EXPECT_EQ(cache.lookupOrBegin("k", "body-b", answer, t0 + std::chrono::seconds(300)), IdempotencyLookup::Begun);
    cache.abandon("k");
    EXPECT_EQ(cache.lookupOrBegin("k", "body-a", answer, t0), IdempotencyLookup::Begun);
    // Storing under a key that was not begun adds no entry, so the size of 1 is "k" alone.
    cache.store("gone", {200, ""}, t0);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(IdempotencyCache, HoldsAtMostItsCapacityDroppingTheOldest) {
    IdempotencyCache cache;
    const auto t0 = Clock::time_point(std::chrono::hours(1));
    IdempotentAnswer answer;
    for (std::size_t i = 0; i < IdempotencyCache::kCapacity + 5; ++i) {
        EXPECT_EQ(cache.lookupOrBegin("k" + std::to_string(i), "b", answer, t0), IdempotencyLookup::Begun);
    }
    EXPECT_EQ(cache.size(), IdempotencyCache::kCapacity);
    // The five keys begun beyond the capacity pushed out the oldest, so k0 starts anew while the
    // later k1000 is still held.
    EXPECT_EQ(cache.lookupOrBegin("k0", "b", answer, t0), IdempotencyLookup::Begun);
    EXPECT_EQ(cache.lookupOrBegin("k1000", "b", answer, t0), IdempotencyLookup::InProgress);
}

TEST(IdempotencyCache, KeysNeedAUsableHeader) {
    EXPECT_EQ(makeIdempotencyKey("", "ann", "[default]a", "signed"), "");
    EXPECT_EQ(makeIdempotencyKey(std::string(129, 'x'), "ann", "[default]a", "signed"), "");
    // 128 characters is the longest header taken; 129 gives the empty key.
    EXPECT_EQ(makeIdempotencyKey(std::string(128, 'x'), "ann", "p", "s"), "ann\np\n" + std::string(128, 'x') + "\ns");
}
