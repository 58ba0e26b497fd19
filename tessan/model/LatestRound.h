#pragma once
// Rounds of work asked again and again (on every edit) where only the latest counts: the
// owning thread starts each round and drops the result of any but the latest; the worker
// holds its own round and may stop as soon as a newer one has started.
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <utility>

namespace ostrel::tessan {

class LatestRound
{
public:
    // One round, copied into its worker.
    class Round
    {
    public:
        quint64 number() const { return m_number; }
        // Safe on any thread.
        bool overtaken() const { return m_latest->load(std::memory_order_acquire) != m_number; }

    private:
        friend class LatestRound;
        Round(quint64 number, std::shared_ptr<const std::atomic<quint64>> latest)
            : m_number(number), m_latest(std::move(latest))
        {
        }
        quint64 m_number;
        std::shared_ptr<const std::atomic<quint64>> m_latest;
    };

    // On the owning thread; every earlier round is overtaken from now on.
    Round start()
    {
        m_latest->store(++m_current, std::memory_order_release);
        return Round(m_current, m_latest);
    }
    // On the owning thread.
    bool isLatest(quint64 number) const { return number == m_current; }
    bool isLatest(const Round &round) const { return isLatest(round.number()); }
    quint64 current() const { return m_current; }

private:
    quint64 m_current = 0;
    // Shared with the workers, which may outlive the owner.
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace ostrel::tessan
