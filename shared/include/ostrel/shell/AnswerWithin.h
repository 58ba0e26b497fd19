#pragma once
// An answer made on another thread, waited for at most a deadline: the start must not be held
// by a stuck disk, and what it decided without the answer stays.
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <optional>
#include <utility>

namespace ostrel::shell {

template <typename T>
class AnswerWithin
{
public:
    // On the thread that makes the answer.
    void give(T value)
    {
        const QMutexLocker lock(&m_mutex);
        m_value = std::move(value);
        m_given = true;
        m_ready.wakeAll();
    }
    // False once the one waiting has given up: work still to do for it may be left undone.
    bool wanted() const
    {
        const QMutexLocker lock(&m_mutex);
        return !m_late;
    }
    // The answer given within timeoutMs; none past that, and one given later is left unused.
    std::optional<T> waitAtMost(int timeoutMs)
    {
        QMutexLocker lock(&m_mutex);
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_given) {
            if (!m_ready.wait(&m_mutex, deadline)) {
                m_late = true;
                return std::nullopt;
            }
        }
        return m_value;
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_ready;
    T m_value{};
    bool m_given = false;
    bool m_late = false;
};

} // namespace ostrel::shell
