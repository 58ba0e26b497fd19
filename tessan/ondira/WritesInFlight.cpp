/*
 * Counts the writes still awaiting an answer and calls those waiting once the count falls to zero.
 * A Write holds only a weak reference to the count, so one that ends after the count is gone
 * changes nothing.
 */
#include "ondira/WritesInFlight.h"

#include <utility>

namespace ostrel::tessan::ondira {

void WritesInFlight::Write::end(bool taken)
{
    if (std::exchange(m_ended, true))
        return;
    if (const auto count = m_count.lock())
        count->ended(taken);
}

std::shared_ptr<WritesInFlight> WritesInFlight::create()
{
    return std::shared_ptr<WritesInFlight>(new WritesInFlight);
}

std::shared_ptr<WritesInFlight::Write> WritesInFlight::begin()
{
    ++m_onTheirWay;
    return std::shared_ptr<Write>(new Write(weak_from_this()));
}

void WritesInFlight::whenAllEnd(std::function<void(bool allTaken)> ended)
{
    if (any() && ended)
        m_waiting.append(std::move(ended));
}

void WritesInFlight::ended(bool taken)
{
    if (!taken)
        m_refusedMeanwhile = true;
    if (--m_onTheirWay > 0)
        return;
    const bool allTaken = !std::exchange(m_refusedMeanwhile, false);
    // Kept alive while those waiting run: one may let the last owner go.
    const auto keep = shared_from_this();
    // The list is emptied before the first call, so a callback may begin or await further writes.
    for (const auto &then : std::exchange(m_waiting, {}))
        then(allTaken);
}

} // namespace ostrel::tessan::ondira
