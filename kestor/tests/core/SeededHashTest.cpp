#include <gtest/gtest.h>

#include <string>

#include "core/SeededHash.h"

using namespace ostrel::core;

// The word-wise comparison reads overlapping words at the ends: every length, a difference at
// every position must still be seen, and equal texts in different buffers must match.
TEST(SeededHash, SameTextFindsADifferenceAtEveryPositionOfEveryLength) {
    for (std::size_t size = 0; size <= 40; ++size) {
        std::string a(size, 'x'), b(size, 'x');
        for (std::size_t i = 0; i < size; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
        EXPECT_TRUE(sameText(a, b)) << size;
        EXPECT_EQ(seededHash(a), seededHash(b)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            std::string c = b;
            c[at] = static_cast<char>(c[at] ^ 0x20);
            EXPECT_FALSE(sameText(a, c)) << size << " " << at;
        }
        EXPECT_FALSE(sameText(a, a + "x")) << size;
    }
}

// The hash reads a text in overlapping words whose split depends on the length: every byte of
// every length must count, so one flipped bit anywhere changes the hash.
TEST(SeededHash, EveryByteOfEveryLengthCounts) {
    for (std::size_t size = 1; size <= 70; ++size) {
        std::string text(size, 'p');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 7) % 26);
        const std::uint64_t hash = seededHash(text);
        for (std::size_t at = 0; at < size; ++at)
            for (int bit : {0, 7}) {
                std::string changed = text;
                changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
                EXPECT_NE(seededHash(changed), hash) << size << " " << at << " " << bit;
            }
        EXPECT_NE(seededHash(text + '\0'), hash) << size;  // the length counts too
    }
    EXPECT_NE(seededHash(""), seededHash(std::string(1, '\0')));
}
