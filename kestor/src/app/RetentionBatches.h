#pragma once

#include <cstdint>
#include <functional>

namespace ostrel::app {

// One retention pass as delete batches within a time budget. The first batch
// always runs. True when the budget ran out while batches still removed rows,
// false once a batch removed nothing. Exceptions of the batch pass through;
// `total` keeps the rows of the batches that finished.
bool runRetentionBatches(const std::function<std::uint64_t()>& batch, std::int64_t budgetMs, std::uint64_t& total);

}  // namespace ostrel::app
