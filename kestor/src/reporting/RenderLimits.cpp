#include "reporting/RenderBudget.h"

#include "historian/HistoryAggregation.h"

namespace ostrel::reporting {

// Kept apart from the budget's checks, which then need nothing of the historian.
RenderLimits renderLimitsFor(std::chrono::seconds time, std::stop_token stop) {
    RenderLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + time;
    limits.stop = std::move(stop);
    limits.maxHistorySamples = historian::historyQueryLimits().maxScanRows;
    return limits;
}

}  // namespace ostrel::reporting
