/*
 * Repeats a delete batch until one removes nothing or the time budget is spent; the clock is read
 * only between batches, so a slow one can overrun.
 */
#include "app/RetentionBatches.h"

#include <chrono>

namespace ostrel::app {

bool runRetentionBatches(const std::function<std::uint64_t()>& batch, std::int64_t budgetMs, std::uint64_t& total) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        const std::uint64_t removed = batch();  // an empty function throws bad_function_call
        total += removed;
        if (removed == 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
    }
}

}  // namespace ostrel::app
