/*
 * Counts lines in one-minute windows: take() opens a window, lets lines through up to the limit
 * and tallies the rest, which sayLeftOut() reports.
 */
#include "LogBudget.h"

#include <utility>

namespace ostrel::oculan {

LogBudget::LogBudget(int linesPerMinute, LeftOut sayLeftOut)
    : m_linesPerMinute(linesPerMinute)
    , m_sayLeftOut(std::move(sayLeftOut))
{
}

LogBudget::~LogBudget()
{
    sayLeftOut();
}

bool LogBudget::take(qint64 nowMs)
{
    // A minute runs from its first line: begun at 5000, it still covers 64999, and 65000 starts
    // the next.
    if (m_minuteStart < 0 || nowMs - m_minuteStart >= 60000) {
        sayLeftOut();
        m_minuteStart = nowMs;
        m_lines = 0;
    }
    if (m_lines >= m_linesPerMinute) {
        ++m_leftOut;
        return false;
    }
    ++m_lines;
    return true;
}

void LogBudget::sayLeftOut()
{
    if (m_leftOut == 0)
        return;
    const int count = std::exchange(m_leftOut, 0);
    if (m_sayLeftOut)
        m_sayLeftOut(count);
}

} // namespace ostrel::oculan
