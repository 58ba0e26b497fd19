#include <gtest/gtest.h>

#include <stdexcept>

#include "app/RetentionBatches.h"

using ostrel::app::runRetentionBatches;

TEST(RetentionBatches, StopsOnAnEmptyBatchOrWhenTheBudgetIsSpent) {
    // Starts at 7 to show that the loop adds to the total and does not reset it.
    std::uint64_t total = 7;
    int calls = 0;
    EXPECT_FALSE(runRetentionBatches([&] { ++calls; return std::uint64_t{0}; }, 250, total));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(total, 7u);

    calls = 0;
    EXPECT_TRUE(runRetentionBatches([&] { ++calls; return std::uint64_t{500}; }, 0, total));
    EXPECT_EQ(calls, 1);  // the first batch always runs
    EXPECT_EQ(total, 507u);

    std::uint64_t left = 1200;
    total = 0;
    EXPECT_FALSE(runRetentionBatches([&] { const auto n = std::min<std::uint64_t>(left, 500); left -= n; return n; },
                                     60000, total));
    EXPECT_EQ(total, 1200u);

    calls = 0;
    // The first batch's 3 must survive the throw in the second, so the total is updated after each
    // batch and not at the end.
    EXPECT_THROW(runRetentionBatches([&]() -> std::uint64_t { if (++calls == 2) throw std::runtime_error("db"); return 3; },
                                     60000, total), std::runtime_error);
    EXPECT_EQ(total, 1203u);
    // Calling an empty std::function throws this.
    EXPECT_THROW(runRetentionBatches({}, 10, total), std::bad_function_call);
}
