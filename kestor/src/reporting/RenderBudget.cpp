/*
 * Keeps the running totals of one render and throws RenderLimitError when a total or the clock
 * passes its limit. Charging pages and draws also polls the stop token and the deadline, so a long
 * render notices them without separate calls. History samples are capped instead of refused, and
 * notices record what was left out.
 */
#include "reporting/RenderBudget.h"

#include <algorithm>

#include "reporting/RenderErrors.h"

namespace ostrel::reporting {

namespace {

// The clock is read once every this many drawn items.
constexpr std::uint64_t kDrawsBetweenClockReads = 256;

// Shifting by 20 divides by 1,048,576 and rounds down, so 128ull << 20 reads "128 MiB".
std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

void RenderBudget::checkTime() const {
    // Tested before the deadline, so a run that is both stopped and late answers 503.
    if (limits_.stop.stop_requested())
        throw RenderLimitError(503, "The gateway is stopping; the report was not rendered");
    if (std::chrono::steady_clock::now() >= limits_.deadline) throw RenderLimitError(504, "Report render timed out");
}

std::chrono::steady_clock::time_point RenderBudget::queryDeadline(std::chrono::seconds queryTime) const {
    const auto now = std::chrono::steady_clock::now();
    // With 40 seconds left and a query time of 60, the run's deadline wins; with 90 left, the
    // query gets its 60.
    return limits_.deadline - now < queryTime ? limits_.deadline : now + queryTime;
}

void RenderBudget::chargePage() {
    // Counts first, so with a limit of 5000 page 5000 passes and page 5001 throws.
    if (++pages_ > limits_.maxPages)
        throw RenderLimitError(413, "Report output exceeds its limits: more than " + std::to_string(limits_.maxPages) +
                                        " pages");
    checkTime();
}

void RenderBudget::chargeDraw(std::uint64_t bytes) {
    if (++drawn_ > limits_.maxDrawnItems)
        throw RenderLimitError(413, "Report output exceeds its limits: more than " +
                                        std::to_string(limits_.maxDrawnItems) + " drawn items");
    bytes_ += bytes;
    checkOutputBytes(bytes_);
    // Reads the clock at items 256, 512 and so on, to keep drawing cheap.
    if (drawn_ % kDrawsBetweenClockReads == 0) checkTime();
}

void RenderBudget::checkOutputBytes(std::uint64_t bytes) const {
    if (bytes > limits_.maxOutputBytes)
        throw RenderLimitError(413, "Report output exceeds its limits: more than " +
                                        mebibytes(limits_.maxOutputBytes));
}

void RenderBudget::chargeHistorySamples(std::uint64_t n) {
    // Capped so the total never passes the limit, which keeps the unsigned subtraction in
    // historySamplesLeft() from wrapping.
    historySamples_ += std::min(n, historySamplesLeft());
}

void RenderBudget::creditHistorySamples(std::uint64_t n) {
    // Capped so that giving back too much stops at zero.
    historySamples_ -= std::min(n, historySamples_);
}

void RenderBudget::checkRowBytes(std::uint64_t bytes) const {
    if (bytes > limits_.maxRowBytes)
        throw RenderLimitError(413, "Report output exceeds its limits: its data sources hold more than " +
                                        mebibytes(limits_.maxRowBytes));
}

void RenderBudget::addNotice(std::string text) {
    // A repeated text is kept once, in its first position.
    if (std::find(notices_.begin(), notices_.end(), text) == notices_.end()) notices_.push_back(std::move(text));
}

std::string RenderBudget::noticeText() const {
    std::string out;
    for (const auto& n : notices_) {
        if (!out.empty()) out += "; ";
        out += n;
    }
    return out;
}

}  // namespace ostrel::reporting
