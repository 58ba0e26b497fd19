#pragma once
// A bound on the log lines one source may write a minute: a page can make lines without end.
#include <QtGlobal>

#include <functional>

namespace ostrel::oculan {

class LogBudget
{
public:
    // Told how many lines were left out, once the next minute begins or the budget goes.
    using LeftOut = std::function<void(int count)>;

    LogBudget(int linesPerMinute, LeftOut sayLeftOut);
    ~LogBudget();
    LogBudget(const LogBudget &) = delete;
    LogBudget &operator=(const LogBudget &) = delete;

    // Whether a line may be written at nowMs (monotonic); one that may not is counted.
    bool take(qint64 nowMs);
    // Lines of this minute left out so far.
    int leftOut() const { return m_leftOut; }
    int linesPerMinute() const { return m_linesPerMinute; }

private:
    void sayLeftOut();

    int m_linesPerMinute;
    LeftOut m_sayLeftOut;
    qint64 m_minuteStart = -1;
    int m_lines = 0;
    int m_leftOut = 0;
};

} // namespace ostrel::oculan
