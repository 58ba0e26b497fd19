#pragma once
// What one report run may spend: its time (a deadline, and the gateway's stop),
// its pages and drawn items, the bytes of its output and the raw history it
// reads. A run over a limit ends with RenderLimitError; data cut short to stay
// inside one is kept as a notice, shown in the output and the run record.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::reporting {

struct RenderLimits {
    // A deadline of max() never passes.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::stop_token stop;
    std::uint64_t maxPages = 5000;
    std::uint64_t maxDrawnItems = 2'000'000;
    std::uint64_t maxOutputBytes = 128ull << 20;
    // Raw history samples all tagHistory sources of the run may read together
    // (renderLimitsFor: the historian's scan limit, OSTREL_HISTORIAN_MAX_SCAN_ROWS).
    std::uint64_t maxHistorySamples = 5'000'000;
    // What the rows of all its data sources may hold together, as reportRowBytes counts them; one
    // query source alone stops at 64 MiB.
    std::uint64_t maxRowBytes = 256ull << 20;
};

// A render's time of its own, on demand (a caller waits) and scheduled.
inline constexpr std::chrono::seconds kOnDemandRenderTime{60};
inline constexpr std::chrono::seconds kScheduledRenderTime{300};

RenderLimits renderLimitsFor(std::chrono::seconds time, std::stop_token stop);

class RenderBudget {
public:
    RenderBudget() = default;
    explicit RenderBudget(RenderLimits limits) : limits_(std::move(limits)) {}

    const RenderLimits& limits() const { return limits_; }
    // Throws RenderLimitError 503 on stop, 504 past the deadline.
    void checkTime() const;
    // The deadline a query of this run gets: its own time, never past the run's.
    std::chrono::steady_clock::time_point queryDeadline(std::chrono::seconds queryTime) const;

    void chargePage();
    // One drawn item and the bytes it adds to the output (an estimate for PDF).
    void chargeDraw(std::uint64_t bytes);
    // Throws RenderLimitError 413 when a finished output is larger than allowed.
    void checkOutputBytes(std::uint64_t bytes) const;
    // Samples a tagHistory read may still take; 0 when the run's share is spent.
    std::uint64_t historySamplesLeft() const { return limits_.maxHistorySamples - historySamples_; }
    void chargeHistorySamples(std::uint64_t n);
    // Gives back samples charged for a read that was dropped.
    void creditHistorySamples(std::uint64_t n);
    // Throws RenderLimitError 413 when the rows the run holds are larger than allowed.
    void checkRowBytes(std::uint64_t bytes) const;

    void addNotice(std::string text);
    const std::vector<std::string>& notices() const { return notices_; }
    // The notices joined with "; ", empty when there are none.
    std::string noticeText() const;

private:
    RenderLimits limits_;
    std::uint64_t pages_ = 0;
    std::uint64_t drawn_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t historySamples_ = 0;
    std::vector<std::string> notices_;
};

}  // namespace ostrel::reporting
