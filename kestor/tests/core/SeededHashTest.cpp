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
