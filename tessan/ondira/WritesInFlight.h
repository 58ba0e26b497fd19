#pragma once

#include <QList>

#include <functional>
#include <memory>

namespace ostrel::tessan::ondira {

// The writes of definitions kept on the gateway that are still on their way, whoever sent them:
// a window closing must wait for them, as they would go with it. Shared by the writes
// themselves, whose answers may outlive the form that sent them. GUI thread only.
class WritesInFlight : public std::enable_shared_from_this<WritesInFlight>
{
public:
    // One write's share of the count: `end` says whether the gateway took it; ended unsaid
    // (dropped with its answer), it counts as not taken.
    class Write
    {
    public:
        ~Write() { end(false); }
        Write(const Write &) = delete;
        Write &operator=(const Write &) = delete;
        // Only the first call counts.
        void end(bool taken);

    private:
        friend class WritesInFlight;
        explicit Write(std::weak_ptr<WritesInFlight> count)
            : m_count(std::move(count))
        {
        }
        std::weak_ptr<WritesInFlight> m_count;
        bool m_ended = false;
    };

    static std::shared_ptr<WritesInFlight> create();

    std::shared_ptr<Write> begin();
    bool any() const { return m_onTheirWay > 0; }
    // `ended` runs once the last write on its way ended, hearing whether each that ended since
    // the count was last empty was taken. Nothing on its way: it never runs.
    void whenAllEnd(std::function<void(bool allTaken)> ended);

private:
    WritesInFlight() = default;
    void ended(bool taken);

    int m_onTheirWay = 0;
    bool m_refusedMeanwhile = false;
    QList<std::function<void(bool)>> m_waiting;
};

} // namespace ostrel::tessan::ondira
