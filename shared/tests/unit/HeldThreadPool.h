#pragma once
// Keeps the global thread pool busy, so that work the program hands to it waits
// until the test lets it go.
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

// Holds every thread of the pool (the global one, where the programs write their files, unless
// given) until released (at the latest when it goes out of scope).
class PoolHold
{
public:
    explicit PoolHold(QThreadPool *pool = QThreadPool::globalInstance())
        : m_pool(pool), m_gate(std::make_shared<QSemaphore>()), m_threads(pool->maxThreadCount()) {}
    ~PoolHold() { release(); }
    // Queued ahead of anything started later, so such work waits behind every held thread.
    void hold()
    {
        for (int i = 0; i < m_threads; ++i)
            m_pool->start([gate = m_gate] { gate->acquire(); });
        m_held = true;
    }
    void release()
    {
        if (m_held)
            m_gate->release(m_threads);
        m_held = false;
    }

private:
    QThreadPool *m_pool;
    std::shared_ptr<QSemaphore> m_gate;
    int m_threads;
    bool m_held = false;
};
