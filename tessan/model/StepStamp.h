#pragma once
// When an undo step was made, counted over every step of the program. Where one page's Undo
// reaches two histories (a graph's own and the project's steps on that graph's list), the
// later of the two next steps is undone first and the earlier one redone first.
#include <QtGlobal>

#include <atomic>

namespace ostrel::tessan {

class StepStamp
{
public:
    quint64 madeAt() const { return m_madeAt; }

protected:
    // A step that took a later edit into itself is as late as that edit.
    void takeStampOf(const StepStamp &later) { m_madeAt = later.m_madeAt; }

private:
    static quint64 next()
    {
        static std::atomic<quint64> counter{0};
        return ++counter;
    }

    quint64 m_madeAt = next();
};

} // namespace ostrel::tessan
