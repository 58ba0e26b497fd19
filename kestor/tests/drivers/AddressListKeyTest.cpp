#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/AddressListKey.h"

using ostrel::drivers::AddressListKey;

// Every length up to past the longest short text, a change at every place of the text.
TEST(AddressListKey, MatchesOnlyTheSameTextsInTheSameOrder) {
    for (std::size_t n = 0; n <= 20; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i);
        const std::vector<std::string> list{"D1", text, "W20"};
        AddressListKey key;
        EXPECT_FALSE(key.matches(list)) << n;  // nothing kept yet
        ASSERT_TRUE(key.assign(list));
        EXPECT_TRUE(key.matches(list)) << n;
        for (std::size_t p = 0; p < n; ++p) {
            auto changed = list;
            changed[1][p] = 'z';
            EXPECT_FALSE(key.matches(changed)) << n << " at " << p;
        }
        EXPECT_FALSE(key.matches({"D1", text + "x", "W20"})) << n;
        EXPECT_FALSE(key.matches({"D1", text})) << n;
        EXPECT_FALSE(key.matches({"D1", "W20", text})) << n;
        // The lengths must agree, not only the texts run together.
        EXPECT_FALSE(key.matches({"D", "1" + text, "W20"})) << n;
    }
}
